#include "content/png_probe.h"

#include "base/byte_order.h"
#include "base/heap.h"
#include "io/probe_frame.h"

namespace {

constexpr u8 PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr u32 PNG_SIGNATURE_SIZE = 8;
// Every chunk: 4-byte big-endian data length, 4-byte type, the data, 4-byte checksum.
constexpr u32 PNG_CHUNK_HEAD_SIZE = 8;
constexpr u32 PNG_CHUNK_CRC_SIZE = 4;
constexpr u32 PNG_CHUNK_OVERHEAD = PNG_CHUNK_HEAD_SIZE + PNG_CHUNK_CRC_SIZE;
constexpr u32 PNG_CHUNK_LENGTH_OFFSET = 0;
constexpr u32 PNG_CHUNK_TYPE_OFFSET = 4;

bool png_chunk_is(const u8* head, const char* type) {
    return mem_compare(head + PNG_CHUNK_TYPE_OFFSET, type, 4) == 0;
}

// Walks the signature and the chunks up to the first IEND within the frame. Chunk data is
// skipped by a relative seek, never read. On success *length is the PNG's length.
bool png_walk(const ProbeFrame& frame, u64* length, int* io_error) {
    Stream* stream = frame.stream;
    const u64 limit = frame.available;
    u64 left = limit;
    if (left < PNG_SIGNATURE_SIZE) return false;
    u8 signature[PNG_SIGNATURE_SIZE];
    if (!stream_read_exact(stream, signature, PNG_SIGNATURE_SIZE)) {
        *io_error = 1;
        return false;
    }
    left -= PNG_SIGNATURE_SIZE;
    if (mem_compare(signature, PNG_SIGNATURE, PNG_SIGNATURE_SIZE) != 0) return false;

    bool seen_ihdr = false;
    bool seen_idat = false;
    for (u32 k = 0;; ++k) {
        if (left < PNG_CHUNK_OVERHEAD) return false;  // no IEND within the limit
        left -= PNG_CHUNK_OVERHEAD;
        u8 head[PNG_CHUNK_HEAD_SIZE];
        if (!stream_read_exact(stream, head, PNG_CHUNK_HEAD_SIZE)) {
            *io_error = 1;
            return false;
        }
        const u32 data_length = load_u32be(head + PNG_CHUNK_LENGTH_OFFSET);
        if (data_length > left) return false;
        u8 crc[PNG_CHUNK_CRC_SIZE];
        if (!stream_seek64(stream, data_length, STREAM_SEEK_CURRENT) ||
            !stream_read_exact(stream, crc, PNG_CHUNK_CRC_SIZE)) {
            *io_error = 1;
            return false;
        }
        left -= data_length;

        if (png_chunk_is(head, "IHDR")) {
            if (seen_ihdr || k != 0) return false;
            seen_ihdr = true;
        } else if (png_chunk_is(head, "IDAT")) {
            seen_idat = true;
        } else if (png_chunk_is(head, "IEND")) {
            if (!seen_ihdr || !seen_idat) return false;
            *length = limit - left;
            return true;
        }
    }
}

}  // namespace

int png_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* length_low, u32* length_high,
              int* io_error) {
    return probe_run(stream, limit_low, limit_high, length_low, length_high, io_error, png_walk) ? 1 : 0;
}
