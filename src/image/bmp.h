// BMP probe, loader and writer.
#pragma once
#include "image/dib.h"
#include "io/stream.h"

// True when a BMP lies at the stream's position within the limit (all bits set = to the
// end). size = 14 + header block + pixel bytes, or, when the pixel rows begin after a gap
// (bfOffBits beyond the header block) and still fit, bfOffBits + pixel bytes. Outputs may be
// null and are zeroed on entry; io_error = 1 when a stream call failed. Position restored.
bool bmp_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low, u32* size_high,
               int* io_error);
// The same decision on a BmpFileImage in memory; *error is only ever zeroed.
bool bmp_check_memory(const u8* buffer, u64 length, u64* size, int* error);
// Reads the BMP at the stream's position into a new BmpFileImage (pixel rows right after
// the header block). Does not seek back: the caller restores the position. *io_error = 1
// when a stream call or the allocation failed.
bool bmp_load(Stream* stream, u32 limit_low, u32 limit_high, BmpFileImage* out, int* io_error,
              ImageAllocFailure* failure = nullptr);
// True when the BMP at the position is 32-bit with a real alpha channel. *error = 1 when a
// stream call or an allocation failed (the answer is then unusable). Position restored.
bool bmp_stream_has_alpha(Stream* stream, u32 limit_low, u32 limit_high, int* error,
                          ImageAllocFailure* failure = nullptr);
// Reads the BMP at input's position and writes it to output as a BMP file. Position of
// input restored.
bool bmp_stream_write_bmp(Stream* output, Stream* input, u32 limit_low, u32 limit_high,
                          ImageAllocFailure* failure = nullptr);
// Writes one bottom-up BMP file: RLE expanded (see dib_expand_rle), 32 bits without alpha
// reduced to 24 row by row on the way out. A failure for want of memory is described in
// *failure.
bool dib_write_bmp(Stream* output, DibImage image, ImageAllocFailure* failure = nullptr);
