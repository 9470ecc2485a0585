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
// image: true and no block (out->data null). The pixel rows come zeroed from the system and
// only what the run-length data writes is touched, so rows it skips (delta, end of line, end
// of bitmap) cost no memory until they are read.
bool dib_expand_rle(BmpFileImage* out, DibImage image, ImageAllocFailure* failure = nullptr);
// Any valid image as a bottom-up 32-bit image (blue, green, red, alpha; no masks, no table).
bool dib_to_32bpp(BmpFileImage* out, DibImage image, ImageAllocFailure* failure = nullptr);

// One colour channel of a masked 16- or 32-bit pixel, scaled to 0-255:
// ((v & mask) >> shift) x 255 / max, truncated. A zero mask gives 0.
struct PixelChannel {
    u32 mask = 0;
    u32 shift = 0;
    u32 max = 1;
    bool tabled = false;  // channels of up to 8 bits use the table instead of a division
    u8 table[256] = {};
    PixelChannel() = default;
    explicit PixelChannel(u32 m);
    u32 operator()(u32 v) const;
};

// Converts the stored rows of an image, one at a time, into the 32-bit rows of dib_to_32bpp
// (4 x width bytes: blue, green, red, alpha), so a writer can convert each row on its way out
// instead of holding a 32-bit copy of the whole image.
struct DibRowConverter {
    const u8* rows = nullptr;  // uncompressed stored rows
    u32 width = 0;
    u32 height = 0;  // |biHeight|
    bool top_down = false;
    u32 bit_count = 0;
    u32 stride = 0;  // of the stored rows
    bool plain_32 = false;  // 32 bits with the default masks: rows are copied unchanged
    u32 lookup[256] = {};   // palette images: index to colour (white beyond the table)
    PixelChannel red, green, blue, alpha;
};
// False for an invalid header or a red, green or blue mask that is not one run of bits. For a
// run-length image, rows must be its decoded rows (rle8_decode / rle4_decode).
bool dib_row_converter_init(DibRowConverter* converter, const u8* header, const u8* rows);
// Converts stored row i into dst (4 x width bytes).
void dib_convert_row(const DibRowConverter* converter, u32 stored_row, u8* dst);
// The stored row that shows picture row r (0 = top).
inline u32 dib_stored_row(const DibRowConverter* converter, u32 picture_row) {
    return converter->top_down ? picture_row : converter->height - 1 - picture_row;
}
// Packs a 32-bit row in place to blue, green, red bytes at its start.
void dib_pack_32_to_24_row(u8* row, u32 width);
// True for a 32-bit image whose fourth bytes are not all 0x00 or all 0xFF. The pixels are
// read as |biHeight| rows of 4 x width bytes. *error is zeroed and never set.
bool dib_has_alpha(DibImage image, int* error);
// The same rule over the pixels the converter gives (what dib_has_alpha would answer for
// dib_to_32bpp's image), one row at a time through row_buffer (4 x width bytes).
bool dib_converted_has_alpha(const DibRowConverter* converter, u8* row_buffer);

// In place on a dib_to_32bpp result: rows become 24-bit BMP rows (stride
// dib_row_stride(24, width), zero padding); the header says 24 bits, BI_RGB.
void dib_reduce_32_to_24_bmp(u8* file);
// In place on a dib_to_32bpp result: each row's pixels packed to blue, green, red bytes at
// the row's start; rows keep their 4 x width spacing. The header is left alone.
void dib_pack_32_to_24_rows(u8* file);
