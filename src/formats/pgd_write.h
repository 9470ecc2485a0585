// Writing PGD image containers: the 28-byte "GE" header followed by C_00 packed data (any
// image file, 3000-byte window), C_11 packed colour planes (4092-byte window) or a plain BMP
// or TGA file. Results are heap blocks (heap_free) of at most 4 GiB - 1 bytes.
#pragma once
#include "formats/pgd.h"

enum class PgdMethod { c00, c11, plain };

// A fresh header: "GE", header length 28, the offsets and the size, zeros after them.
void pgd_header_init(u8* header, i32 offset_x, i32 offset_y, u32 width, u32 height);

// header: the 28 bytes to write (copied as they are). content: the image file (C_00, plain).
// Null when the result would not fit in 32 bits or memory runs out.
u8* pgd_write_c00(const u8* header, const u8* content, u32 content_size, u32* out_size);
u8* pgd_write_plain(const u8* header, const u8* content, u32 content_size, u32* out_size);
// bgra_top_down: width x height pixels of blue, green, red, alpha, top row first; the header's
// width and height are set from the arguments. unpacked_size: the pack header's field, at
// least width x height x 4 (0 = exactly that).
u8* pgd_write_c11(const u8* header, const u8* bgra_top_down, u32 width, u32 height, u32 unpacked_size,
                  u32* out_size);
