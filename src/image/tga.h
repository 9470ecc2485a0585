// TGA probe: whether the bytes at a stream's position form a TGA image, and its length.
#pragma once
#include "io/stream.h"

// Tries the form with a TGA 2.0 footer at the end of the range, then the plain form.
// limit: all bits set = to the end. Outputs may be null and are zeroed on entry; io_error
// = 1 when a stream call or a working allocation failed. Position restored unless tell or
// size failed.
bool tga_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low, u32* size_high,
               int* io_error);
