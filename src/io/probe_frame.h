// The frame every content probe shares: remember the stream position, work out how many
// bytes may belong to the data (what the stream still holds, cut to the limit), and always
// seek back on the way out.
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
    frame->available = size - frame->start;
    if (!pair_is_all(limit_low, limit_high)) {
        const u64 limit = u64_from_pair(limit_low, limit_high);
        if (limit < frame->available) frame->available = limit;
    }
    return true;
}

// Seeks back to the start; a failing seek sets *io_error. Returns result unchanged, so the
// caller must look at io_error first.
inline bool probe_end(const ProbeFrame* frame, bool result, int* io_error) {
    if (!stream_seek64(frame->stream, frame->start, STREAM_SEEK_BEGIN) && io_error) *io_error = 1;
    return result;
}

// Stores a 64-bit size into optional (low, high) outputs.
inline void probe_store_size(u64 size, u32* size_low, u32* size_high) {
    if (size_low) *size_low = u64_low(size);
    if (size_high) *size_high = u64_high(size);
}
