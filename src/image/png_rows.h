// A PNG read one row at a time (through libpng), for comparing an edited picture with the
// original without holding either whole, and under png_decode_to_32bpp. Rows come top first
// as 32-bit rows (blue, green, red, alpha; alpha 0xFF where the PNG has none).
#pragma once
#include "base/types.h"

// True when data begins with the PNG signature.
bool png_is_signature(const u8* data, u64 size);

// Why a PNG could not be read: libpng's message (English), or the size its header claims
// beyond what the file can hold (zlib makes at most 1032 bytes of each compressed byte).
struct PngDecodeProblem {
    bool claims_too_much = false;
    u32 width = 0;
    u32 height = 0;
    char message[96] = {};
};

struct PngRows;
// Reads the header of the PNG in data (which must stay in place until closed). Null when it
// is no readable PNG, when it is interlaced (its rows come in passes: *interlaced is then
// true) or when memory runs out.
PngRows* png_rows_open(const u8* data, u64 size, u32* width, u32* height, bool* interlaced);
// The same for an interlaced PNG too, whose rows then come *passes times over (each pass
// fills in more pixels of the same rows: a row is read into what the pass before left in
// it). Null also when the header claims more than the file can hold; *problem (when given)
// says why.
PngRows* png_rows_open_passes(const u8* data, u64 size, u32* width, u32* height, int* passes,
                              PngDecodeProblem* problem);
// The next row into row (4 x width bytes). False when the data is damaged.
bool png_rows_next(PngRows* rows, u8* row);
// Reads the chunks after the rows. False when the data is damaged.
bool png_rows_end(PngRows* rows);
void png_rows_close(PngRows* rows);
