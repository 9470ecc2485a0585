// TGA files for tests, fixtures and fuzz seeds: plain files (header, ID, colour map, image
// data) and files with the 2.0 footer, extension area, colour correction table, developer
// directory, scan-line table and postage stamp. Pixels come from test_picture.
#pragma once
#include <string>
#include <vector>

#include "base/types.h"
#include "support/test_picture.h"

struct TgaRecipe {
    u8 image_type = 2;  // 0, 1, 2, 3 or 9, 10, 11 (run-length)
    u16 width = 4;
    u16 height = 3;
    u8 pixel_depth = 24;
    u8 alpha_bits = 0;          // descriptor bits 0-3
    u8 descriptor_extra = 0;    // OR-ed into the descriptor (0x20 top-left origin, 0x40 interleave...)
    std::string image_id;
    u16 map_length = 0;         // a colour map of this many entries (types 1 and 9 need one)
    u16 map_first_index = 0;
    u8 map_entry_size = 24;
    // Run-length types: the last packet's count claims 128 pixels whatever remains.
    bool overclaim_last_packet = false;
    // Bytes after the image data that no structure claims.
    u32 unclaimed_bytes = 0;

    bool footer = false;
    bool extension = false;  // with footer only
    u8 attributes_type = 3;
    bool colour_correction = false;
    bool postage_stamp = false;
    u8 stamp_width = 2;
    u8 stamp_height = 2;
    bool scan_line_table = false;
    std::vector<u32> developer_fields;  // data sizes; a directory is written when not empty
    // The pixels to store instead of the test pattern (width x height of it; true-colour and
    // grey types). Not owned.
    const TestPicture* picture = nullptr;
};

struct TgaFile {
    std::string bytes;
    // What the probe must measure: the structures written, without the unclaimed bytes
    // (plain files: up to the end of the image data).
    u64 size = 0;
    // Offsets of the structures in bytes (0 = not written).
    u64 image_data_offset = 0;
    u64 footer_offset = 0;
    u64 extension_offset = 0;
    u64 developer_offset = 0;
    u64 scan_line_offset = 0;
    u64 stamp_offset = 0;
};

TgaFile tga_file(const TgaRecipe& recipe);

// The 18-byte signature at the end of the footer: "TRUEVISION-XFILE." and a zero byte.
std::string tga_footer_signature();
