/*
 * Forwards a Stream's calls to an inner stream while counting reads, seeks, tells and size
 * queries, and makes one chosen call of these fail. The wrapper keeps no position of its own, so
 * whatever passes through moves the inner stream directly. The inner stream must outlive the
 * wrapper's use.
 */
#include "support/fault_stream.h"

#include <new>

namespace {

struct FaultState {
    Stream* inner;
    u32 fail_at;
    u32 calls;
};

FaultState* state_of(Stream* s) { return static_cast<FaultState*>(s->state); }

// Counts one call; true when this call must fail.
bool fault_next(Stream* s) {
    // The failing call is counted too, and only that one fails. With fail_at = 3, a read, a seek
    // and a tell make the tell return 0, and a fourth call passes through.
    FaultState* st = state_of(s);
    ++st->calls;
    return st->fail_at != 0 && st->calls == st->fail_at;
}

int f_open(Stream* s, const char* path, u32 access, u32 flags) {
    Stream* in = state_of(s)->inner;
    return in->open(in, path, access, flags);
}
void f_close(Stream* s) {
    Stream* in = state_of(s)->inner;
    in->close(in);
}
u32 f_read(Stream* s, void* buffer, u32 n) {
    if (fault_next(s)) return 0;
    Stream* in = state_of(s)->inner;
    // The inner stream is passed, not the wrapper, because its function looks up its own state
    // from that argument.
    return in->read(in, buffer, n);
}
// Writes are neither counted nor failed, so they do not shift the number of the call that fails.
u32 f_write(Stream* s, const void* buffer, u32 n) {
    Stream* in = state_of(s)->inner;
    return in->write(in, buffer, n);
}
int f_tell(Stream* s, u32* lo, u32* hi) {
    if (fault_next(s)) return 0;
    Stream* in = state_of(s)->inner;
    return in->tell(in, lo, hi);
}
int f_seek(Stream* s, u32 lo, u32 hi, int origin) {
    if (fault_next(s)) return 0;
    Stream* in = state_of(s)->inner;
    return in->seek(in, lo, hi, origin);
}
int f_size(Stream* s, u32* lo, u32* hi) {
    if (fault_next(s)) return 0;
    Stream* in = state_of(s)->inner;
    return in->size(in, lo, hi);
}
int f_flush(Stream* s) {
    Stream* in = state_of(s)->inner;
    return in->flush(in);
}
const char* f_name(Stream* s) {
    Stream* in = state_of(s)->inner;
    return in->name(in);
}
void f_destroy(Stream* s) {
    // Frees the wrapper and its counter only. The inner stream stays with its owner.
    delete state_of(s);
    delete s;
}

}  // namespace

Stream* fault_stream_create(Stream* inner, u32 fail_at) {
    if (!inner) return nullptr;
    auto* st = new FaultState{inner, fail_at, 0};
    auto* s = new Stream{st, f_open, f_close, f_read, f_write, f_tell, f_seek, f_size, f_flush, f_name, f_destroy};
    return s;
}

u32 fault_stream_calls(Stream* stream) { return stream ? state_of(stream)->calls : 0; }

u64 fault_stream_inner_position(Stream* stream) {
    u64 pos = 0;
    // Asking the inner stream directly leaves the count unchanged and cannot trigger the planned
    // failure.
    if (stream) stream_tell64(state_of(stream)->inner, &pos);
    return pos;
}
