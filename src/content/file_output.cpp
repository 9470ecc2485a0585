#include "content/file_output.h"

#include "content/content_kind.h"
#include "content/image_output.h"
#include "content/output_report.h"
#include "image/png_encoder.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"

namespace {

// Data moves in blocks of this size (at most) through one heap buffer per call.
constexpr u32 COPY_BLOCK_SIZE = 0x80000;
// An entry up to this size is read at once, and the probes and the copy work on memory: the
// many small reads and seeks back of the probes cost more than the entry itself.
constexpr u64 IN_MEMORY_LIMIT = 0x10000;

// A probe's table: a TGA scan-line table holds 4 bytes for each of at most 65535 rows.
constexpr u64 PROBE_TABLE_LIMIT = 4 * 0x10000;

// What one call holds until its single finishing step.
struct FileOutputWork {
    OutputFile* output = nullptr;
    u8* buffer = nullptr;
};

// Copies len bytes from input to a new file named after name (with extension, if any).
int copy_entry(FileOutputWork& work, PathManager* paths, const char* name, const char* extension,
               Stream* input, u64 len, const FileTime* file_time, ProgressSink* sink,
               ErrorRecord* err) {
    const u32 block = len >= COPY_BLOCK_SIZE ? COPY_BLOCK_SIZE : (len > 0 ? static_cast<u32>(len) : 1);
    work.buffer = static_cast<u8*>(heap_alloc(block));
    if (!work.buffer) {
        error_set_out_of_memory(err, MessageId::purpose_copy_buffer, block);
        return 0;
    }
    bool skipped = false;
    work.output = output_take(paths, name, extension, {MessageId::file_no_name, MessageId::file_create_failed}, sink, err,
                              &skipped);
    if (!work.output) return skipped ? 1 : 0;
    Stream* output = output_file_stream(work.output);
    while (len > 0) {
        const u32 chunk = len >= COPY_BLOCK_SIZE ? COPY_BLOCK_SIZE : static_cast<u32>(len);
        if (input->read(input, work.buffer, chunk) != chunk) {
            error_set(err, MessageId::file_read_failed);
            return 0;
        }
        if (output->write(output, work.buffer, chunk) != chunk) {
            output_fail(work.output, MessageId::file_write_failed, err);
            work.output = nullptr;
            return 0;
        }
        len -= chunk;
    }
    OutputFile* done = work.output;
    work.output = nullptr;
    if (!output_publish(done, file_time, sink, err, &skipped)) return skipped ? 1 : 0;
    sink_add_files_written(sink, 1);
    return 1;
}

}  // namespace

int file_output(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err,
                const FileOutputInspect* inspect) {
    if (!paths || !name || !input) return 0;
    u64 size = 0;
    u64 position = 0;
    if (!stream_size64(input, &size) || !stream_tell64(input, &position)) {
        error_set(err, MessageId::file_size_query);
        return 0;
    }
    if (position > size) {
        error_set(err, MessageId::file_offset_beyond);
        return 0;
    }
    const u64 len = pair_clip(size_low, size_high, size - position);

    // A small entry in memory.
    HeapBlock<u8> bytes;
    Stream* memory = nullptr;
    if (len > 0 && len <= IN_MEMORY_LIMIT) {
        if (!bytes.allocate(static_cast<size_t>(len))) {
            error_set_out_of_memory(err, MessageId::purpose_entry_bytes, len);
            return 0;
        }
        if (!stream_read_exact(input, bytes.get(), static_cast<u32>(len))) {
            error_set(err, MessageId::file_read_failed);
            stream_seek64(input, position, STREAM_SEEK_BEGIN);
            return 0;
        }
        memory = memory_stream_create(bytes.get(), static_cast<u32>(len), 0, STREAM_READ);
        if (!memory) {
            error_set_out_of_memory(err, MessageId::purpose_entry_bytes, len);
            stream_seek64(input, position, STREAM_SEEK_BEGIN);
            return 0;
        }
    }
    Stream* source = memory ? memory : input;

    FileOutputWork work;
    int result = 0;
    ContentKind kind = ContentKind::data;
    if (content_classify(source, len, &kind, err)) {
        if (kind == ContentKind::bitmap)
            result = image_output(paths, name, source, u64_low(len), u64_high(len), file_time,
                                  sink, err);
        else
            result = copy_entry(work, paths, name, content_extension(kind, false), source, len,
                                file_time, sink, err);
    }
    if (result && inspect && stream_seek64(source, memory ? 0 : position, STREAM_SEEK_BEGIN))
        inspect->run(inspect->user, source, len);
    stream_destroy(memory);

    // The input may be the enclosing container's own stream: always put it back.
    stream_seek64(input, position, STREAM_SEEK_BEGIN);
    heap_free(work.buffer);
    // A copy that stopped half-way leaves nothing.
    if (work.output) output_fail(work.output, MessageId::file_write_failed, err);
    return result;
}

u64 file_output_memory(const u8* head, u32 head_length, u64 length) {
    const u64 in_memory = length > 0 && length <= IN_MEMORY_LIMIT ? length : 0;
    const u64 copy = length < COPY_BLOCK_SIZE ? length + 1 : COPY_BLOCK_SIZE;
    const u64 table = length < PROBE_TABLE_LIMIT ? length : PROBE_TABLE_LIMIT;
    u64 need = copy > table ? copy : table;
    // A bitmap is believed only when the entry holds its rows, as the BMP probe demands.
    if (head && head_length >= BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE &&
        load_u16le(head + BF_TYPE) == BMP_SIGNATURE) {
        const u8* info = head + BMP_FILE_HEADER_SIZE;
        const u64 file = BMP_FILE_HEADER_SIZE + u64{dib_header_size(info)} + dib_pixel_bytes(info);
        const u64 picture = file <= length ? bmp_output_memory(info) : 0;
        if (picture > need) need = picture;
    }
    return in_memory + need;
}
