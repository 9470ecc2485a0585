/*
 * Builds, recognises and tears down a container decoder over a stream it borrows, leaving all
 * format-specific work to the callbacks in a DecoderFormat. Creation measures the stream, fills a
 * zeroed record and runs recognition, which installs the entry operations only on success. The
 * record is untyped memory that starts with a DecoderHead, so the generic steps and the callbacks
 * share one block. The stream position is shared state: creation, recognition, destruction and the
 * damage check each seek back to the container's start, so that several formats can be tried on
 * the same data in turn.
 */
#include "formats/decoder.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

const char DECODER_NONAME[] = "noname";

// Reads the stream's size and position and works out the container's length. Sets the
// format's message and returns 0 when the stream cannot tell or sits beyond its end.
int decoder_measure(const DecoderFormat* format, Stream* stream, u64 requested, DecoderHead* out,
                    ErrorRecord* err) {
    u64 size = 0;
    u64 position = 0;
    if (!stream_size64(stream, &size) || !stream_tell64(stream, &position)) {
        error_set(err, format->msg_size_query);
        return 0;
    }
    // A position equal to the size passes and gives an empty container; only one beyond the end
    // would make the subtraction below wrap around.
    if (position > size) {
        error_set(err, format->msg_position_invalid);
        return 0;
    }
    out->stream = stream;
    out->start_position = position;
    out->stream_size = size;
    // With a stream of 1000 bytes at position 200, a request with all bits set gives 800, and a
    // request for 300 stays 300.
    out->data_size = size_clip(requested, size - position);
    return 1;
}

}  // namespace

void* decoder_create(const DecoderFormat* format, const char* name, Stream* stream, u32 size_low,
                     u32 size_high, const FileTime* file_time, ErrorRecord* err) {
    return decoder_create(format, name, stream, u64_from_pair(size_low, size_high), file_time, err);
}

void* decoder_create(const DecoderFormat* format, const char* name, Stream* stream, u64 size,
                     const FileTime* file_time, ErrorRecord* err) {
    if (!format || !name || !stream) return nullptr;
    // Measured before the allocation, so the start position is known for the seek back even when
    // there is no record to keep it in.
    DecoderHead measured{};
    if (!decoder_measure(format, stream, size, &measured, err)) return nullptr;

    void* decoder = heap_alloc(format->record_size);
    int recognised = 0;
    if (!decoder) {
        error_set_out_of_memory(err, format->purpose_record, static_cast<u32>(format->record_size));
    } else {
        // The zeroes matter: release runs on this record before the recogniser has filled
        // anything, and must find no buffers to free.
        mem_fill(decoder, 0, format->record_size);
        DecoderHead* head = decoder_head(decoder);
        *head = measured;
        if (file_time) {
            head->has_file_time = 1;
            head->file_time = *file_time;
        }
        if (name[0] == '\0') name = DECODER_NONAME;
        head->name = text_duplicate(name);
        if (!head->name)
            error_set_out_of_memory(err, format->purpose_name,
                                    static_cast<u32>(text_length(name) + 1));
        else
            recognised = decoder_recognise(format, decoder, err);
    }

    // The position goes back even when the record could not be built.
    if (!stream_seek64(stream, measured.start_position, STREAM_SEEK_BEGIN)) {
        error_set(err, format->msg_seek_back);
        recognised = 0;
    }
    // A message in err outweighs a successful recognition, so a decoder is handed out only when
    // err is clear.
    if (recognised && !error_is_set(err)) return decoder;
    // Frees the name and whatever the recogniser built; the caller gets no partly built record.
    if (decoder) decoder_destroy(format, decoder, err);
    return nullptr;
}

int decoder_destroy(const DecoderFormat* format, void* decoder, ErrorRecord* err) {
    if (!format || !decoder) return 0;
    DecoderHead* head = decoder_head(decoder);
    int result = 1;
    // The name goes before the format's release runs, so a release callback must not read it.
    heap_free(head->name);
    head->name = nullptr;
    if (format->release) format->release(decoder);
    // Has to come before the record is wiped, as the stream and its start position are read from
    // it. A failed seek changes the result to 0, but the record is still freed.
    if (head->stream && !stream_seek64(head->stream, head->start_position, STREAM_SEEK_BEGIN)) {
        error_set(err, format->msg_destroy_seek);
        result = 0;
    }
    mem_fill(decoder, 0, format->record_size);
    heap_free(decoder);
    return result;
}

int decoder_recognise(const DecoderFormat* format, void* decoder, ErrorRecord* err) {
    if (!format || !decoder) return 0;
    DecoderHead* head = decoder_head(decoder);
    DecoderEntryOps* ops = decoder_entry_ops(format, decoder);
    // Drops the buffers of an earlier recognition, so running this again on the same record does
    // not leak them.
    format->release(decoder);
    *ops = DecoderEntryOps{};
    int result = 0;
    // A container that is too long leaves the result at 0 without a message: it counts as not of
    // this format, not as a failure.
    if (head->data_size <= format->max_data_size) {
        if (!stream_seek64(head->stream, head->start_position, STREAM_SEEK_BEGIN))
            error_set(err, format->msg_seek_start);
        else
            result = format->recognise(decoder, err);
    }
    // The position goes back whatever happened, so the next format can look at the data.
    if (!stream_seek64(head->stream, head->start_position, STREAM_SEEK_BEGIN)) {
        error_set(err, format->msg_recognise_back);
        result = 0;
    }
    // Tested after the seek back, so a body that succeeded is still released when the position
    // could not be restored.
    if (result)
        *ops = format->entry_ops;
    else
        format->release(decoder);
    return result;
}

int decoder_open_entry_start(const DecoderFormat* format, void* decoder, u32 index,
                             Stream** stream, void** owned_marker, u32* size_low,
                             u32* size_high, ErrorRecord* err) {
    // Cleared before any check, so that after a failure the caller finds null and 0 in the outputs
    // it passed, not stale values.
    if (stream) *stream = nullptr;
    if (owned_marker) *owned_marker = nullptr;
    if (size_low) *size_low = 0;
    if (size_high) *size_high = 0;
    if (!format || !decoder || !stream || !owned_marker || !size_low || !size_high) return 0;
    // The count comes from the format's table, not from the record's installed operations. U32_ALL
    // is refused here too, since no u32 count exceeds it.
    if (index >= format->entry_ops.get_entry_count(decoder)) {
        error_set(err, format->msg_bad_index);
        return 0;
    }
    return 1;
}

int decoder_entry_time(const DecoderFormat* format, void* decoder, FileTime* time, u32 index) {
    if (!format || !decoder) return 0;
    // U32_ALL stands for the container itself and skips the range check; with 3 entries, indexes 0
    // to 2 pass and 3 gives 0.
    if (index != U32_ALL && index >= format->entry_ops.get_entry_count(decoder)) return 0;
    return decoder_get_entry_time(decoder, time, index);
}

int decoder_get_entry_time(void* decoder, FileTime* time, u32 /*index*/) {
    if (!decoder || !time) return 0;
    const DecoderHead* head = decoder_head(decoder);
    // Without a stored time the caller's value is left untouched, so the result must be checked
    // before it is used.
    if (!head->has_file_time) return 0;
    *time = head->file_time;
    return 1;
}

int decoder_describe_damage(const DecoderFormat* format, Stream* stream, u32 size_low, u32 size_high,
                            ErrorRecord* err, int (*body)(Stream* stream, u64 data_size, ErrorRecord* err)) {
    return decoder_describe_damage(format, stream, u64_from_pair(size_low, size_high), err, body);
}

int decoder_describe_damage(const DecoderFormat* format, Stream* stream, u64 requested, ErrorRecord* err,
                            int (*body)(Stream* stream, u64 data_size, ErrorRecord* err)) {
    u64 position = 0;
    u64 size = 0;
    // These early exits return 0 without setting a message, the same answer as for undamaged data.
    if (!format || !stream || !body || !stream_tell64(stream, &position) || !stream_size64(stream, &size) ||
        position > size)
        return 0;
    const int damaged = body(stream, size_clip(requested, size - position), err);
    // When damage was found, its message stays in err even if the seek fails. A failed seek alone
    // also returns 1, so that the caller reports it.
    if (!stream_seek64(stream, position, STREAM_SEEK_BEGIN) && !damaged) {
        error_set(err, format->msg_recognise_back);
        return 1;
    }
    return damaged;
}

char* decoder_copy_name(void* decoder) {
    if (!decoder) return nullptr;
    return text_duplicate(decoder_head(decoder)->name);
}
