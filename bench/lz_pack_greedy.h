// The first PGD LZ packer, kept as the benchmark's point of comparison: a greedy matcher over
// a hash chain (48 candidates per position, matches of 4 bytes or more) that takes the
// longest match wherever one starts.
#pragma once
#include "base/types.h"

int lz_pack_greedy(u8* output, u32 output_capacity, const u8* input, u32 input_size, u32 window,
                   u32* packed_size);
