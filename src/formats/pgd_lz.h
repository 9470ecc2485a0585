// The byte-oriented LZ scheme of packed PGD images: groups of eight items, each announced by
// one bit of a control byte (least significant bit first), 0 = literal run, 1 = back-reference.
#pragma once
#include "base/types.h"

// Back-reference offsets count from the start of a window that ends at the current output
// position; the two methods differ only in the window's length.
inline constexpr u32 PGD_LZ_WINDOW_C00 = 3000;
inline constexpr u32 PGD_LZ_WINDOW_C11 = 4092;  // not 4096

// Item layout.
inline constexpr u32 PGD_LZ_GROUP_ITEMS = 8;
inline constexpr u32 PGD_LZ_REFERENCE_BYTES = 3;  // offset low, offset high, length
inline constexpr u32 PGD_LZ_MAX_RUN = 255;        // longest literal run or back-reference

// The densest packed form: a group of eight longest back-references, 25 bytes for 2040.
// A reference yields at most 255 bytes from 3, a literal run fewer bytes than it takes, and
// a group of k references and any literals costs at least 1 + 3k bytes for at most 255k
// (k <= 8), so no input yields more than 2040/25 bytes per byte consumed.
inline constexpr u32 PGD_LZ_DENSEST_GROUP_BYTES = 1 + PGD_LZ_GROUP_ITEMS * PGD_LZ_REFERENCE_BYTES;
inline constexpr u32 PGD_LZ_DENSEST_GROUP_OUTPUT = PGD_LZ_GROUP_ITEMS * PGD_LZ_MAX_RUN;

// The most that input_size packed bytes can unpack to, under either window.
constexpr u64 pgd_lz_max_output(u32 input_size) {
    return static_cast<u64>(input_size) * PGD_LZ_DENSEST_GROUP_OUTPUT / PGD_LZ_DENSEST_GROUP_BYTES;
}

// Unpacks into output and returns the number of bytes produced. Stops quietly at the first
// item that cannot be completed; the caller compares the result with output_size and
// *consumed with input_size. Never writes beyond output_size bytes nor reads beyond
// input_size bytes, whatever the input holds; output bytes past the count produced are
// left undefined. consumed may be null.
u32 pgd_lz_unpack(u8* output, u32 output_size, const u8* input, u32 input_size, u32* consumed,
                  u32 window);
