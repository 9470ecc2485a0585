/*
 * Simulates a large input by computing its bytes on demand from a short prefix and a claimed size.
 * The callbacks share one SparseState: seeks set its position, reads advance it, and tell and size
 * report from it. Writes transfer nothing.
 */
#include "support/sparse_stream.h"

namespace {

struct SparseState {
    std::string prefix;
    u64 size;
    u64 position;
};

SparseState* state_of(Stream* s) { return static_cast<SparseState*>(s->state); }

int sp_open(Stream*, const char*, u32, u32) { return 1; }
void sp_close(Stream*) {}
u32 sp_read(Stream* s, void* buffer, u32 n) {
    SparseState* st = state_of(s);
    // A position at or past the end reads as end of file. The test also keeps the subtraction
    // below from wrapping.
    if (!buffer || n == 0 || st->position >= st->size) return 0;
    const u64 left = st->size - st->position;
    const u32 count = left < n ? static_cast<u32>(left) : n;
    auto* out = static_cast<char*>(buffer);
    for (u32 i = 0; i < count; ++i) {
        // The 64-bit sum keeps offsets beyond 4 GiB exact, and a read may straddle the end of the
        // prefix.
        const u64 at = st->position + i;
        out[i] = at < st->prefix.size() ? st->prefix[at] : '\0';
    }
    st->position += count;
    return count;
}
u32 sp_write(Stream*, const void*, u32) { return 0; }
int sp_tell(Stream* s, u32* lo, u32* hi) {
    const u64 p = state_of(s)->position;
    if (lo) *lo = u64_low(p);
    if (hi) *hi = u64_high(p);
    return 1;
}
int sp_seek(Stream* s, u32 lo, u32 hi, int origin) {
    SparseState* st = state_of(s);
    const u64 offset = u64_from_pair(lo, hi);
    u64 base = 0;
    if (origin == STREAM_SEEK_CURRENT)
        base = st->position;
    else if (origin == STREAM_SEEK_END)
        base = st->size;
    else if (origin != STREAM_SEEK_BEGIN)
        return 0;
    // From position 10, an offset of -4 arrives as 0xFFFFFFFFFFFFFFFC and the sum wraps to 6.
    const u64 target = base + offset;  // wraps for negative offsets, as a file pointer does
    // An offset of -11 from there gives -1 and is refused with the position unchanged. Targets
    // past the size are accepted.
    if (static_cast<i64>(target) < 0) return 0;
    st->position = target;
    return 1;
}
int sp_size(Stream* s, u32* lo, u32* hi) {
    const u64 n = state_of(s)->size;
    if (lo) *lo = u64_low(n);
    if (hi) *hi = u64_high(n);
    return 1;
}
int sp_flush(Stream*) { return 1; }
const char* sp_name(Stream*) { return ""; }
void sp_destroy(Stream* s) {
    delete state_of(s);
    delete s;
}

}  // namespace

Stream* sparse_stream_create(const std::string& prefix, u64 size) {
    auto* st = new SparseState{prefix, size, 0};
    return new Stream{st,      sp_open, sp_close, sp_read, sp_write,  sp_tell,
                      sp_seek, sp_size, sp_flush, sp_name, sp_destroy};
}
