/*
 * Writes a planned tree of archive records to a stream, and builds, measures and frees that tree.
 * pack_write_record picks the source of the bytes by the record's kind; for a nested archive it
 * goes through write_archive, which calls it again for the records inside. Sizes must be final
 * before writing starts, because an archive's index goes out ahead of its records. The first
 * failure leaves its reason in error and ends the whole descent.
 */
#include "cli/pack_plan.h"

#include "cli/messages.h"
#include "cli/terminal_text.h"
#include "cli/text_buffer.h"
#include "io/byte_order.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "platform/console.h"

namespace {

constexpr u32 COPY_BLOCK = 0x80000;

// The reason in error: format (from cli_tr), its %s the path when one is given.
bool fail(TextBuffer* error, const char* format, const char* cp932_path = nullptr) {
    // Earlier text is dropped, so error holds one reason. The constant false lets callers return
    // the call itself.
    error->clear();
    TextBuffer shown;
    if (cp932_path) append_terminal_text(&shown, cp932_path, true);
    cli_format(error, format, {shown.text()});
    return false;
}

// Copies size bytes to output, reading them with read(buffer, n) (false when n bytes could
// not be read). cp932_path: the file read, or null for the original.
template <typename Read>
bool copy_bytes(Stream* output, Read read, u64 size, u64* written, TextBuffer* error, const char* cp932_path) {
    HeapBlock<u8> buffer(COPY_BLOCK);
    if (!buffer) return fail(error, cli_tr("out of memory"));
    // 1200000 bytes go out as two blocks of 524288 and one of 151424. The interrupt is asked for
    // before each block, so a large file can be stopped midway.
    while (size > 0) {
        if (console_interrupt_requested()) return fail(error, cli_tr("interrupted"));
        const u32 chunk = size < COPY_BLOCK ? static_cast<u32>(size) : COPY_BLOCK;
        if (!read(buffer.get(), chunk))
            return cp932_path ? fail(error, cli_tr("cannot read: %s"), cp932_path)
                              : fail(error, cli_tr("cannot read the original"));
        if (!stream_write_exact(output, buffer.get(), chunk)) return fail(error, cli_tr("cannot write the output"));
        size -= chunk;
        *written += chunk;
    }
    return true;
}

// A file of the folder, opened below it without following links.
bool copy_file(Stream* output, const PackFolder& folder, const PackRecord& record, u64* written, TextBuffer* error) {
    PlatFile* file = nullptr;
    PlatError code = 0;
    const PlatReadOpen opened = plat_file_open_below(folder.dir, record.path + folder.prefix, &file, &code);
    if (opened != PlatReadOpen::opened) {
        if (opened == PlatReadOpen::failed) return fail(error, cli_tr("cannot open: %s"), record.path);
        return fail(error, cli_tr("the file changed while packing: %s"), record.path);
    }
    u64 size = 0;
    // The index of the enclosing archive is already written with record.size; a file of another
    // length would shift the records behind it.
    bool ok = plat_file_size(file, &size) && size == record.size;
    if (!ok) fail(error, cli_tr("the file changed while packing: %s"), record.path);
    const auto read = [file](u8* buffer, u32 n) {
        u32 done = 0;
        return plat_file_read(file, buffer, n, &done) && done == n;
    };
    // After a size mismatch nothing is copied and the reason above stands; the file is closed
    // either way.
    ok = ok && copy_bytes(output, read, record.size, written, error, record.path);
    plat_file_close(file);
    return ok;
}

bool write_archive(Stream* output, Stream* source, const PackFolder& folder, const PackArchive& archive, u64* written,
                   TextBuffer* error) {
    u8 header[PAC_HEADER_SIZE];
    mem_move(header, archive.header, PAC_HEADER_SIZE);
    store_u16le(header + PAC_COUNT_OFFSET, static_cast<u16>(archive.count));
    if (!stream_write_exact(output, header, PAC_HEADER_SIZE)) return fail(error, cli_tr("cannot write the output"));
    *written += PAC_HEADER_SIZE;
    const u64 index_size = u64{PAC_RECORD_SIZE} * archive.count;
    HeapBlock<u8> index(static_cast<size_t>(index_size));
    if (!index) return fail(error, cli_tr("out of memory"));
    // Offsets count from this archive's own first byte, also when it lies inside another. Three
    // records of 10, 0 and 5 bytes follow 1022 + 120 bytes, so they get 1142, 1152 and 1152.
    u64 offset = PAC_HEADER_SIZE + index_size;
    for (u32 i = 0; i < archive.count; ++i) {
        const PackRecord& record = archive.records[i];
        u8* at = index.get() + static_cast<size_t>(i) * PAC_RECORD_SIZE;
        mem_move(at, record.name, PAC_NAME_SIZE);
        store_u32le(at + PAC_SIZE_OFFSET, static_cast<u32>(record.size));
        store_u32le(at + PAC_OFFSET_OFFSET, static_cast<u32>(offset));
        offset += record.size;
    }
    if (!stream_write_exact(output, index.get(), static_cast<u32>(index_size))) return fail(error, cli_tr("cannot write the output"));
    *written += index_size;
    for (u32 i = 0; i < archive.count; ++i)
        if (!pack_write_record(output, source, folder, archive.records[i], written, error)) return false;
    return true;
}

}  // namespace

// The running sum goes in and comes out, so data may be summed in consecutive pieces with the same
// result as in one call. The order of the bytes matters, the product wraps at 64 bits, and size 0
// returns sum unchanged.
u64 pack_checksum(u64 sum, const u8* bytes, u64 size) {
    for (u64 i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 0x100000001B3ull;
    return sum;
}

PackRecord pack_record_empty() {
    PackRecord record{};
    record.kind = PackSourceKind::empty;
    return record;
}

// Frees nested archives too, since pack_archive_destroy calls back here for their records.
// Ownership is by plain pointer: of two copies of a record only one may be cleared. The reset
// leaves no stale pointer for a second clear.
void pack_record_clear(PackRecord* record) {
    if (!record) return;
    heap_free(record->bytes);
    heap_free(record->path);
    heap_free(record->edited);
    pack_archive_destroy(record->archive);
    *record = pack_record_empty();
}

PackArchive* pack_archive_create(u32 count) {
    auto* archive = static_cast<PackArchive*>(heap_alloc(sizeof(PackArchive)));
    if (!archive) return nullptr;
    mem_fill(archive, 0, sizeof(PackArchive));
    // A count of 0 still asks for room for one record, so a null result means that memory ran out.
    archive->records = static_cast<PackRecord*>(heap_alloc(sizeof(PackRecord) * (count ? count : 1)));
    if (!archive->records) {
        heap_free(archive);
        return nullptr;
    }
    archive->count = count;
    for (u32 i = 0; i < count; ++i) archive->records[i] = pack_record_empty();
    store_u16le(archive->header + PAC_COUNT_OFFSET, static_cast<u16>(count));
    return archive;
}

void pack_archive_destroy(PackArchive* archive) {
    if (!archive) return;
    for (u32 i = 0; i < archive->count; ++i) pack_record_clear(&archive->records[i]);
    heap_free(archive->records);
    heap_free(archive);
}

// Two records of 100 and 50 bytes give 1022 + 80 + 150 = 1252. The sum does not descend: a nested
// archive counts with the size in its record, which must be set by then.
u64 pack_archive_size(const PackArchive* archive) {
    u64 size = PAC_HEADER_SIZE + u64{PAC_RECORD_SIZE} * archive->count;
    for (u32 i = 0; i < archive->count; ++i) size += archive->records[i].size;
    return size;
}

bool pack_write_record(Stream* output, Stream* source, const PackFolder& folder, const PackRecord& record, u64* written,
                       TextBuffer* error) {
    switch (record.kind) {
        case PackSourceKind::empty: return true;
        case PackSourceKind::original: {
            // Earlier records leave source wherever their copy ended, so each one seeks to its own
            // place.
            if (!stream_seek64(source, record.offset, STREAM_SEEK_BEGIN)) return fail(error, cli_tr("cannot read the original"));
            const auto read = [source](u8* buffer, u32 n) { return stream_read_exact(source, buffer, n); };
            return copy_bytes(output, read, record.size, written, error, nullptr);
        }
        case PackSourceKind::bytes:
            if (!stream_write_exact(output, record.bytes, static_cast<u32>(record.size)))
                return fail(error, cli_tr("cannot write the output"));
            *written += record.size;
            return true;
        case PackSourceKind::file: return copy_file(output, folder, record, written, error);
        case PackSourceKind::archive: return write_archive(output, source, folder, *record.archive, written, error);
        // Nothing is written here: the output must stand exactly at the record's offset, which for
        // this kind is a position in the output, and is moved past its bytes. They still count as
        // written, so the total matches the planned size.
        case PackSourceKind::placed: {
            u64 at = 0;
            if (!stream_tell64(output, &at) || at != record.offset ||
                !stream_seek64(output, record.offset + record.size, STREAM_SEEK_BEGIN))
                return fail(error, cli_tr("cannot write the output"));
            *written += record.size;
            return true;
        }
    }
    return false;
}
