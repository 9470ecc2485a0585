// Reading a BMP that an image editor saved, for the way back into the game's files: the
// 40-byte info header and its longer successors (52, 56, 108 and 124 bytes: masks in the
// header, an alpha mask, colour-space data), top-down rows, 16 and 32 bits with bit masks,
// palettes and run-length data. Separate from the loader of game entries, whose header rule
// stays as it is. A picture that cannot be read says which field holds which value.
#pragma once
#include "image/dib.h"

enum class BmpEditFault {
    none,
    truncated,        // value: the file's length; limit: the bytes the headers need
    signature,        // value: the first two bytes (little-endian)
    header_size,      // biSize
    width,            // biWidth
    height,           // biHeight (0, or negative with run-length data)
    planes,           // biPlanes
    bit_count,        // biBitCount
    compression,      // biCompression (for this bit count)
    mask,             // a red, green, blue or alpha mask that is not one run of bits
    pixel_data,       // value: the bytes the rows need; limit: the bytes after the pixel offset
    run_length,       // value: the pixels claimed; limit: what the run-length data can hold
    run_length_data,  // the run-length data is damaged
    too_large,        // value: the bytes of the 32-bit picture; limit: 4 GiB
    out_of_memory,
};

struct BmpEditProblem {
    BmpEditFault fault = BmpEditFault::none;
    i64 value = 0;
    u64 limit = 0;
};

// The BMP file in data as a dib_to_32bpp image (bottom-up, blue, green, red, alpha, 40-byte
// header). An explicit alpha mask of a 52-byte or longer header decides the fourth bytes (0:
// opaque); without one they are treated as dib_to_32bpp treats them. Every decoded size is
// bounded by what the file can hold before anything is allocated: run-length data sets at most
// 255 pixels per two bytes. False with *problem set.
bool bmp_edit_read(const u8* data, u64 size, BmpFileImage* out, BmpEditProblem* problem);
