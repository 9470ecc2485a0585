#include "formats/pac.h"

#include <cstddef>
#include <cstdio>

#include "formats/container.h"
#include "base/byte_order.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/path_manager.h"

namespace {

constexpr u32 PAC_NAME_BUFFER_SIZE = PAC_NAME_SIZE + 1;

const u8* pac_record(const PacDecoder* d, u32 i) {
    return d->index + static_cast<size_t>(i) * PAC_RECORD_SIZE;
}
u32 pac_record_size(const u8* record) { return load_u32le(record + PAC_SIZE_OFFSET); }
u32 pac_record_offset(const u8* record) { return load_u32le(record + PAC_OFFSET_OFFSET); }

// Whether the record's name still names a file once it is made a relative path: a name of
// only dots and separators ("..", "a/..", "..\") or one ending in a separator names none, and
// is numbered as an unnamed record is.
bool pac_name_is_usable(const u8* record) {
    char name[PAC_NAME_BUFFER_SIZE];
    mem_move(name, record, PAC_NAME_SIZE);
    name[PAC_NAME_SIZE] = '\0';
    slashes_to_backslashes(name);
    normalize_path(name, name, 0);
    return name[sjis_find_last(name, '\\') + 1] != '\0';
}

void pac_release(PacDecoder* d) {
    heap_free(d->index);
    d->index = nullptr;
    d->index_size = 0;
    d->entry_count = 0;
}

// Keeps the records of non-zero size, in order, and checks the coverage rule: every record
// lies inside the archive at or after the data area, and the sizes add up to the data
// area's length less at most MAX_SPARE_BYTES bytes. Overlap and order are not examined.
bool pac_validate_records(PacDecoder* d, u32 count) {
    const u64 archive = d->head.data_size;
    const u64 data_start = PAC_HEADER_SIZE + static_cast<u64>(PAC_RECORD_SIZE) * count;
    u64 uncovered = archive - data_start;
    u32 kept = 0;
    // Empty records are compacted away in one pass (not one move per removal), so an index
    // of 65535 empty records costs linear time.
    for (u32 i = 0; i < count; ++i) {
        const u8* record = pac_record(d, i);
        const u64 size = pac_record_size(record);
        const u64 offset = pac_record_offset(record);
        if (offset > archive || offset < data_start || size > archive - offset || size > uncovered)
            return false;
        uncovered -= size;
        if (size == 0) continue;
        if (kept != i)
            mem_move(d->index + static_cast<size_t>(kept) * PAC_RECORD_SIZE, record,
                     PAC_RECORD_SIZE);
        ++kept;
    }
    d->entry_count = kept;
    return kept != 0 && uncovered <= MAX_SPARE_BYTES;
}

// Reads the header and the index (in one read each) from the archive's start and validates
// them. The stream stands at start_position on entry; it is put back by the frame.
int pac_load_index(PacDecoder* d, ErrorRecord* err) {
    HeapBlock<u8> header(PAC_HEADER_SIZE);
    if (!header) {
        error_set_out_of_memory(err, MessageId::pac_purpose_header, PAC_HEADER_SIZE);
        return 0;
    }
    Stream* s = d->head.stream;
    const u64 archive = d->head.data_size;
    if (archive < PAC_HEADER_SIZE) return 0;
    if (!stream_read_exact(s, header.get(), PAC_HEADER_SIZE)) {
        error_set(err, MessageId::pac_index_header);
        return 0;
    }
    const u32 count = load_u16le(header.get() + PAC_COUNT_OFFSET);
    if (count == 0) return 0;
    const u32 index_size = PAC_RECORD_SIZE * count;  // at most 40 x 65535: fits 32 bits
    // The index must fit the archive before anything is allocated for it.
    if (archive - PAC_HEADER_SIZE < index_size) return 0;
    d->entry_count = count;
    d->index_size = index_size;
    d->index = static_cast<u8*>(heap_alloc(index_size));
    if (!d->index) {
        error_set_out_of_memory(err, MessageId::pac_purpose_index, index_size);
        return 0;
    }
    if (!stream_read_exact(s, d->index, index_size)) {
        error_set(err, MessageId::pac_index_read);
        return 0;
    }
    return pac_validate_records(d, count) ? 1 : 0;
}

int pac_recognise_body(void* decoder, ErrorRecord* err) {
    return pac_load_index(static_cast<PacDecoder*>(decoder), err);
}
void pac_release_buffers(void* decoder) { pac_release(static_cast<PacDecoder*>(decoder)); }

// pac_describe_damage with the stream at the data's start and archive = its length.
int pac_damage_of(Stream* s, u64 archive, ErrorRecord* err) {
    u8 head[PAC_HEADER_SIZE + PAC_RECORD_SIZE];
    if (archive < sizeof head || !stream_read_exact(s, head, sizeof head)) return 0;
    const u32 count = load_u16le(head + PAC_COUNT_OFFSET);
    const u64 data_start = PAC_HEADER_SIZE + static_cast<u64>(PAC_RECORD_SIZE) * count;
    if (count == 0 || pac_record_offset(head + PAC_HEADER_SIZE) != data_start) return 0;
    if (archive < data_start) {
        error_set(err, MessageId::pac_damage_index, {msg_number(count), msg_number(data_start - PAC_HEADER_SIZE), msg_number(archive - PAC_HEADER_SIZE)});
        return 1;
    }
    HeapBlock<u8> index(static_cast<size_t>(count) * PAC_RECORD_SIZE);
    if (!index) {
        error_set_out_of_memory(err, MessageId::pac_purpose_index, count * PAC_RECORD_SIZE);
        return 1;
    }
    mem_move(index.get(), head + PAC_HEADER_SIZE, PAC_RECORD_SIZE);
    if (!stream_read_exact(s, index.get() + PAC_RECORD_SIZE, (count - 1) * PAC_RECORD_SIZE)) {
        error_set(err, MessageId::pac_index_read);
        return 1;
    }
    u64 covered = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* record = index.get() + static_cast<size_t>(i) * PAC_RECORD_SIZE;
        const u64 size = pac_record_size(record);
        const u64 offset = pac_record_offset(record);
        if (offset < data_start || offset > archive || size > archive - offset) {
            error_set(err, MessageId::pac_damage_entry, {msg_number(i + 1ull), msg_number(offset), msg_number(size), msg_number(data_start), msg_number(archive)});
            return 1;
        }
        covered += size;
    }
    const u64 data_area = archive - data_start;
    if (covered > data_area) {
        error_set(err, MessageId::pac_damage_total, {msg_number(covered), msg_number(data_area)});
        return 1;
    }
    if (covered > 0 && data_area - covered > MAX_SPARE_BYTES) {
        error_set(err, MessageId::pac_damage_gap, {msg_number(data_area - covered)});
        return 1;
    }
    return 0;
}

}  // namespace

int pac_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err) {
    return decoder_describe_damage(&PAC_DECODER_FORMAT, stream, size_low, size_high, err, pac_damage_of);
}

extern const ContainerFormat PAC_CONTAINER = {
    "PAC",
    "pac",
    container_decoder_format(
        CONTAINER_NESTING_MESSAGES(pac), sizeof(PacDecoder), offsetof(PacDecoder, ops), pac_recognise_body,
        pac_release_buffers, {pac_open_entry, pac_get_entry_name, pac_get_entry_count, pac_get_entry_time},
        // The archive's length is a 64-bit value in every comparison: no limit.
        ~u64{0}),
    true,
    pac_damage_of,
    CONTAINER_NESTING_MESSAGES(pac),
};

const DecoderFormat& PAC_DECODER_FORMAT = PAC_CONTAINER.decoder;

int pac_read_index(PacDecoder* decoder, ErrorRecord* err) {
    return decoder_recognise(&PAC_DECODER_FORMAT, decoder, err);
}

PacDecoder* pac_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err) {
    return static_cast<PacDecoder*>(
        decoder_create(&PAC_DECODER_FORMAT, name, stream, size_low, size_high, file_time, err));
}

int pac_decoder_destroy(PacDecoder* decoder, ErrorRecord* err) {
    return decoder_destroy(&PAC_DECODER_FORMAT, decoder, err);
}

u32 pac_raw_count(const PacDecoder* decoder) { return decoder->index_size / PAC_RECORD_SIZE; }

bool pac_read_raw(PacDecoder* decoder, u8 (&header)[PAC_HEADER_SIZE], PacRawRecord* records) {
    Stream* stream = decoder->head.stream;
    if (!stream_seek64(stream, decoder->head.start_position, STREAM_SEEK_BEGIN) ||
        !stream_read_exact(stream, header, PAC_HEADER_SIZE))
        return false;
    // The index is read some records at a time, not in one read per record.
    constexpr u32 CHUNK = 64;
    u8 raw[CHUNK * PAC_RECORD_SIZE];
    const u32 count = pac_raw_count(decoder);
    for (u32 first = 0; first < count; first += CHUNK) {
        const u32 n = count - first < CHUNK ? count - first : CHUNK;
        if (!stream_read_exact(stream, raw, n * PAC_RECORD_SIZE)) return false;
        for (u32 i = 0; i < n; ++i) {
            const u8* record = raw + static_cast<size_t>(i) * PAC_RECORD_SIZE;
            mem_move(records[first + i].name, record, PAC_NAME_SIZE);
            records[first + i].size = pac_record_size(record);
            records[first + i].offset = pac_record_offset(record);
        }
    }
    return true;
}

u32 pac_get_entry_count(void* decoder) {
    const auto* d = static_cast<const PacDecoder*>(decoder);
    return d && d->index ? d->entry_count : 0;
}

int pac_open_entry(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                   u32* size_high, u32 /*reserved*/, ErrorRecord* err) {
    if (!decoder_open_entry_start(&PAC_DECODER_FORMAT, decoder, index, stream, owned_marker,
                                  size_low, size_high, err))
        return 0;
    auto* d = static_cast<PacDecoder*>(decoder);
    const u8* record = pac_record(d, index);
    if (!stream_seek64(d->head.stream, d->head.start_position + pac_record_offset(record),
                       STREAM_SEEK_BEGIN)) {
        error_set(err, MessageId::pac_entry_seek);
        return 0;
    }
    *stream = d->head.stream;
    *size_low = pac_record_size(record);
    return 1;
}

char* pac_get_entry_name(void* decoder, u32 index) {
    auto* d = static_cast<PacDecoder*>(decoder);
    if (!d) return nullptr;
    char* name = nullptr;
    if (index == U32_ALL) {
        name = decoder_copy_name(d);
    } else {
        if (index >= pac_get_entry_count(d)) return nullptr;
        name = static_cast<char*>(heap_alloc(PAC_NAME_BUFFER_SIZE));
        if (!name) return nullptr;
        const u8* record = pac_record(d, index);
        if (record[0] == 0 || !pac_name_is_usable(record)) {
            // Numbered by the position after removal of empty records.
            std::snprintf(name, PAC_NAME_BUFFER_SIZE, "noname%05u", static_cast<unsigned>(index));
        } else {
            mem_move(name, record, PAC_NAME_SIZE);
            name[PAC_NAME_SIZE] = '\0';
        }
    }
    if (name) slashes_to_backslashes(name);
    return name;
}

int pac_get_entry_time(void* decoder, FileTime* time, u32 index) {
    return decoder_entry_time(&PAC_DECODER_FORMAT, decoder, time, index);
}
