/*
 * Builds, sizes, frees and writes trees of PAC archives. A tree is made with pack_archive_create,
 * its records are filled in by the caller, and pac_write_record then writes it front to back. An
 * archive record leads to write_archive, which calls pac_write_record again for each record
 * inside, so nesting is plain recursion over one shared output and one written count. The index
 * goes out before the data it describes, so each record's size must be final before writing
 * starts.
 */
#include "formats/pac_write.h"

#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"

namespace {

// Bytes per read and write, and so also the most that is copied between two looks at
// interrupted().
constexpr u32 COPY_BLOCK = 0x80000;

constexpr PacWriteResult OK{PacWriteFailure::none, nullptr};

// The path is borrowed from the record, so a result must not outlive the plan it came from.
PacWriteResult fail(PacWriteFailure failure, const char* cp932_path = nullptr) {
    return {failure, cp932_path};
}

// Copies size bytes to output, reading them with read(buffer, n) (false when n bytes could
// not be read). cp932_path: the file read, or null for the original.
template <typename Read>
PacWriteResult copy_bytes(Stream* output, PacWriteFiles* files, Read read, u64 size, u64* written,
                          const char* cp932_path) {
    HeapBlock<u8> buffer(COPY_BLOCK);
    if (!buffer) return fail(PacWriteFailure::out_of_memory);
    while (size > 0) {
        if (files->interrupted()) return fail(PacWriteFailure::interrupted);
        // Compared as 64 bits before the cast, so sizes past 32 bits stay right: 0x80001 bytes go
        // as 0x80000, then 1.
        const u32 chunk = size < COPY_BLOCK ? static_cast<u32>(size) : COPY_BLOCK;
        if (!read(buffer.get(), chunk))
            return cp932_path ? fail(PacWriteFailure::read_file, cp932_path)
                              : fail(PacWriteFailure::read_original);
        if (!stream_write_exact(output, buffer.get(), chunk))
            return fail(PacWriteFailure::write_output);
        // Counted only after the block is written; on a failure, written tells how much went out
        // in full blocks.
        size -= chunk;
        *written += chunk;
    }
    return OK;
}

PacWriteResult copy_file(Stream* output, PacWriteFiles* files, const PackRecord& record,
                         u64* written) {
    const PacWriteFiles::Open opened = files->open(record);
    if (opened != PacWriteFiles::Open::opened)
        return fail(opened == PacWriteFiles::Open::failed ? PacWriteFailure::open_file
                                                          : PacWriteFailure::file_changed,
                    record.path);
    const auto read = [files](u8* buffer, u32 n) { return files->read(buffer, n); };
    const PacWriteResult result =
        copy_bytes(output, files, read, record.size, written, record.path);
    // Reached after a failed copy too, since files holds one open file at a time and the next
    // record has to open its own.
    files->close();
    return result;
}

PacWriteResult write_archive(Stream* output, Stream* source, PacWriteFiles* files,
                             const PackArchive& archive, u64* written) {
    u8 header[PAC_HEADER_SIZE];
    pack_archive_header(archive, header);
    if (!stream_write_exact(output, header, PAC_HEADER_SIZE))
        return fail(PacWriteFailure::write_output);
    *written += PAC_HEADER_SIZE;
    const u64 index_size = u64{PAC_RECORD_SIZE} * archive.count;
    HeapBlock<u8> index(static_cast<size_t>(index_size));
    if (!index) return fail(PacWriteFailure::out_of_memory);
    // Offsets count from this archive's own start, not from the output's, so a nested archive
    // needs no adjusting. Two records of 10 and 5 bytes: the data starts at 1022 + 80 = 1102,
    // giving offsets 1102 and 1112.
    u64 offset = PAC_HEADER_SIZE + index_size;
    for (u32 i = 0; i < archive.count; ++i) {
        const PackRecord& record = archive.records[i];
        u8* at = index.get() + static_cast<size_t>(i) * PAC_RECORD_SIZE;
        mem_move(at, record.name, PAC_NAME_SIZE);
        store_u32le(at + PAC_SIZE_OFFSET, static_cast<u32>(record.size));
        store_u32le(at + PAC_OFFSET_OFFSET, static_cast<u32>(offset));
        offset += record.size;
    }
    if (!stream_write_exact(output, index.get(), static_cast<u32>(index_size)))
        return fail(PacWriteFailure::write_output);
    *written += index_size;
    for (u32 i = 0; i < archive.count; ++i) {
        const PacWriteResult result =
            pac_write_record(output, source, files, archive.records[i], written);
        if (result.failure != PacWriteFailure::none) return result;
    }
    return OK;
}

}  // namespace

u64 pack_checksum(u64 sum, const u8* bytes, u64 size) {
    for (u64 i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 0x100000001B3ull;
    return sum;
}

PackRecord pack_record_empty() {
    PackRecord record{};
    record.kind = PackSourceKind::empty;
    return record;
}

// Calls pack_archive_destroy for a nested archive, which clears its records in turn, so one call
// frees a whole subtree. The reset at the end leaves no pointer to freed memory behind.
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
    // One slot is allocated even for a count of 0, so null from here means out of memory and not
    // an empty archive.
    archive->records =
        static_cast<PackRecord*>(heap_alloc(sizeof(PackRecord) * (count ? count : 1)));
    if (!archive->records) {
        heap_free(archive);
        return nullptr;
    }
    archive->count = count;
    // Every pointer must be null before the archive is handed out, because pack_record_clear frees
    // them whatever the kind.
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

// Does not descend into nested archives: their records' size must already be set, so a tree is
// sized from the innermost archive outwards.
u64 pack_archive_size(const PackArchive* archive) {
    u64 size = PAC_HEADER_SIZE + u64{PAC_RECORD_SIZE} * archive->count;
    for (u32 i = 0; i < archive->count; ++i) size += archive->records[i].size;
    return size;
}

void pack_archive_header(const PackArchive& archive, u8 (&header)[PAC_HEADER_SIZE]) {
    mem_move(header, archive.header, PAC_HEADER_SIZE);
    // The count field follows the records held, whatever the kept header bytes say there.
    store_u16le(header + PAC_COUNT_OFFSET, static_cast<u16>(archive.count));
}

PacWriteResult pac_write_record(Stream* output, Stream* source, PacWriteFiles* files,
                                const PackRecord& record, u64* written) {
    switch (record.kind) {
        case PackSourceKind::empty: return OK;
        case PackSourceKind::original: {
            // Sought for each record, as the records may lie in any order in the original.
            if (!stream_seek64(source, record.offset, STREAM_SEEK_BEGIN))
                return fail(PacWriteFailure::read_original);
            const auto read = [source](u8* buffer, u32 n) {
                return stream_read_exact(source, buffer, n);
            };
            return copy_bytes(output, files, read, record.size, written, nullptr);
        }
        case PackSourceKind::bytes:
            if (!stream_write_exact(output, record.bytes, static_cast<u32>(record.size)))
                return fail(PacWriteFailure::write_output);
            *written += record.size;
            return OK;
        case PackSourceKind::file: return copy_file(output, files, record, written);
        case PackSourceKind::archive:
            return write_archive(output, source, files, *record.archive, written);
        // The output must stand exactly where the entry was placed, or the sizes before it did not
        // add up as planned. At 1102 with 10 bytes placed, writing resumes at 1112.
        case PackSourceKind::placed: {
            u64 at = 0;
            if (!stream_tell64(output, &at) || at != record.offset ||
                !stream_seek64(output, record.offset + record.size, STREAM_SEEK_BEGIN))
                return fail(PacWriteFailure::write_output);
            *written += record.size;
            return OK;
        }
    }
    return fail(PacWriteFailure::write_output);
}
