// PNG encoder: palette images stay palette PNGs of the same bit depth, everything else
// becomes 8-bit RGB, or RGBA with a real alpha channel (the rule of dib_has_alpha). Every PNG
// carries tIME and a tEXt "Created Time" with the given moment. The file is written here
// (signature, IHDR, PLTE, tIME, tEXt, IDAT, IEND); each row's filter is the one of the five
// whose bytes have the least sum of absolute values. A picture whose filtered rows fit in
// PNG_WHOLE_BUFFER_LIMIT is compressed at once with libdeflate; a larger one, and every
// run-length picture (its canvas is lazily zeroed memory, see dib_expand_rle), goes row by
// row through zlib, so that memory follows a row and not what a header promises.
// level 0-9; 10 or more means the default (6).
#pragma once
#include "image/dib.h"
#include "io/clock.h"
#include "io/stream.h"

inline constexpr u64 PNG_WHOLE_BUFFER_LIMIT = u64{64} << 20;

// The libdeflate level used for a PNG level: the fastest whose output is no larger than
// zlib's at that level on game art (bench_png_levels measures it).
int png_deflate_level(u32 level);

// The most the writers of a BMP read from a stream take from the heap, as BMP
// (bmp_stream_write_bmp), as PNG (bmp_stream_write_png) or for the alpha check
// (bmp_stream_has_alpha): the loaded copy, a run-length canvas (counted as the pages its data
// can reach: the rest is never touched), the filtered rows, the compressor and its output, the
// row buffers. info_header: the 40-byte info header after the file header; 0 when it is not
// one the writers take.
u64 bmp_output_memory(const u8* info_header);

// Reads the BMP at input's position and encodes it; true only when encoding and the seek
// back of input both succeeded. A failure for want of memory is described in *failure.
bool bmp_stream_write_png(Stream* output, Stream* input, u32 limit_low, u32 limit_high, u32 level,
                          OutputMoment moment = {}, ImageAllocFailure* failure = nullptr);
// Encodes a BmpFileImage held in memory.
bool bmp_memory_write_png(Stream* output, const u8* buffer, u64 length, u32 level, OutputMoment moment = {},
                          ImageAllocFailure* failure = nullptr);
// Rows are taken straight from the image where they are ready (palette and 24-bit rows,
// 32-bit rows with alpha) and otherwise converted one at a time; no 32-bit copy of the
// image is made. Run-length images are expanded first (see dib_expand_rle).
bool dib_write_png(Stream* output, DibImage image, u32 level, OutputMoment moment = {},
                   ImageAllocFailure* failure = nullptr);

// rows: height pointers, top row first. colour_table: 4-byte entries (blue, green, red,
// reserved); entry_count is cut to 2^bit_depth.
bool encode_png_palette(Stream* output, u8* const* rows, i32 width, i32 height, u32 bit_depth,
                        const u8* colour_table, u32 entry_count, u32 level, OutputMoment moment = {});
// rows hold blue, green, red (and alpha when has_alpha) bytes per pixel.
bool encode_png_truecolor(Stream* output, u8* const* rows, i32 width, i32 height, bool has_alpha,
                          u32 level, OutputMoment moment = {});
