// Encoder for the PGD LZ scheme (see pgd_lz.h): the longest match at every position (binary
// match trees over the full window, overlapping matches included) and a shortest-path parse
// of literal runs and back-references over them, which comes within about 1 % of the
// smallest output the format allows on game pictures (bench/lz_pack_bench.cpp). Its memory
// does not grow with the input beyond 64 KiB: 14 bytes per input byte up to there, plus
// about 290 KiB for the game's windows (about 770 KiB for the largest window).
#pragma once
#include "base/types.h"

// Room that pgd_lz_pack needs at most for input_size bytes, or 0 when that would not fit in
// 32 bits. An isolated literal between two shortest references is the worst case: 5.25
// packed bytes for 5 input bytes.
u32 pgd_lz_pack_bound(u32 input_size);

// Packs input with the given window (1..65535; PGD_LZ_WINDOW_C00 or PGD_LZ_WINDOW_C11 for
// real files) into output. Returns 1 with *packed_size set, or 0 when an argument is
// invalid, output_capacity is too small or the match tables cannot be allocated.
int pgd_lz_pack(u8* output, u32 output_capacity, const u8* input, u32 input_size, u32 window,
                u32* packed_size);
