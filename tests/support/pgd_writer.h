// PGD image containers for tests, fuzzing seeds and benchmarks: the 28-byte "GE" header,
// plain BMP/TGA payloads with trailing bytes, and C_00 / C_11 packed forms made with the
// real LZ encoder. Byte strings are std::string.
#pragma once
#include "base/types.h"

#include <string>

struct PgdHeaderFields {
    std::string magic = "GE";
    u16 header_length = 28;
    i32 offset_x = 0;
    i32 offset_y = 0;
    u32 width = 0;
    u32 height = 0;
};

// The 28-byte header (the 8 unused bytes are filled with a marker, not zeros).
std::string pgd_header(const PgdHeaderFields& fields);

// Header, then the embedded file, then trailing filler bytes.
std::string pgd_plain_file(const PgdHeaderFields& fields, const std::string& image, u32 trailing);

// Packed form with every field under the caller's control.
struct PgdPackedLayout {
    std::string tag = "00_C";
    u32 unpacked_size = 0;
    std::string packed;          // the packed data after the 12-byte pack header
    i64 packed_size_field = -1;  // -1: packed.size() + 12
    u32 trailing = 0;            // filler bytes after the packed block
};
std::string pgd_packed_file(const PgdHeaderFields& fields, const PgdPackedLayout& layout);

// data packed by pgd_lz_pack with the given window (the test fails on an encoder error).
std::string pgd_lz_pack_string(const std::string& data, u32 window);

// C_00: the whole image file packed with the 3000-byte window.
std::string pgd_c00_file(const PgdHeaderFields& fields, const std::string& image, u32 trailing);

// C_11 planes of a top-down image given as width * height pixels of four bytes (blue, green,
// red, alpha): plane k holds byte k of every pixel, top row first.
std::string pgd_c11_planes(u32 width, u32 height, const std::string& bgra_top_down);
// C_11 file from such pixels; fields.width / height are set from the arguments.
std::string pgd_c11_file(PgdHeaderFields fields, u32 width, u32 height,
                         const std::string& bgra_top_down, u32 trailing);
// The bottom-up 32-bit BMP file a C_11 image must become.
std::string pgd_c11_expected_bmp(u32 width, u32 height, const std::string& bgra_top_down);

// What a packed stream holds, walked item by item as an unpacker of the given window would.
struct PgdLzScan {
    u32 literal_runs = 0;
    u32 references = 0;
    u32 overlapping = 0;     // length > distance: the reference repeats a short pattern
    u32 at_window_edge = 0;  // offset 0 with a full window: distance == window
    u32 max_distance = 0;
    u32 produced = 0;
    bool complete = false;  // every byte was a whole, valid item
};
PgdLzScan pgd_lz_scan(const std::string& packed, u32 window);

// Image-like test data: smooth gradients with mild noise and repeated structures.
std::string pgd_test_image_bgra(u32 width, u32 height, u32 seed);
// Uniformly random bytes.
std::string pgd_test_random_bytes(size_t n, u32 seed);
