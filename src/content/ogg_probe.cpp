/*
 * Checks a range by hopping from one Ogg page header to the next, charging each header and body to
 * a count of bytes left. ogg_probe hands this walk to probe_run as a callback, with no place for a
 * length because the walk finds none.
 */
#include "content/ogg_probe.h"

#include "base/heap.h"
#include "io/probe_frame.h"

namespace {

// Page header layout (RFC 3533); a page is the header, s lacing values and their sum in bytes.
constexpr u32 OGG_HEADER_SIZE = 27;
constexpr u32 OGG_CAPTURE_SIZE = 4;
constexpr u32 OGG_VERSION_OFFSET = 4;
constexpr u32 OGG_SEGMENT_COUNT_OFFSET = 26;
constexpr u8 OGG_CAPTURE[OGG_CAPTURE_SIZE] = {'O', 'g', 'g', 'S'};
constexpr u8 OGG_VERSION = 0;
constexpr u32 OGG_MAX_SEGMENTS = 255;

// Walks page headers from the frame's start; sets *io_failed when a stream call fails.
bool ogg_walk_pages(const ProbeFrame& frame, u64* /*size*/, int* io_failed) {
    Stream* s = frame.stream;
    u64 left = frame.available;
    bool any_page = false;
    u8 header[OGG_HEADER_SIZE];
    u8 lacing[OGG_MAX_SEGMENTS];
    for (;;) {
        // A short tail is accepted after a whole page; a range under 27 bytes fails without an I/O
        // error.
        if (left < OGG_HEADER_SIZE) return any_page;
        if (!stream_read_exact(s, header, OGG_HEADER_SIZE)) {
            *io_failed = 1;
            return false;
        }
        if (mem_compare(header, OGG_CAPTURE, OGG_CAPTURE_SIZE) != 0 ||
            header[OGG_VERSION_OFFSET] != OGG_VERSION)
            return false;
        const u32 segments = header[OGG_SEGMENT_COUNT_OFFSET];
        const u32 header_length = OGG_HEADER_SIZE + segments;
        // Tested before the read: with 30 bytes left, 4 segments need 31, so the page is rejected
        // and no stream failure is reported.
        if (header_length > left) return false;
        if (segments > 0 && !stream_read_exact(s, lacing, segments)) {
            *io_failed = 1;
            return false;
        }
        left -= header_length;
        // At most 255 * 255 = 65025, so the sum cannot overflow.
        u32 body = 0;
        for (u32 i = 0; i < segments; ++i) body += lacing[i];
        if (body > left) return false;
        if (!stream_seek64(s, body, STREAM_SEEK_CURRENT)) {
            *io_failed = 1;
            return false;
        }
        left -= body;
        any_page = true;
    }
}

}  // namespace

int ogg_probe(Stream* stream, u32 limit_low, u32 limit_high, int* io_error) {
    return probe_run(stream, limit_low, limit_high, nullptr, io_error, ogg_walk_pages) ? 1 : 0;
}
