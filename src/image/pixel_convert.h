// Pixel conversion: run-length decoding, expansion of RLE images, conversion to 32 bits
// per pixel (blue, green, red, alpha), the alpha test and the 32-to-24 reductions.
// Results are BmpFileImage blocks that the caller frees; on failure nothing stays allocated
// and the outputs are zero.
#pragma once
#include "image/dib.h"

// Decode BI_RLE8 / BI_RLE4 data into rows of dib_row_stride(8 or 4, width) bytes, first
// stored row first. The capacity must hold stride x height unless skip_capacity_check.
bool rle8_decode(u8* dst, u64 capacity, bool skip_capacity_check, const u8* src, u64 src_length,
                 u32 width, u32 height);
bool rle4_decode(u8* dst, u64 capacity, bool skip_capacity_check, const u8* src, u64 src_length,
                 u32 width, u32 height);

// An RLE8/RLE4 image as an uncompressed image of the same bit depth. For any other valid
// image: true and no block (out->data null).
bool dib_expand_rle(BmpFileImage* out, DibImage image);
// Any valid image as a bottom-up 32-bit image (blue, green, red, alpha; no masks, no table).
bool dib_to_32bpp(BmpFileImage* out, DibImage image);
// True for a 32-bit image whose fourth bytes are not all 0x00 or all 0xFF. The pixels are
// read as |biHeight| rows of 4 x width bytes. *error is zeroed and never set.
bool dib_has_alpha(DibImage image, int* error);

// In place on a dib_to_32bpp result: rows become 24-bit BMP rows (stride
// dib_row_stride(24, width), zero padding); the header says 24 bits, BI_RGB.
void dib_reduce_32_to_24_bmp(u8* file);
// In place on a dib_to_32bpp result: each row's pixels packed to blue, green, red bytes at
// the row's start; rows keep their 4 x width spacing. The header is left alone.
void dib_pack_32_to_24_rows(u8* file);
