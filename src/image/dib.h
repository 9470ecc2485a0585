// The in-memory bitmap model: a Windows BMP layout (40-byte info header, optional colour
// masks, colour table, pixel rows), the rule by which a header is accepted, and the size
// and row arithmetic every image component uses.
#pragma once
#include "base/types.h"
#include "messages/message_id.h"

// BMP file header (14 bytes, little-endian).
inline constexpr u32 BMP_FILE_HEADER_SIZE = 14;
inline constexpr u32 BF_TYPE = 0;       // u16 "BM"
inline constexpr u32 BF_SIZE = 2;       // u32 total file length
inline constexpr u32 BF_RESERVED1 = 6;  // u16
inline constexpr u32 BF_RESERVED2 = 8;  // u16
inline constexpr u32 BF_OFF_BITS = 10;  // u32 offset of the pixel rows
inline constexpr u16 BMP_SIGNATURE = 0x4D42;  // "BM"

// BMP info header (40 bytes, little-endian); offsets within the header block.
inline constexpr u32 BMP_INFO_HEADER_SIZE = 40;
inline constexpr u32 BI_SIZE = 0;            // u32, must be 40
inline constexpr u32 BI_WIDTH = 4;           // i32 > 0
inline constexpr u32 BI_HEIGHT = 8;          // i32: > 0 bottom-up, < 0 top-down
inline constexpr u32 BI_PLANES = 12;         // u16, must be 1
inline constexpr u32 BI_BIT_COUNT = 14;      // u16: 1, 4, 8, 16, 24, 32
inline constexpr u32 BI_COMPRESSION = 16;    // u32
inline constexpr u32 BI_SIZE_IMAGE = 20;     // u32
inline constexpr u32 BI_X_PELS_PER_METER = 24;
inline constexpr u32 BI_Y_PELS_PER_METER = 28;
inline constexpr u32 BI_CLR_USED = 32;       // u32
inline constexpr u32 BI_CLR_IMPORTANT = 36;  // u32

inline constexpr u32 BI_RGB = 0;
inline constexpr u32 BI_RLE8 = 1;
inline constexpr u32 BI_RLE4 = 2;
inline constexpr u32 BI_BITFIELDS = 3;

// With BI_BITFIELDS: red, green, blue masks (u32 each) right after the info header.
inline constexpr u32 BMP_MASKS_SIZE = 12;
// Colour-table entries: blue, green, red, reserved.
inline constexpr u32 BMP_PALETTE_ENTRY_SIZE = 4;

// Both parts of a bitmap as two pointers; owns nothing.
struct DibImage {
    const u8* header;  // header block: info header, masks, colour table
    const u8* pixels;  // pixel rows
};

// A whole BMP file in one heap block (file header, header block, pixel rows, with nothing
// between them); the pixel rows begin at 14 + dib_header_size. Freed with heap_free.
struct BmpFileImage {
    u8* data;
    u64 length;
};

// Set by an image operation that failed for want of memory: what the block was for (a
// purpose_* message) and its size; untouched otherwise. Operations take it as an optional
// last argument, so their callers can report the allocation instead of a plain failure.
struct ImageAllocFailure {
    MessageId purpose = MessageId::none;
    u64 size = 0;
};
inline void image_alloc_failed(ImageAllocFailure* failure, MessageId purpose, u64 size) {
    if (failure && failure->purpose == MessageId::none) *failure = {purpose, size};
}

// Header-block length (40 + masks + colour table) of a valid info header; 0 = invalid.
u32 dib_header_size(const u8* header);
// Pixel data length: biSizeImage for RLE, else |biHeight| x row stride; 0 = invalid.
u32 dib_pixel_bytes(const u8* header);
// ((bit_count x width + 31) / 32) x 4, in 32-bit arithmetic.
u32 dib_row_stride(u32 bit_count, u32 width);

// Palette count: biClrUsed, or 2^bit count when that is 0 and the bit count is below 16.
u32 dib_palette_count(const u8* header);

// The header block and pixel rows of a BmpFileImage at file (pixels at 14 +
// dib_header_size; null pixels when the header is invalid).
DibImage bmp_file_dib(const u8* file);

// Writes the 14-byte file header: the signature, the file's size and where its pixel rows
// start (the reserved bytes are left alone).
void bmp_write_file_header(u8* file, u32 total, u32 pixel_offset);
// Writes the 40-byte info header of a bottom-up picture a producer makes into a zeroed
// header: its size, width, height, one plane, bit count, compression and biSizeImage.
void dib_write_info_header(u8* header, u32 width, u32 height, u32 bit_count, u32 compression,
                           u32 pixel_bytes);

// Normalises a header that a producer writes: biPlanes 1, resolutions 0, biSizeImage =
// pixel_bytes, biHeight made positive (rows written bottom-up), biClrImportant reset to 0
// when it exceeds the palette.
void dib_normalize_output_header(u8* header, u32 pixel_bytes);

// Frees the block of a BmpFileImage and zeroes the record.
void bmp_file_image_free(BmpFileImage* image);

// Owns a BmpFileImage for one scope.
struct BmpFileImageHolder {
    BmpFileImage image{};
    BmpFileImageHolder() = default;
    BmpFileImageHolder(const BmpFileImageHolder&) = delete;
    BmpFileImageHolder& operator=(const BmpFileImageHolder&) = delete;
    ~BmpFileImageHolder() { bmp_file_image_free(&image); }
};
