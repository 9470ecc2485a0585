// A PNG read one row at a time (through libpng), for comparing an edited picture with the
// original without holding either whole. Rows come top first as 32-bit rows (blue, green,
// red, alpha; alpha 0xFF where the PNG has none), as png_decode_to_32bpp gives them.
#pragma once
#include "io/types.h"

struct PngRows;
// Reads the header of the PNG in data (which must stay in place until closed). Null when it
// is no readable PNG, when it is interlaced (its rows come in passes: *interlaced is then
// true) or when memory runs out.
PngRows* png_rows_open(const u8* data, u64 size, u32* width, u32* height, bool* interlaced);
// The next row into row (4 x width bytes). False when the data is damaged.
bool png_rows_next(PngRows* rows, u8* row);
void png_rows_close(PngRows* rows);
