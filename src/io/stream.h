// The one byte-stream interface: a private-state pointer and ten operation slots.
// Implemented by FileStream (io/file_stream.h) and MemoryStream (io/memory_stream.h).
#pragma once
#include "base/types.h"

// open access bits
inline constexpr u32 STREAM_READ = 1;
inline constexpr u32 STREAM_WRITE = 2;
// open flags (only the low four bits count; none of 1, 2, 4 means open_existing)
inline constexpr u32 STREAM_OPEN_EXISTING = 1;
inline constexpr u32 STREAM_CREATE_ALWAYS = 2;
inline constexpr u32 STREAM_OPEN_ALWAYS = 4;
inline constexpr u32 STREAM_DELETE_ON_CLOSE = 8;
// seek origins
inline constexpr int STREAM_SEEK_BEGIN = 0;
inline constexpr int STREAM_SEEK_CURRENT = 1;
inline constexpr int STREAM_SEEK_END = 2;

struct Stream {
    void* state;
    int (*open)(Stream* stream, const char* path, u32 access, u32 flags);
    void (*close)(Stream* stream);
    u32 (*read)(Stream* stream, void* buffer, u32 n);
    u32 (*write)(Stream* stream, const void* buffer, u32 n);
    int (*tell)(Stream* stream, u32* low, u32* high);
    int (*seek)(Stream* stream, u32 low, u32 high, int origin);
    int (*size)(Stream* stream, u32* low, u32* high);
    int (*flush)(Stream* stream);
    const char* (*name)(Stream* stream);
    void (*destroy)(Stream* stream);
};

// Null-tolerant 64-bit conveniences over the slots.
inline bool stream_tell64(Stream* s, u64* pos) {
    u32 lo = 0, hi = 0;
    if (!s || !s->tell || !s->tell(s, &lo, &hi)) return false;
    if (pos) *pos = u64_from_pair(lo, hi);
    return true;
}
inline bool stream_size64(Stream* s, u64* size) {
    u32 lo = 0, hi = 0;
    if (!s || !s->size || !s->size(s, &lo, &hi)) return false;
    if (size) *size = u64_from_pair(lo, hi);
    return true;
}
inline bool stream_seek64(Stream* s, u64 offset, int origin) {
    return s && s->seek && s->seek(s, u64_low(offset), u64_high(offset), origin) != 0;
}
// Reads exactly n bytes; false on a short read.
inline bool stream_read_exact(Stream* s, void* buffer, u32 n) {
    return s && s->read && s->read(s, buffer, n) == n;
}
inline bool stream_write_exact(Stream* s, const void* buffer, u32 n) {
    return s && s->write && s->write(s, buffer, n) == n;
}
inline void stream_destroy(Stream* s) {
    if (s && s->destroy) s->destroy(s);
}
