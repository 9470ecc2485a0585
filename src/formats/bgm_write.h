// Writing BGM audio containers: a 12-byte header (the reader does not examine it) and the
// audio file (RIFF-WAVE or Ogg) after it.
#pragma once
#include "base/types.h"

inline constexpr u32 BGM_WRITE_HEADER_SIZE = 12;

// header: 12 bytes to keep (those of the original), or null for zeros. A heap block
// (heap_free), or null when the result would not fit in 32 bits or memory runs out.
u8* bgm_write(const u8* header, const u8* audio, u32 audio_size, u32* out_size);
