// RIFF-WAVE check: whether the bytes at a stream's position form a RIFF file of form type
// WAVE ("fmt " first and once, then exactly one "data", all inside the RIFF frame), and its
// length: the RIFF size rounded up to even, plus 8.
#pragma once
#include "io/stream.h"

// limit: all bits set = to the end; clipped to the end. Every output may be null and is
// cleared on entry; the length is set only on success (its high half is always 0).
// io_error = 1 when a stream call failed (result 0). The stream is always sought back.
int wave_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* length_low, u32* length_high,
               int* io_error);
