#include "pack/pack_verify.h"

#include "content/content_kind.h"
#include "report/error_record.h"
#include "formats/bgm.h"
#include "formats/bgm_write.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "image/bmp.h"
#include "image/bmp_edit.h"
#include "image/bmp_reencode.h"
#include "image/pixel_convert.h"
#include "image/png_decode.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

constexpr u32 CHUNK = 1u << 16;

i64 g_test_damage = -1;

using Result = PackVerifyResult;

struct StreamOwner {
    Stream* stream = nullptr;
    explicit StreamOwner(Stream* s) : stream(s) {}
    StreamOwner(const StreamOwner&) = delete;
    StreamOwner& operator=(const StreamOwner&) = delete;
    ~StreamOwner() { stream_destroy(stream); }
};

struct ErrorOwner {
    ErrorRecord* err = error_record_create(0);
    ErrorOwner() = default;
    ErrorOwner(const ErrorOwner&) = delete;
    ErrorOwner& operator=(const ErrorOwner&) = delete;
    ~ErrorOwner() { error_record_destroy(err); }
};

// size bytes of a at a_start against b at b_start, a chunk at a time.
Result compare_streams(Stream* a, u64 a_start, Stream* b, u64 b_start, u64 size) {
    HeapBlock<u8> left(CHUNK), right(CHUNK);
    if (!left || !right) return Result::failed;
    for (u64 done = 0; done < size;) {
        const u32 n = size - done < CHUNK ? static_cast<u32>(size - done) : CHUNK;
        if (!stream_seek64(a, a_start + done, STREAM_SEEK_BEGIN) || !stream_read_exact(a, left.get(), n)) return Result::failed;
        if (!stream_seek64(b, b_start + done, STREAM_SEEK_BEGIN) || !stream_read_exact(b, right.get(), n)) return Result::failed;
        if (mem_compare(left.get(), right.get(), n) != 0) return Result::differs;
        done += n;
    }
    return Result::same;
}

// A whole file in memory: one of the folder (read below it, nothing followed), or without a
// folder the file named on the command line. False when it cannot be read.
bool read_whole(const PackFolder& folder, const char* path, HeapBlock<u8>* out, u64* size) {
    PlatFile* file = nullptr;
    PlatError code = 0;
    if (folder.dir) {
        if (plat_file_open_below(folder.dir, path + folder.prefix, &file, &code) != PlatReadOpen::opened) return false;
    } else {
        file = plat_file_open(path, true, false, PlatDisposition::open_existing);
    }
    if (!file) return false;
    bool ok = plat_file_size(file, size) && *size < U32_ALL;
    if (ok) {
        out->reset(static_cast<u8*>(heap_alloc(static_cast<size_t>(*size ? *size : 1))));
        u32 done = 0;
        ok = *out && plat_file_read(file, out->get(), static_cast<u32>(*size), &done) && done == *size;
    }
    plat_file_close(file);
    return ok;
}

// The edited file as a dib_to_32bpp image, read as pack reads it (a PNG or any BMP form).
bool edited_picture(const u8* data, u64 size, BmpFileImage* out) {
    if (png_is_signature(data, size)) return png_decode_to_32bpp(data, size, out);
    BmpEditProblem problem;
    return bmp_edit_read(data, size, out, &problem);
}

// content (what the converter hands on for the entry) against the edited file: the same bytes,
// or, when the converter takes the content for a bitmap, the same pixels.
Result compare_content(u8* content, u32 size, const PackFolder& folder, const char* edited_path, ErrorRecord* err) {
    HeapBlock<u8> edited;
    u64 edited_size = 0;
    if (!read_whole(folder, edited_path, &edited, &edited_size)) return Result::failed;
    // The file itself, taken as it is.
    if (edited_size == size && mem_compare(edited.get(), content, size) == 0) return Result::same;
    StreamOwner stream(memory_stream_create(content, size, 0, STREAM_READ));
    if (!stream.stream) return Result::failed;
    ContentKind kind = ContentKind::data;
    if (!content_classify(stream.stream, size, &kind, err)) return Result::failed;
    if (kind != ContentKind::bitmap) return Result::differs;
    // Each block is let go once the next step has what it needs.
    BmpFileImageHolder decoded, wanted;
    {
        BmpFileImageHolder file;
        int io_error = 0;
        if (!stream_seek64(stream.stream, 0, STREAM_SEEK_BEGIN) || !bmp_load(stream.stream, size, 0, &file.image, &io_error) ||
            !dib_to_32bpp(&decoded.image, bmp_file_dib(file.image.data)))
            return io_error ? Result::failed : Result::differs;
    }
    if (!edited_picture(edited.get(), edited_size, &wanted.image)) return Result::failed;
    edited.reset(nullptr);
    return bmp_32bpp_same_picture(decoded.image, wanted.image) ? Result::same : Result::differs;
}

// The edit a replaced entry's bytes (entry, size bytes, the written ones) carry: decoded as the
// converter decodes them, they show the edited file.
Result verify_edit(u8* entry, u32 size, const PackFolder& folder, const PackRecord& record) {
    if (!record.edited) return Result::same;
    ErrorOwner errors;
    if (!errors.err) return Result::failed;
    switch (record.edit) {
        case PackEdit::content: return compare_content(entry, size, folder, record.edited, errors.err);
        case PackEdit::bgm: {
            StreamOwner stream(memory_stream_create(entry, size, 0, STREAM_READ));
            if (!stream.stream) return Result::failed;
            BgmDecoder* bgm = bgm_decoder_create("", stream.stream, size, 0, nullptr, errors.err);
            if (!bgm) return error_is_set(errors.err) ? Result::failed : Result::differs;
            bgm_decoder_destroy(bgm, errors.err);
            if (size < BGM_WRITE_HEADER_SIZE) return Result::differs;
            return compare_content(entry + BGM_WRITE_HEADER_SIZE, size - BGM_WRITE_HEADER_SIZE, folder, record.edited,
                                   errors.err);
        }
        case PackEdit::pgd: {
            StreamOwner stream(memory_stream_create(entry, size, 0, STREAM_READ));
            if (!stream.stream) return Result::failed;
            PgdDecoder* pgd = pgd_decoder_create("", stream.stream, size, 0, nullptr, errors.err);
            if (!pgd) return error_is_set(errors.err) ? Result::failed : Result::differs;
            u32 image_size = 0;
            u8* image = pgd_image(pgd, &image_size);
            const Result result =
                image ? compare_content(image, image_size, folder, record.edited, errors.err) : Result::differs;
            pgd_decoder_destroy(pgd, errors.err);
            return result;
        }
    }
    return Result::failed;
}

// A replaced entry at start of written: the planned bytes, and the edit they carry (decoded
// from the planned bytes, which are the written ones).
Result verify_bytes(Stream* written, u64 start, const PackFolder& folder, const PackRecord& record) {
    const u32 size = static_cast<u32>(record.size);
    StreamOwner planned(memory_stream_create(record.bytes, size, 0, STREAM_READ));
    if (!planned.stream) return Result::failed;
    const Result bytes = compare_streams(written, start, planned.stream, 0, size);
    return bytes == Result::same ? verify_edit(record.bytes, size, folder, record) : bytes;
}

// A replaced entry that was placed in the output as it was made, so its bytes are no longer
// held: the written bytes give the checksum of those placed, and carry the edit.
Result verify_placed(Stream* written, u64 start, const PackFolder& folder, const PackRecord& record) {
    const u32 size = static_cast<u32>(record.size);
    HeapBlock<u8> entry(size ? size : 1);
    if (!entry) return Result::failed;
    if (!stream_seek64(written, start, STREAM_SEEK_BEGIN) || !stream_read_exact(written, entry.get(), size))
        return Result::failed;
    if (pack_checksum(PACK_CHECKSUM_START, entry.get(), size) != record.checksum) return Result::differs;
    return verify_edit(entry.get(), size, folder, record);
}

class Verifier {
public:
    Verifier(Stream* written, Stream* source, const PackFolder& folder, TextBuffer* entry)
        : written_(written), source_(source), folder_(folder), entry_(entry) {}

    // The record at start of the written file; path: its entry path so far (cp932).
    Result record(u64 start, const PackRecord& record, const char* path) {
        Result result = Result::same;
        switch (record.kind) {
            case PackSourceKind::empty: break;
            case PackSourceKind::original:
                result = compare_streams(written_, start, source_, record.offset, record.size);
                break;
            case PackSourceKind::bytes: result = verify_bytes(written_, start, folder_, record); break;
            case PackSourceKind::placed: result = verify_placed(written_, start, folder_, record); break;
            case PackSourceKind::file: result = compare_file(start, record); break;
            case PackSourceKind::archive: return archive(start, record, path);
        }
        if (result == Result::differs) entry_->append(path);
        return result;
    }

private:
    // An archive: the PAC decoder takes it, its header and index are the planned ones, and
    // each record holds what was planned.
    Result archive(u64 start, const PackRecord& record, const char* path) {
        const PackArchive& planned = *record.archive;
        ErrorOwner errors;
        if (!errors.err) return Result::failed;
        if (!stream_seek64(written_, start, STREAM_SEEK_BEGIN)) return Result::failed;
        PacDecoder* decoder = pac_decoder_create("", written_, u64_low(record.size), u64_high(record.size), nullptr, errors.err);
        if (!decoder) {
            if (error_is_set(errors.err)) return Result::failed;
            entry_->append(path);
            return Result::differs;
        }
        // The header holds the count: one other than the planned count differs there.
        u8 head[PAC_HEADER_SIZE];
        HeapBlock<PacRawRecord> index(static_cast<size_t>(pac_raw_count(decoder)));
        const bool read = index && pac_read_raw(decoder, head, index.get());
        pac_decoder_destroy(decoder, errors.err);
        if (!read) return Result::failed;
        u8 header[PAC_HEADER_SIZE];
        pack_archive_header(planned, header);
        if (mem_compare(head, header, PAC_HEADER_SIZE) != 0) {
            entry_->append(path);
            return Result::differs;
        }
        u64 offset = PAC_HEADER_SIZE + u64{PAC_RECORD_SIZE} * planned.count;
        for (u32 i = 0; i < planned.count; ++i) {
            const PackRecord& entry = planned.records[i];
            const PacRawRecord& raw = index.get()[i];
            char name[PAC_NAME_SIZE + 1];
            mem_move(name, entry.name, PAC_NAME_SIZE);
            name[PAC_NAME_SIZE] = '\0';
            HeapBlock<char> prefix(*path ? text_join(path, "\\") : text_duplicate(""));
            HeapBlock<char> entry_path(prefix ? text_join(prefix.get(), name) : nullptr);
            if (!entry_path) return Result::failed;
            if (mem_compare(raw.name, entry.name, PAC_NAME_SIZE) != 0 || raw.size != entry.size || raw.offset != offset) {
                entry_->append(entry_path.get());
                return Result::differs;
            }
            const Result result = this->record(start + offset, entry, entry_path.get());
            if (result != Result::same) return result;
            offset += entry.size;
        }
        return Result::same;
    }

    // A file of the folder, opened below it as it was packed (no link followed).
    Result compare_file(u64 start, const PackRecord& record) {
        PlatFile* file = nullptr;
        PlatError code = 0;
        if (plat_file_open_below(folder_.dir, record.path + folder_.prefix, &file, &code) != PlatReadOpen::opened)
            return Result::failed;
        HeapBlock<u8> left(CHUNK), right(CHUNK);
        Result result = left && right ? Result::same : Result::failed;
        for (u64 done = 0; result == Result::same && done < record.size;) {
            const u32 n = record.size - done < CHUNK ? static_cast<u32>(record.size - done) : CHUNK;
            u32 got = 0;
            if (!plat_file_read(file, right.get(), n, &got) || got != n ||
                !stream_seek64(written_, start + done, STREAM_SEEK_BEGIN) || !stream_read_exact(written_, left.get(), n))
                result = Result::failed;
            else if (mem_compare(left.get(), right.get(), n) != 0)
                result = Result::differs;
            done += n;
        }
        plat_file_close(file);
        return result;
    }

    Stream* written_;
    Stream* source_;
    const PackFolder& folder_;
    TextBuffer* entry_;
};

}  // namespace

PackVerifyResult pack_verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record,
                             TextBuffer* entry) {
    u64 size = 0;
    if (!stream_size64(written, &size)) return Result::failed;
    if (size != record.size) return Result::differs;
    Verifier verifier(written, source, folder, entry);
    return verifier.record(0, record, "");
}

void pack_verify_set_test_damage(i64 offset) { g_test_damage = offset; }

bool pack_verify_apply_test_damage(Stream* written) {
    if (g_test_damage < 0) return true;
    u8 byte = 0;
    const u64 at = static_cast<u64>(g_test_damage);
    if (!stream_seek64(written, at, STREAM_SEEK_BEGIN) || !stream_read_exact(written, &byte, 1)) return false;
    byte = static_cast<u8>(~byte);
    return stream_seek64(written, at, STREAM_SEEK_BEGIN) && stream_write_exact(written, &byte, 1);
}
