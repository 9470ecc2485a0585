/*
 * Collects written bytes in a string behind the Stream callbacks, so a test can look at them
 * afterwards. Every stateful callback and both accessors cast the stream's state through state_of,
 * so the accessors need a live stream from sink_stream_create. The string's length serves as
 * position and size alike; seeks and reads return 0.
 */
#include "support/sink_stream.h"

namespace {

struct SinkState {
    std::string data;
    u64 capacity;
    bool flush_fails;
    u32 flushes;
};

SinkState* state_of(Stream* s) { return static_cast<SinkState*>(s->state); }

int k_open(Stream*, const char*, u32, u32) { return 1; }
void k_close(Stream*) {}
u32 k_read(Stream*, void*, u32) { return 0; }
u32 k_write(Stream* s, const void* buffer, u32 n) {
    SinkState* st = state_of(s);
    if (!buffer) return 0;
    // With capacity 10 and 8 bytes held, a 5-byte write finds room 2, appends 2 bytes and returns
    // 2.
    const u64 room = st->capacity > st->data.size() ? st->capacity - st->data.size() : 0;
    const u32 count = room < n ? static_cast<u32>(room) : n;
    st->data.append(static_cast<const char*>(buffer), count);
    return count;
}
int k_tell(Stream* s, u32* lo, u32* hi) {
    const u64 p = state_of(s)->data.size();
    if (lo) *lo = u64_low(p);
    if (hi) *hi = u64_high(p);
    return 1;
}
int k_seek(Stream*, u32, u32, int) { return 0; }
int k_size(Stream* s, u32* lo, u32* hi) { return k_tell(s, lo, hi); }
int k_flush(Stream* s) {
    SinkState* st = state_of(s);
    // Counted before the outcome is chosen, so failing flushes show up too.
    ++st->flushes;
    return st->flush_fails ? 0 : 1;
}
const char* k_name(Stream*) { return ""; }
void k_destroy(Stream* s) {
    delete state_of(s);
    delete s;
}

}  // namespace

Stream* sink_stream_create(u64 capacity, bool flush_fails) {
    auto* st = new SinkState{std::string(), capacity, flush_fails, 0};
    return new Stream{st, k_open, k_close, k_read, k_write, k_tell, k_seek, k_size, k_flush, k_name, k_destroy};
}

const std::string& sink_stream_data(Stream* stream) { return state_of(stream)->data; }
u32 sink_stream_flushes(Stream* stream) { return state_of(stream)->flushes; }
