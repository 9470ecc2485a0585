// Ogg check: whether the bytes at a stream's position are a run of Ogg pages that fills the
// range (page headers only: bodies are skipped, checksums and codec are not examined).
#pragma once
#include "io/stream.h"

// limit: the most bytes that belong to the candidate (all bits set = to the end; clipped to
// the end). Result 1: at least one whole page, pages back to back, and fewer than 27 bytes
// of the range left after the last one. io_error (may be null) = 1 when a stream call
// failed (result 0). The stream is always sought back.
int ogg_probe(Stream* stream, u32 limit_low, u32 limit_high, int* io_error);
