/*
 * Serves a byte string in memory through the Stream function table, with one position shared by
 * reads, writes and seeks. The callbacks reach the string through the stream's state pointer.
 * Open, close and flush change nothing, so the stream works as soon as it is created and keeps its
 * contents until b_destroy frees it.
 */
#include "support/bytes_stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct BytesState {
    std::string data;
    u64 position;
};

BytesState* state_of(Stream* s) { return static_cast<BytesState*>(s->state); }

int b_open(Stream*, const char*, u32, u32) { return 1; }
void b_close(Stream*) {}
u32 b_read(Stream* s, void* buffer, u32 n) {
    BytesState* st = state_of(s);
    // Checking the position first keeps the subtraction below from wrapping when a seek went past
    // the end. With 10 bytes, position 8 and n = 5, left is 2 and 2 bytes are copied.
    if (!buffer || st->position >= st->data.size()) return 0;
    const u64 left = st->data.size() - st->position;
    const u32 count = left < n ? static_cast<u32>(left) : n;
    std::memcpy(buffer, st->data.data() + st->position, count);
    st->position += count;
    return count;
}
u32 b_write(Stream* s, const void* buffer, u32 n) {
    BytesState* st = state_of(s);
    if (!buffer) return 0;
    // A write past the end fills the gap with zero bytes: size 3, position 5 and n = 2 give size
    // 7, with bytes 3 and 4 zero.
    if (st->data.size() < st->position + n) st->data.resize(st->position + n);
    std::memcpy(st->data.data() + st->position, buffer, n);
    st->position += n;
    return n;
}
int b_tell(Stream* s, u32* lo, u32* hi) {
    const u64 p = state_of(s)->position;
    if (lo) *lo = u64_low(p);
    if (hi) *hi = u64_high(p);
    return 1;
}
int b_seek(Stream* s, u32 lo, u32 hi, int origin) {
    BytesState* st = state_of(s);
    // The pair is read as a signed offset, so seeks can go backwards: -4 from the end of 10 bytes
    // gives 6. A target before the start fails and leaves the position alone.
    const i64 offset = static_cast<i64>(u64_from_pair(lo, hi));
    i64 base = 0;
    if (origin == STREAM_SEEK_CURRENT)
        base = static_cast<i64>(st->position);
    else if (origin == STREAM_SEEK_END)
        base = static_cast<i64>(st->data.size());
    else if (origin != STREAM_SEEK_BEGIN)
        return 0;
    const i64 target = base + offset;
    if (target < 0) return 0;
    st->position = static_cast<u64>(target);
    return 1;
}
int b_size(Stream* s, u32* lo, u32* hi) {
    const u64 n = state_of(s)->data.size();
    if (lo) *lo = u64_low(n);
    if (hi) *hi = u64_high(n);
    return 1;
}
int b_flush(Stream*) { return 1; }
const char* b_name(Stream*) { return ""; }
void b_destroy(Stream* s) {
    delete state_of(s);
    delete s;
}

}  // namespace

Stream* bytes_stream_create(const std::string& bytes) {
    auto* st = new BytesState{bytes, 0};
    return new Stream{st, b_open, b_close, b_read, b_write, b_tell, b_seek, b_size, b_flush, b_name,
                      b_destroy};
}

// The reference lasts only as long as the stream, and later writes show through it.
const std::string& bytes_stream_data(Stream* stream) { return state_of(stream)->data; }

StreamPtr bytes_stream_at(const std::string& bytes, const std::string& prefix,
                          const std::string& suffix) {
    StreamPtr s(bytes_stream_create(prefix + bytes + suffix));
    EXPECT_TRUE(stream_seek64(s.get(), prefix.size(), STREAM_SEEK_BEGIN));
    return s;
}
