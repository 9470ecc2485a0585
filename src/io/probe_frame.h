// The frame every content probe shares: remember the stream position, work out how many
// bytes may belong to the data (what the stream still holds, cut to the limit), and always
// seek back on the way out. probe_run is the whole frame around a probe's body.
#pragma once
#include "io/stream.h"

struct ProbeFrame {
    Stream* stream;
    u64 start;      // stream position at entry
    u64 available;  // bytes from start that may belong to the data
};

// Zeroes *io_error (if given), then reads the position and the size. A failing tell or size
// sets *io_error; a position beyond the size is no error. Returns false in both cases, and
// the probe then returns false without seeking back.
inline bool probe_begin(ProbeFrame* frame, Stream* stream, u32 limit_low, u32 limit_high,
                        int* io_error) {
    if (io_error) *io_error = 0;
    frame->stream = stream;
    frame->start = 0;
    frame->available = 0;
    u64 size = 0;
    if (!stream_tell64(stream, &frame->start) || !stream_size64(stream, &size)) {
        if (io_error) *io_error = 1;
        return false;
    }
    if (frame->start > size) return false;
    frame->available = pair_clip(limit_low, limit_high, size - frame->start);
    return true;
}

// Seeks back to the start; a failing seek sets *io_error. Returns result unchanged, so the
// caller must look at io_error first.
inline bool probe_end(const ProbeFrame* frame, bool result, int* io_error) {
    if (!stream_seek64(frame->stream, frame->start, STREAM_SEEK_BEGIN) && io_error) *io_error = 1;
    return result;
}

// One probe: clears *io_error (may be null), refuses a null stream, and runs
// body(frame, &size, &io_error) -> bool between probe_begin and probe_end. True only when the
// body accepted the data and no stream call failed (a failed seek back included); *size (may
// be null) is then the body's size, else 0.
template <typename Body>
bool probe_run(Stream* stream, u32 limit_low, u32 limit_high, u64* size, int* io_error,
               Body&& body) {
    int io = 0;
    u64 found = 0;
    bool result = false;
    ProbeFrame frame;
    if (stream && probe_begin(&frame, stream, limit_low, limit_high, &io)) {
        result = body(static_cast<const ProbeFrame&>(frame), &found, &io);
        probe_end(&frame, result, &io);
    }
    if (io_error) *io_error = io;
    result = result && io == 0;
    if (size) *size = result ? found : 0;
    return result;
}

// probe_run for a probe that reports the size as a (low, high) pair; either may be null.
template <typename Body>
bool probe_run(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low, u32* size_high,
               int* io_error, Body&& body) {
    u64 size = 0;
    const bool result = probe_run(stream, limit_low, limit_high, &size, io_error, body);
    u64_to_pair(size, size_low, size_high);
    return result;
}
