#include "content/ogg_probe.h"

#include "io/heap.h"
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
int ogg_walk_pages(const ProbeFrame& frame, int* io_failed) {
    Stream* s = frame.stream;
    u64 left = frame.available;
    bool any_page = false;
    u8 header[OGG_HEADER_SIZE];
    u8 lacing[OGG_MAX_SEGMENTS];
    for (;;) {
        if (left < OGG_HEADER_SIZE) return any_page ? 1 : 0;
        if (!stream_read_exact(s, header, OGG_HEADER_SIZE)) {
            *io_failed = 1;
            return 0;
        }
        if (mem_compare(header, OGG_CAPTURE, OGG_CAPTURE_SIZE) != 0 ||
            header[OGG_VERSION_OFFSET] != OGG_VERSION)
            return 0;
        const u32 segments = header[OGG_SEGMENT_COUNT_OFFSET];
        const u32 header_length = OGG_HEADER_SIZE + segments;
        if (header_length > left) return 0;
        if (segments > 0 && !stream_read_exact(s, lacing, segments)) {
            *io_failed = 1;
            return 0;
        }
        left -= header_length;
        u32 body = 0;
        for (u32 i = 0; i < segments; ++i) body += lacing[i];
        if (body > left) return 0;
        if (!stream_seek64(s, body, STREAM_SEEK_CURRENT)) {
            *io_failed = 1;
            return 0;
        }
        left -= body;
        any_page = true;
    }
}

}  // namespace

int ogg_probe(Stream* stream, u32 limit_low, u32 limit_high, int* io_error) {
    int io = 0;
    int result = 0;
    ProbeFrame frame;
    if (stream && probe_begin(&frame, stream, limit_low, limit_high, &io)) {
        result = ogg_walk_pages(frame, &io);
        probe_end(&frame, result, &io);
    }
    if (io_error) *io_error = io;
    return io ? 0 : result;
}
