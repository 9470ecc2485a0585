/*
 * Builds a BGM container in one heap block that the caller then owns.
 */
#include "formats/bgm_write.h"

#include "base/heap.h"

u8* bgm_write(const u8* header, const u8* audio, u32 audio_size, u32* out_size) {
    // Added in 64 bits: in 32, an audio_size of 0xFFFFFFF8 plus 12 would wrap to 4.
    if (!audio || !out_size || u64{audio_size} + BGM_WRITE_HEADER_SIZE > U32_ALL) return nullptr;
    u8* file = static_cast<u8*>(heap_alloc(u64{audio_size} + BGM_WRITE_HEADER_SIZE));
    if (!file) return nullptr;
    if (header)
        mem_move(file, header, BGM_WRITE_HEADER_SIZE);
    else
        mem_fill(file, 0, BGM_WRITE_HEADER_SIZE);
    mem_move(file + BGM_WRITE_HEADER_SIZE, audio, audio_size);
    *out_size = audio_size + BGM_WRITE_HEADER_SIZE;
    return file;
}
