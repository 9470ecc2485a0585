#include "content/wave_probe.h"

#include "base/byte_order.h"
#include "base/heap.h"
#include "io/probe_frame.h"

namespace {

// RIFF layout: "RIFF", u32 size of what follows, form type, then chunks of (id, u32 size,
// data, a pad byte after odd sizes).
constexpr u32 RIFF_ID_SIZE = 4;
constexpr u32 RIFF_HEAD_SIZE = 8;  // id + size field
constexpr u32 RIFF_FORM_SIZE = 4;
constexpr u32 RIFF_PREFIX_SIZE = RIFF_HEAD_SIZE + RIFF_FORM_SIZE;
constexpr u32 RIFF_MIN_SIZE = RIFF_FORM_SIZE;
constexpr u32 CHUNK_HEADER_SIZE = 8;
constexpr u8 RIFF_ID[RIFF_ID_SIZE] = {'R', 'I', 'F', 'F'};
constexpr u8 WAVE_FORM[RIFF_FORM_SIZE] = {'W', 'A', 'V', 'E'};
constexpr u8 FMT_ID[RIFF_ID_SIZE] = {'f', 'm', 't', ' '};
constexpr u8 DATA_ID[RIFF_ID_SIZE] = {'d', 'a', 't', 'a'};

// Size rounded up to even; false when that (plus `extra`) no longer fits 32 bits.
bool padded_size(u32 size, u32 extra, u32* padded) {
    const u64 p = static_cast<u64>(size) + (size & 1u);
    if (p + extra > U32_ALL) return false;
    *padded = static_cast<u32>(p);
    return true;
}

// Checks the RIFF frame and walks its chunks from the frame's start; on success stores the
// file's length. Sets *io_failed when a stream call fails.
bool wave_walk(const ProbeFrame& frame, u64* length, int* io_failed) {
    Stream* s = frame.stream;
    if (frame.available < RIFF_PREFIX_SIZE) return false;
    u8 head[RIFF_HEAD_SIZE];
    u8 form[RIFF_FORM_SIZE];
    if (!stream_read_exact(s, head, RIFF_HEAD_SIZE) ||
        !stream_read_exact(s, form, RIFF_FORM_SIZE)) {
        *io_failed = 1;
        return false;
    }
    const u32 riff_size = load_u32le(head + RIFF_ID_SIZE);
    u32 riff_padded = 0;
    if (mem_compare(head, RIFF_ID, RIFF_ID_SIZE) != 0 ||
        !padded_size(riff_size, RIFF_HEAD_SIZE, &riff_padded) ||
        riff_padded > frame.available - RIFF_HEAD_SIZE || riff_size < RIFF_MIN_SIZE ||
        mem_compare(form, WAVE_FORM, RIFF_FORM_SIZE) != 0)
        return false;

    const u32 total = riff_padded + RIFF_HEAD_SIZE;
    u32 chunks_left = total - RIFF_PREFIX_SIZE;
    bool fmt_seen = false;
    bool data_seen = false;
    for (u32 k = 0; chunks_left >= CHUNK_HEADER_SIZE; ++k) {
        u8 chunk[CHUNK_HEADER_SIZE];
        if (!stream_read_exact(s, chunk, CHUNK_HEADER_SIZE)) {
            *io_failed = 1;
            return false;
        }
        chunks_left -= CHUNK_HEADER_SIZE;
        u32 chunk_padded = 0;
        // A chunk that runs past the RIFF frame ends the walk without being counted.
        if (!padded_size(load_u32le(chunk + RIFF_ID_SIZE), 0, &chunk_padded) ||
            chunk_padded > chunks_left)
            break;
        chunks_left -= chunk_padded;
        if (mem_compare(chunk, FMT_ID, RIFF_ID_SIZE) == 0) {
            if (k != 0 || fmt_seen) return false;
            fmt_seen = true;
        } else if (mem_compare(chunk, DATA_ID, RIFF_ID_SIZE) == 0) {
            if (!fmt_seen || data_seen) return false;
            data_seen = true;
        }
        if (!stream_seek64(s, chunk_padded, STREAM_SEEK_CURRENT)) {
            *io_failed = 1;
            return false;
        }
    }
    if (!fmt_seen || !data_seen) return false;
    *length = total;
    return true;
}

}  // namespace

int wave_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* length_low, u32* length_high,
               int* io_error) {
    return probe_run(stream, limit_low, limit_high, length_low, length_high, io_error, wave_walk) ? 1 : 0;
}
