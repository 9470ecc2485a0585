// PNG check: whether the bytes at a stream's position form a PNG, and its length.
#pragma once
#include "io/stream.h"

// limit (all bits set = to the end); outputs may be null and are cleared on entry;
// io_error = 1 when a stream call failed. The stream is always sought back.
int png_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* length_low, u32* length_high,
              int* io_error);
