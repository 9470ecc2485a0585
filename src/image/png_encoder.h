// PNG encoder (through libpng): palette images stay palette PNGs of the same bit depth,
// everything else becomes 8-bit RGB, or RGBA with a real alpha channel. Every PNG carries
// tIME and a tEXt "Created Time". level 0-9; 10 or more means zlib's default.
#pragma once
#include "image/dib.h"
#include "io/stream.h"

// Reads the BMP at input's position and encodes it; true only when encoding and the seek
// back of input both succeeded. A failure for want of memory is described in *failure.
bool bmp_stream_write_png(Stream* output, Stream* input, u32 limit_low, u32 limit_high, u32 level,
                          ImageAllocFailure* failure = nullptr);
// Encodes a BmpFileImage held in memory.
bool bmp_memory_write_png(Stream* output, const u8* buffer, u64 length, u32 level,
                          ImageAllocFailure* failure = nullptr);
// Rows go to libpng one at a time, straight from the image where they are ready (palette and
// 24-bit rows, 32-bit rows with alpha) and otherwise converted on their way out; no 32-bit
// copy of the image is made. Run-length images are expanded first (see dib_expand_rle).
bool dib_write_png(Stream* output, DibImage image, u32 level, ImageAllocFailure* failure = nullptr);

// rows: height pointers, top row first. colour_table: 4-byte entries (blue, green, red,
// reserved); entry_count is cut to 2^bit_depth.
bool encode_png_palette(Stream* output, u8* const* rows, i32 width, i32 height, u32 bit_depth,
                        const u8* colour_table, u32 entry_count, u32 level);
// rows hold blue, green, red (and alpha when has_alpha) bytes per pixel.
bool encode_png_truecolor(Stream* output, u8* const* rows, i32 width, i32 height, bool has_alpha,
                          u32 level);
