#include "pack/pack.h"

#include <tuple>

#include "content/content_kind.h"
#include "content/file_output.h"
#include "content/ogg_probe.h"
#include "content/wave_probe.h"
#include "core/error_record.h"
#include "formats/bgm.h"
#include "formats/bgm_write.h"
#include "formats/expander.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "formats/pgd_write.h"
#include "image/bmp.h"
#include "image/bmp_edit.h"
#include "image/bmp_reencode.h"
#include "image/pixel_convert.h"
#include "image/png_decode.h"
#include "image/png_rows.h"
#include "image/tga.h"
#include "io/byte_order.h"
#include "io/file_stream.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "io/memory_stream.h"
#include "io/text.h"
#include "io/text_buffer.h"
#include "io/text_table.h"
#include "pack/pack_verify.h"
#include "pack/pack_write.h"
#include "paths/entry_output_name.h"
#include "paths/folder_make.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

namespace {

using M = PackMessage;

constexpr u64 PACK_LIMIT = U32_ALL;  // offsets and sizes of a PAC record are 32-bit
constexpr u32 BGM_HEADER = BGM_WRITE_HEADER_SIZE;

// ---- small holders ----

struct StreamHolder {
    Stream* stream = nullptr;
    StreamHolder() = default;
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    ~StreamHolder() { stream_destroy(stream); }
};

struct Bytes {
    u8* data = nullptr;
    u64 size = 0;
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { heap_free(data); }
    u8* release() {
        u8* p = data;
        data = nullptr;
        return p;
    }
};

struct ErrorHolder {
    ErrorRecord* err = error_record_create(0);
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { error_record_destroy(err); }
};

// Reads an open file whole (below 4 GiB) into memory and closes it. False when it cannot be
// read.
bool read_and_close(PlatFile* file, Bytes* out) {
    u64 size = 0;
    bool ok = plat_file_size(file, &size) && size < PACK_LIMIT;
    if (ok) {
        out->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(size)));
        out->size = size;
        u32 done = 0;
        ok = out->data && plat_file_read(file, out->data, static_cast<u32>(size), &done) && done == size;
    }
    plat_file_close(file);
    return ok;
}

// The same for the file at path. False when it cannot be opened or read.
bool read_file(const char* path, Bytes* out) {
    PlatFile* file = plat_file_open(path, true, false, PlatDisposition::open_existing);
    return file && read_and_close(file, out);
}

// The folder a pack reads (DIR), opened once as the user named it. Every file below it is
// opened through plat_file_open_below: no link inside it is followed and no FIFO, socket or
// device is read, whatever stands there by the time it is opened.
class FolderReader {
public:
    FolderReader() = default;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader() { plat_dir_close(dir_); }

    // folder: the internal path ending with '\'.
    bool open(const char* folder, PlatError* error) {
        dir_ = plat_dir_open(folder, error);
        prefix_ = text_length(folder);
        return dir_ != nullptr;
    }
    // A file whose path starts with the folder's.
    PlatReadOpen open_file(const char* path, PlatFile** file, PlatError* error) const {
        return plat_file_open_below(dir_, path + prefix_, file, error);
    }
    // Reads the whole file (below 4 GiB) into out; *error is 0 after a read that stopped short.
    PlatReadOpen read(const char* path, Bytes* out, PlatError* error) const {
        PlatFile* file = nullptr;
        const PlatReadOpen opened = open_file(path, &file, error);
        if (opened != PlatReadOpen::opened) return opened;
        if (read_and_close(file, out)) return PlatReadOpen::opened;
        *error = plat_last_error();
        return PlatReadOpen::failed;
    }
    PackFolder folder() const { return PackFolder{dir_, prefix_}; }

private:
    PlatDir* dir_ = nullptr;
    size_t prefix_ = 0;
};

// ---- pictures ----

// A number as text, for messages.
struct Number {
    TextBuffer text;
    Number() = default;
    explicit Number(i64 value) { set(value); }
    void set(i64 value) {
        text.clear();
        if (value < 0) text.append_char('-');
        text.append_u64(value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value));
    }
    const char* get() const { return text.text(); }
    PackArg arg() const { return pack_arg_plain(text.text()); }
};

// Why a picture could not be read: the refusal (its %s the file, then the detail when there
// is one), and the detail's message with the values it shows.
struct PictureProblem {
    PackMessage format = M::not_a_picture;
    bool has_detail = false;
    bool detail_is_words = false;  // the detail is words, not the message
    PackText detail;
    Number values[3];
    TextBuffer words;  // a library's own words (English), or a colour mask

    PictureProblem() = default;
    PictureProblem(const PictureProblem&) = delete;
    PictureProblem& operator=(const PictureProblem&) = delete;

    // The refusal for file.
    PackText refusal(const char* file) const {
        if (!has_detail) return pack_text(format, {pack_arg_path(file)});
        return pack_text(format, {pack_arg_path(file), detail_is_words ? pack_arg_plain(words.text())
                                                                       : pack_arg_message(&detail)});
    }
};

// What is wrong with a BMP an editor saved: which field holds which value.
void describe_bmp_problem(const BmpEditProblem& problem, PictureProblem* why) {
    PackMessage format = M::out_of_memory;
    switch (problem.fault) {
        case BmpEditFault::truncated: format = M::bmp_truncated; break;
        case BmpEditFault::signature: format = M::bmp_signature; break;
        case BmpEditFault::header_size: format = M::bmp_header_size; break;
        case BmpEditFault::width: format = M::bmp_width; break;
        case BmpEditFault::height: format = M::bmp_height; break;
        case BmpEditFault::planes: format = M::bmp_planes; break;
        case BmpEditFault::bit_count: format = M::bmp_bit_count; break;
        case BmpEditFault::compression: format = M::bmp_compression; break;
        case BmpEditFault::mask: format = M::bmp_mask; break;
        case BmpEditFault::pixel_data: format = M::bmp_pixel_data; break;
        case BmpEditFault::run_length: format = M::bmp_run_length; break;
        case BmpEditFault::run_length_data: format = M::bmp_run_length_data; break;
        case BmpEditFault::too_large: format = M::bmp_too_large; break;
        case BmpEditFault::none:
        case BmpEditFault::out_of_memory: format = M::out_of_memory; break;
    }
    why->values[0].set(problem.value);
    why->values[1].set(static_cast<i64>(problem.limit));
    why->words.clear();
    if (problem.fault == BmpEditFault::mask) {
        why->words.append("0x");
        for (int i = 7; i >= 0; --i) why->words.append_char("0123456789ABCDEF"[(problem.value >> (4 * i)) & 15]);
    }
    why->has_detail = true;
    why->detail = pack_text(format, {problem.fault == BmpEditFault::mask ? pack_arg_plain(why->words.text())
                                                                         : why->values[0].arg(),
                                     why->values[1].arg()});
}

// A picture file of the folder as a dib_to_32bpp image: a BMP (any header an editor writes)
// or a PNG. When it cannot be read, *why (when given) says why.
bool load_picture(const Bytes& file, BmpFileImage* out, PictureProblem* why = nullptr) {
    *out = BmpFileImage{};
    PictureProblem ignored;
    if (!why) why = &ignored;
    why->has_detail = false;
    why->detail_is_words = false;
    if (png_is_signature(file.data, file.size)) {
        PngDecodeProblem problem;
        if (png_decode_to_32bpp(file.data, file.size, out, &problem)) return true;
        why->format = M::bad_png;
        why->has_detail = true;
        if (problem.claims_too_much) {
            why->values[0].set(problem.width);
            why->values[1].set(problem.height);
            why->values[2].set(static_cast<i64>(file.size));
            why->detail = pack_text(M::png_claims_too_much,
                                    {why->values[0].arg(), why->values[1].arg(), why->values[2].arg()});
        } else {
            // libpng's own words, in English.
            why->words.clear();
            why->words.append(problem.message[0] ? problem.message : "damaged");
            why->detail_is_words = true;
        }
        return false;
    }
    if (file.size < 2 || load_u16le(file.data) != BMP_SIGNATURE) {
        why->format = M::not_a_picture;
        return false;
    }
    BmpEditProblem problem;
    if (bmp_edit_read(file.data, file.size, out, &problem)) return true;
    why->format = M::bad_bmp;
    describe_bmp_problem(problem, why);
    return false;
}

// The BMP file at the stream's position (len bytes).
bool load_original_file(Stream* stream, u64 len, BmpFileImage* file) {
    u64 position = 0;
    int io_error = 0;
    if (!stream_tell64(stream, &position)) return false;
    const bool loaded = bmp_load(stream, u64_low(len), u64_high(len), file, &io_error);
    stream_seek64(stream, position, STREAM_SEEK_BEGIN);
    return loaded;
}

// The rows of a picture, top first, as the 32-bit rows of dib_to_32bpp: a BMP in memory
// (run-length data expanded into a canvas that comes zeroed from the system, so the rows it
// leaves out cost nothing) or a PNG read row by row.
class PictureRows {
public:
    // not_so: to be decoded whole (an interlaced PNG, a BMP of another header); failed: no
    // readable PNG, or out of memory.
    enum class Opened { ready, not_so, failed };

    PictureRows() = default;
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;
    ~PictureRows() { png_rows_close(png_); }

    // data: a BMP or PNG file that stays in place while the rows are read.
    Opened open(const u8* data, u64 size) {
        if (png_is_signature(data, size)) {
            bool interlaced = false;
            png_ = png_rows_open(data, size, &width, &height, &interlaced);
            return png_ ? Opened::ready : (interlaced ? Opened::not_so : Opened::failed);
        }
        // The converter's own BMPs; any other header is left to the edit reader.
        u64 bmp_size = 0;
        int error = 0;
        if (!bmp_check_memory(data, size, &bmp_size, &error) ||
            load_u32le(data + BMP_FILE_HEADER_SIZE + BI_SIZE) != BMP_INFO_HEADER_SIZE)
            return Opened::not_so;
        DibImage dib = bmp_file_dib(data);
        if (!dib_expand_rle(&expanded_.image, dib)) return Opened::failed;
        if (expanded_.image.data) dib = bmp_file_dib(expanded_.image.data);
        if (!dib_row_converter_init(&converter_, dib.header, dib.pixels)) return Opened::failed;
        dib_dimensions(dib.header, &width, &height);
        return Opened::ready;
    }
    bool next(u8* row) {
        if (png_) return png_rows_next(png_, row);
        dib_convert_row(&converter_, dib_stored_row(&converter_, row_++), row);
        return true;
    }

    u32 width = 0;
    u32 height = 0;

private:
    PngRows* png_ = nullptr;
    BmpFileImageHolder expanded_;
    DibRowConverter converter_;
    u32 row_ = 0;
};

// Whether a picture's alpha is real: not the same 0x00 or 0xFF everywhere (dib_has_alpha).
struct AlphaSeen {
    bool any = false;
    u8 first = 0;
    bool real = false;
    void see(u8 alpha) {
        if (!any) {
            any = true;
            first = alpha;
            real = alpha != 0x00 && alpha != 0xFF;
        } else if (alpha != first) {
            real = true;
        }
    }
};

// 1 when an edited file (BMP or PNG) shows the same picture as the original BMP file (a
// game entry, or a picture already decoded), as bmp_32bpp_same_picture decides, 0 when not,
// -1 when the file cannot be read (*why says why) or memory ran out. Row by row, so that a
// picture that did not change is never held whole, whatever size its header states: only
// what is compared is decoded. An edited BMP with a longer header than the converter writes,
// or an interlaced PNG, is decoded whole instead.
int same_picture(const BmpFileImage& original, const Bytes& file, PictureProblem* why) {
    why->format = M::not_a_picture;
    why->has_detail = false;
    PictureRows a, b;
    const PictureRows::Opened opened_a = a.open(original.data, original.length);
    const PictureRows::Opened opened_b = opened_a == PictureRows::Opened::ready ? b.open(file.data, file.size)
                                                                                : PictureRows::Opened::not_so;
    if (opened_a == PictureRows::Opened::failed) return -1;
    if (opened_b != PictureRows::Opened::ready) {
        BmpFileImageHolder edited, picture;
        if (!load_picture(file, &edited.image, why)) return -1;
        if (!dib_to_32bpp(&picture.image, bmp_file_dib(original.data))) return -1;
        return bmp_32bpp_same_picture(edited.image, picture.image) ? 1 : 0;
    }
    if (a.width != b.width || a.height != b.height) return 0;
    const size_t stride = static_cast<size_t>(a.width) * 4;
    HeapBlock<u8> row_a(stride), row_b(stride);
    if (!row_a || !row_b) return -1;
    bool same_colours = true;
    AlphaSeen alpha_a, alpha_b;
    for (u32 y = 0; y < a.height; ++y) {
        if (!a.next(row_a.get())) return -1;
        if (!b.next(row_b.get())) {
            // A damaged PNG: its reader says what is wrong.
            BmpFileImageHolder edited;
            load_picture(file, &edited.image, why);
            return -1;
        }
        for (size_t x = 0; x < stride; x += 4) {
            if (load_u32le(row_a.get() + x) << 8 != load_u32le(row_b.get() + x) << 8) return 0;
            alpha_a.see(row_a[x + 3]);
            alpha_b.see(row_b[x + 3]);
            if (row_a[x + 3] != row_b[x + 3]) same_colours = false;
        }
    }
    return same_colours || !(alpha_a.real || alpha_b.real) ? 1 : 0;
}

// Top-down blue, green, red, alpha bytes of a dib_to_32bpp image.
u8* top_down_pixels(const BmpFileImage& picture, u32* width, u32* height) {
    dib_dimensions(picture.data + BMP_FILE_HEADER_SIZE, width, height);
    const u64 stride = u64{*width} * 4;
    u8* out = static_cast<u8*>(heap_alloc(static_cast<size_t>(stride * *height)));
    if (!out) return nullptr;
    const u8* rows = picture.data + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    for (u32 y = 0; y < *height; ++y) mem_move(out + y * stride, rows + (*height - 1 - y) * stride, stride);
    return out;
}

// ---- the outcome of one command ----

// The stream the archive is written to, and read back from to check it: the output's
// temporary, or with --dry-run nothing (only the position moves). The first failed write
// keeps the system's reason.
struct OutputStream {
    Stream stream{};
    PlatFile* file = nullptr;
    u64 position = 0;  // with --dry-run
    PlatError error = 0;
    bool failed = false;

    static OutputStream* of(Stream* self) { return static_cast<OutputStream*>(self->state); }
    void fail() {
        if (!failed) error = plat_last_error();
        failed = true;
    }

    OutputStream() {
        stream.state = this;
        stream.write = [](Stream* self, const void* buffer, u32 n) -> u32 {
            OutputStream* out = of(self);
            u32 done = n;
            if (out->file && !plat_file_write(out->file, buffer, n, &done)) {
                out->fail();
                return 0;
            }
            if (!out->file) out->position += done;
            return done;
        };
        stream.read = [](Stream* self, void* buffer, u32 n) -> u32 {
            u32 done = 0;
            return of(self)->file && plat_file_read(of(self)->file, buffer, n, &done) ? done : 0;
        };
        stream.tell = [](Stream* self, u32* low, u32* high) -> int {
            OutputStream* out = of(self);
            u64 at = out->position;
            if (out->file && !plat_file_seek(out->file, 0, STREAM_SEEK_CURRENT, &at)) return 0;
            *low = u64_low(at);
            *high = u64_high(at);
            return 1;
        };
        stream.seek = [](Stream* self, u32 low, u32 high, int origin) -> int {
            OutputStream* out = of(self);
            const u64 distance = u64_from_pair(low, high);
            if (!out->file) {
                if (origin != STREAM_SEEK_BEGIN) return 0;
                out->position = distance;
                return 1;
            }
            if (plat_file_seek(out->file, static_cast<i64>(distance), origin, nullptr)) return 1;
            out->fail();
            return 0;
        };
        stream.size = [](Stream* self, u32* low, u32* high) -> int {
            u64 size = 0;
            if (!of(self)->file || !plat_file_size(of(self)->file, &size)) return 0;
            *low = u64_low(size);
            *high = u64_high(size);
            return 1;
        };
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
};

constexpr PackArg NO_ARG = {PackArgKind::plain, nullptr, nullptr};

class PackRun {
public:
    PackRun(const PackRequest& request, const PackSlots& slots) : request_(request), slots_(slots) {}
    ~PackRun() {
        plat_output_discard(output_);
        plat_dir_close(output_dir_);
    }
    PackRun(const PackRun&) = delete;
    PackRun& operator=(const PackRun&) = delete;

    const PackRequest& request() const { return request_; }

    // Whether an allocation has failed since the pack began. The layers below report most
    // failures as a plain false, so a file that "cannot be read" may only have met the lack
    // of memory: the refusal then says so.
    bool memory_ran_out() const { return heap_failure_count() != failures_at_start_; }

    // A refusal: nothing is written; exit status 1. file: the file it concerns, for the event.
    bool refuse(const PackText& text, const char* file = nullptr) {
        if (memory_ran_out()) return report(pack_text(M::out_of_memory), file);
        return report(text, file);
    }
    bool refuse(PackMessage id) { return refuse(pack_text(id)); }
    // id's first %s is the file, a second one the detail.
    bool refuse_file(const char* path, PackMessage id, PackArg detail = NO_ARG) {
        return refuse_file(path, pack_text(id, {pack_arg_path(path), detail}));
    }
    // text: a refusal about the file at path.
    bool refuse_file(const char* path, const PackText& text) {
        if (memory_ran_out()) return report(pack_text(M::file_out_of_memory, {pack_arg_path(path)}), path);
        return report(text, path);
    }
    // The same with the system's reason for code after the message.
    bool refuse_file_because(const char* path, PackMessage id, PlatError code) {
        return refuse(pack_text(id, {pack_arg_path(path)}, code), path);
    }
    // The output folder could not be made.
    bool refuse_folder(const FolderMakeProblem& problem) {
        switch (problem.fault) {
            case FolderMakeFault::none:
            case FolderMakeFault::out_of_memory: break;
            case FolderMakeFault::not_a_folder:
                return refuse(pack_text(M::folder_not_a_folder, {pack_arg_quoted(problem.path)}), problem.path);
            case FolderMakeFault::cannot_create:
                return refuse(pack_text(M::cannot_create_folder, {pack_arg_quoted(problem.path)}, problem.code),
                              problem.path);
        }
        return refuse(M::out_of_memory);
    }
    // False, after the line that says so, once the abort was requested: the run stops at the
    // next entry. Waits here while the pack is paused.
    bool go_on() {
        if (slots_.wait_if_paused) slots_.wait_if_paused(slots_.user);
        if (abort_requested()) report(pack_text(M::interrupted_plain), nullptr);
        return !refused_;
    }
    bool abort_requested() const { return slots_.is_abort_requested && slots_.is_abort_requested(slots_.user) != 0; }
    bool interrupted() const { return interrupted_; }
    // A warning that cannot be given whole is a refusal: the user would miss what it says.
    // After a refusal nothing more is said. id's first %s is the file, the others the details.
    void warn_file(const char* path, PackMessage id, PackArg detail = NO_ARG, PackArg more = NO_ARG) {
        warn(pack_text(id, {pack_arg_path(path), detail, more}), path);
    }
    // A line of information (a warning: it goes where warnings go). False, refused, when it
    // could not be given whole.
    bool warn(const PackText& text, const char* file) {
        if (refused_) return false;
        if (memory_ran_out() || !emit(PackEventKind::warning, nullptr, file, text)) return refuse(M::out_of_memory);
        return true;
    }
    // What became of an entry: id's %s are the entry's path through the archives and the file
    // it comes from.
    void show(PackEventKind kind, PackMessage id, const char* entry, const char* file) {
        if (refused_) return;
        // A kept entry's line is one a front end may leave out: only a line that fails to be
        // shown says that memory ran out.
        const bool kept = kind == PackEventKind::same || kind == PackEventKind::kept;
        if (!kept && memory_ran_out()) {
            refuse(M::out_of_memory);
            return;
        }
        const PackText text = entry ? pack_text(id, {pack_arg_path(entry), pack_arg_path(file)})
                                    : pack_text(id, {pack_arg_path(file)});
        if (!emit(kind, entry, file, text)) refuse(M::out_of_memory);
    }
    bool refused() const { return refused_; }

    // Progress of the plan: entries found (nested archives add theirs) and planned.
    void add_entries(u64 n) {
        entry_total_ += n;
        progress(PackPhase::planning, entries_done_, entry_total_);
    }
    void entry_done() { progress(PackPhase::planning, ++entries_done_, entry_total_); }
    void progress(PackPhase phase, u64 done, u64 total) {
        if (slots_.on_progress) slots_.on_progress(slots_.user, phase, done, total);
    }

    // Puts a built archive into *out (kind, archive, size); a refusal, the archive freed, when
    // it would not fit a record's 32-bit offsets. id: the refusal, its %s the file.
    bool take_archive(PackArchive* archive, const char* cp932_file, PackMessage id, PackRecord* out) {
        const u64 size = pack_archive_size(archive);
        if (size > PACK_LIMIT) {
            pack_archive_destroy(archive);
            return refuse_file(cp932_file, id);
        }
        out->kind = PackSourceKind::archive;
        out->archive = archive;
        out->size = size;
        return true;
    }

    u32 kept = 0;
    u32 replaced = 0;
    u32 added = 0;

    // Makes the output's file, which the archive is written to as it is built and which
    // gets its name only once complete, by a call that fails when the name exists: nothing
    // is ever overwritten, and a failure or an abort leaves nothing behind. With
    // request.output_path a name that exists already is refused at once; with
    // request.output_folder the file goes below it under name or, when that is taken, the
    // next of its candidates. With dry_run nothing is made.
    bool open_output(const char* name) {
        if (!request_.output_folder) return open_output_path(request_.output_path);
        const char* folder = request_.output_folder;
        below_folder_ = true;
        name_ = name;
        if (request_.dry_run) {
            u32 attributes = PLAT_ATTR_MISSING;
            if (!plat_path_lookup(folder, &attributes)) return refuse(M::out_of_memory);
            // A folder that is not there yet would be made: its first candidate is free.
            if (attributes == PLAT_ATTR_MISSING) return candidate(0);
        } else {
            FolderMakeProblem problem;
            const bool made = folder_make(folder, &problem);
            if (!made) refuse_folder(problem);
            folder_make_problem_clear(&problem);
            if (!made) return false;
        }
        PlatError code = 0;
        output_dir_ = plat_dir_open(folder, &code);
        if (!output_dir_) return refuse_file_because(folder, M::cannot_open_output_folder, code);
        for (attempt_ = 0; attempt_ < NAME_ATTEMPTS; ++attempt_) {
            if (!candidate(attempt_)) return false;
            const PlatTake take = plat_dir_probe_name(output_dir_, output_name_, &code);
            if (take == PlatTake::taken) continue;
            if (take != PlatTake::done) return refuse_file_because(output_path_, M::cannot_create_output, code);
            if (request_.dry_run) return true;
            if (plat_output_create(output_dir_, &output_, &code) != PlatTake::done)
                return refuse_file_because(output_path_, M::cannot_create_output, code);
            output_stream_.file = plat_output_file(output_);
            return true;
        }
        return refuse_file(output_path_, M::no_free_name);
    }
    const char* output_path() const { return output_path_; }
    // The output's path for the result (heap text, null when none was chosen); the run names
    // nothing after this.
    char* release_output_path() {
        output_path_ = nullptr;
        return candidate_path_.length() > 0 ? candidate_path_.release() : nullptr;
    }

    // Writes size bytes at position at of the output: an entry that is ready before the
    // archive around it is.
    bool place(u64 at, const u8* bytes, u64 size) {
        if (refused_) return false;
        if (!stream_seek64(&output_stream_.stream, at, STREAM_SEEK_BEGIN) ||
            !stream_write_exact(&output_stream_.stream, bytes, static_cast<u32>(size)))
            return write_failed();
        return true;
    }

    // Writes the rest of the planned record to the output and publishes it (with dry_run
    // only says how large it would be), after the summary event. Nothing is published after
    // a refusal, nor once an allocation has failed or the abort was requested.
    int finish(Stream* source, const PackFolder& folder, const PackRecord& record) {
        size_ = record.size;
        const Number size(static_cast<i64>(record.size)), kept_count(kept), replaced_count(replaced),
            added_count(added);
        const PackText summary = pack_text(request_.dry_run ? M::would_write : M::wrote,
                                           {size.arg(), pack_arg_path(output_path_), kept_count.arg(),
                                            replaced_count.arg(), added_count.arg()});
        // Also a failure that a layer below took in its stride (a text left short) ends it.
        if (memory_ran_out() || !emit(PackEventKind::summary, nullptr, nullptr, summary)) refuse(M::out_of_memory);
        if (!go_on()) return status();
        if (request_.dry_run) return PACK_EXIT_OK;
        u64 written = 0;
        progress(PackPhase::writing, 0, record.size);
        const PacWriteResult result =
            stream_seek64(&output_stream_.stream, 0, STREAM_SEEK_BEGIN)
                ? pack_write_record(&output_stream_.stream, source, folder, record, &written, stop_writing, this)
                : PacWriteResult{PacWriteFailure::write_output, nullptr};
        if (result.failure != PacWriteFailure::none) {
            if (output_stream_.failed) write_failed();
            refuse(write_failure(result));
            return status();
        }
        progress(PackPhase::writing, written, record.size);
        if (written != record.size || !pack_verify_apply_test_damage(&output_stream_.stream)) {
            refuse_file(output_path_, M::cannot_write_output);
            return status();
        }
        if (!request_.no_verify) {
            progress(PackPhase::verifying, 0, record.size);
            if (!verify(&output_stream_.stream, source, folder, record)) return status();
            progress(PackPhase::verifying, record.size, record.size);
        }
        if (!go_on()) return status();
        for (;;) {
            PlatError code = 0;
            const PlatTake take = plat_output_publish(output_, output_dir_, output_name_, nullptr, &code);
            if (take == PlatTake::done) break;
            // Someone else took the name meanwhile: below a folder the next candidate is
            // tried, else (or when the system refused it) the file is discarded.
            if (take == PlatTake::taken && below_folder_ && attempt_ + 1 < NAME_ATTEMPTS) {
                if (!candidate(++attempt_)) return status();
                continue;
            }
            if (take == PlatTake::taken)
                refuse_exists();
            else
                refuse_file_because(output_path_, M::cannot_write_output, code);
            return status();
        }
        output_ = nullptr;
        written_ = true;
        return PACK_EXIT_OK;
    }

    // The exit status after a refusal: PACK_EXIT_INTERRUPTED when it was the abort.
    int status() const { return interrupted_ ? PACK_EXIT_INTERRUPTED : PACK_EXIT_REFUSED; }
    bool written() const { return written_; }
    u64 size() const { return size_; }

private:
    // The first refusal's message; later ones follow from it and are not shown. Once the
    // abort was requested every refusal is that one line.
    bool report(const PackText& text, const char* file) {
        if (!refused_) {
            if (abort_requested()) {
                interrupted_ = true;
                emit(PackEventKind::refusal, nullptr, nullptr, pack_text(M::interrupted, {pack_arg_path(output_path_)}));
            } else {
                emit(PackEventKind::refusal, nullptr, file, text);
            }
        }
        refused_ = true;
        // Nothing is kept of a refused run, also not while the refusal is being reported.
        plat_output_discard(output_);
        output_ = nullptr;
        output_stream_.file = nullptr;
        return false;
    }

    bool emit(PackEventKind kind, const char* entry, const char* file, const PackText& text) {
        if (!slots_.on_event) return true;
        const PackEvent event{kind, entry, file, text};
        return slots_.on_event(slots_.user, event);
    }

    static bool stop_writing(void* user) {
        auto* run = static_cast<PackRun*>(user);
        if (run->slots_.wait_if_paused) run->slots_.wait_if_paused(run->slots_.user);
        return run->abort_requested();
    }

    // The file given by output_path: its folder is made when missing.
    bool open_output_path(const char* path) {
        // The result names it: a copy made now, so that no allocation follows the publication.
        candidate_path_.append(path);
        if (candidate_path_.failed()) return refuse(M::out_of_memory);
        output_path_ = candidate_path_.text();
        if (request_.dry_run) return true;
        const i32 slash = sjis_find_last(path, '\\');
        HeapBlock<char> folder(text_duplicate_prefix(path, slash > 0 ? static_cast<size_t>(slash) : 1));
        if (!folder) return refuse(M::out_of_memory);
        FolderMakeProblem problem;
        const bool made = folder_make(folder.get(), &problem);
        if (!made) refuse_folder(problem);
        folder_make_problem_clear(&problem);
        if (!made) return false;
        PlatError code = 0;
        output_dir_ = plat_dir_open(folder.get(), &code);
        if (!output_dir_) return refuse_file_because(folder.get(), M::cannot_open_output_folder, code);
        output_name_ = output_path_ + slash + 1;
        PlatTake take = plat_dir_probe_name(output_dir_, output_name_, &code);
        if (take == PlatTake::done) take = plat_output_create(output_dir_, &output_, &code);
        if (take == PlatTake::taken) return refuse_exists();
        if (take != PlatTake::done) return refuse_file_because(path, M::cannot_create_output, code);
        output_stream_.file = plat_output_file(output_);
        return true;
    }

    // The output folder's candidate for name_ with that many leading underscores becomes the
    // output's name and path.
    bool candidate(u32 underscores) {
        HeapBlock<char> name(entry_output_name("", name_, underscores, nullptr));
        if (!name) return refuse(M::out_of_memory);
        candidate_path_.clear();
        candidate_path_.append(request_.output_folder);
        if (path_root_length(request_.output_folder) != text_length(request_.output_folder))
            candidate_path_.append_char('\\');
        const size_t folder_length = candidate_path_.length();
        candidate_path_.append(name.get());
        if (candidate_path_.failed()) return refuse(M::out_of_memory);
        output_path_ = candidate_path_.text();
        output_name_ = output_path_ + folder_length;
        return true;
    }

    bool refuse_exists() { return refuse_file(output_path_, M::output_exists); }

    bool write_failed() { return refuse_file_because(output_path_, M::cannot_write_output, output_stream_.error); }

    PackText write_failure(const PacWriteResult& result) const {
        const PackArg path = pack_arg_path(result.path);
        switch (result.failure) {
            case PacWriteFailure::none: break;
            case PacWriteFailure::out_of_memory: return pack_text(M::out_of_memory);
            case PacWriteFailure::interrupted: return pack_text(M::interrupted_plain);
            case PacWriteFailure::read_original: return pack_text(M::cannot_read_original);
            case PacWriteFailure::read_file: return pack_text(M::cannot_read_file, {path});
            case PacWriteFailure::open_file: return pack_text(M::cannot_open_file, {path});
            case PacWriteFailure::file_changed: return pack_text(M::file_changed, {path});
            case PacWriteFailure::write_output: break;
        }
        return pack_text(M::cannot_write_output_plain);
    }

    // Reads the temporary back (pack_verify); a difference or a failed read is the reason the
    // output is not published.
    bool verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record) {
        TextBuffer entry;
        const PackVerifyResult result = pack_verify(written, source, folder, record, &entry);
        if (result == PackVerifyResult::same) return true;
        const PackArg path = pack_arg_path(output_path_);
        if (result == PackVerifyResult::failed || memory_ran_out())
            return refuse(pack_text(memory_ran_out() ? M::verify_out_of_memory : M::verify_cannot_read, {path}));
        if (entry.length() == 0) return refuse(pack_text(M::verify_differs, {path}));
        return refuse(pack_text(M::verify_entry_differs, {path, pack_arg_path(entry.text())}));
    }

    const PackRequest& request_;
    const PackSlots& slots_;
    const u64 failures_at_start_ = heap_failure_count();
    bool refused_ = false;
    bool interrupted_ = false;
    bool written_ = false;
    u64 size_ = 0;
    u64 entry_total_ = 0;
    u64 entries_done_ = 0;
    const char* output_path_ = nullptr;
    const char* output_name_ = nullptr;  // its last component
    bool below_folder_ = false;          // request.output_folder: output_path_ is a candidate
    const char* name_ = nullptr;         // the name whose candidates are tried
    u32 attempt_ = 0;
    TextBuffer candidate_path_;
    PlatDir* output_dir_ = nullptr;
    PlatOutput* output_ = nullptr;
    OutputStream output_stream_;
};

// ---- rebuilding an archive from its converted folder ----

// The one line for a link, FIFO, socket or device found in the folder, which is not read.
// False after a refusal.
bool warn_left_out(PackRun* run, const char* path, const PlatFindData& data) {
    run->warn_file(path, data.is_link ? M::left_out_link : M::left_out_special);
    return !run->refused();
}

class Rebuilder {
public:
    Rebuilder(PackRun* run, Stream* source, const char* folder, const FolderReader* reader, ErrorRecord* err)
        : run_(run), source_(source), folder_(folder), reader_(reader), err_(err) {}
    ~Rebuilder() {
        path_manager_destroy(&paths_);
    }

    bool init() { return path_manager_init(&paths_) != 0; }

    // The original (size bytes, named name) as a record: a PAC archive, or with
    // request.lone_pgd_bgm also a lone PGD or BGM, which is planned as the one entry it is.
    bool plan_top(u64 size, const char* name, PackRecord* out) {
        if (!run_->request().lone_pgd_bgm) return plan_archive(0, size, name, 1, 0, out);
        PgdDecoder* pgd = nullptr;
        const Container container = identify(name, 0, size, true, &pgd);
        if (pgd) pgd_decoder_destroy(pgd, err_);
        switch (container) {
            case Container::failed: return false;
            case Container::pac: return plan_archive(0, size, name, 1, 0, out);
            case Container::bgm:
            case Container::pgd: break;
            case Container::none:
                if (stream_seek64(source_, 0, STREAM_SEEK_BEGIN) && pac_describe_damage(source_, u64_low(size), u64_high(size), err_))
                    return run_->refuse_file(name, M::damaged, pack_arg_core(error_message(err_)));
                return run_->refuse_file(name, M::not_a_game_file);
        }
        lone_ = true;
        *out = pack_record_empty();
        at_ = 0;
        run_->add_entries(1);
        // No archive can be nested in it: the deepest level tries none.
        if (!plan_entry(name, 0, size, CONTAINER_MAX_DEPTH, out)) return false;
        run_->entry_done();
        return true;
    }
    // Whether the original is a lone PGD or BGM.
    bool lone() const { return lone_; }
    // A lone PGD or BGM: the folder (where its conversion wrote its one file, among others)
    // must hold that file.
    bool check_lone_file(const char* original_name, const char* shown_folder) {
        if (matched_ > 0) return true;
        return run_->refuse(pack_text(M::no_file_for_lone, {pack_arg_path(shown_folder), pack_arg_path(original_name)}),
                            shown_folder);
    }

    // The archive at [start, start + size) of the source as a record: the original bytes
    // when nothing in it changed, else a rebuilt archive, whose replaced entries are placed
    // in the output as they are made. at: where the archive goes in the output when rebuilt.
    bool plan_archive(u64 start, u64 size, const char* name, u32 depth, u64 at, PackRecord* out) {
        *out = pack_record_empty();
        out->kind = PackSourceKind::original;
        out->offset = start;
        out->size = size;

        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN)) return read_failed(name);
        PacDecoder* decoder = pac_decoder_create(name, source_, u64_low(size), u64_high(size), nullptr, err_);
        if (!decoder) {
            if (error_is_set(err_)) return read_failed(name);
            if (pac_describe_damage(source_, u64_low(size), u64_high(size), err_))
                return run_->refuse_file(name, M::damaged, pack_arg_core(error_message(err_)));
            return run_->refuse_file(name, depth == 1 ? M::not_a_pac_top : M::not_a_pac);
        }
        // The records as they stand, empty ones included: the decoder has removed those.
        u8 header[PAC_HEADER_SIZE];
        const u32 count = pac_raw_count(decoder);
        HeapBlock<PacRawRecord> index(static_cast<size_t>(count));
        if (!index || !pac_read_raw(decoder, header, index.get())) {
            pac_decoder_destroy(decoder, err_);
            return index ? read_failed(name) : run_->refuse(M::out_of_memory);
        }

        PackArchive* archive = pack_archive_create(count);
        if (!archive) {
            pac_decoder_destroy(decoder, err_);
            return run_->refuse(M::out_of_memory);
        }
        mem_move(archive->header, header, PAC_HEADER_SIZE);
        u32 entries = 0;
        for (u32 i = 0; i < count; ++i)
            if (index.get()[i].size != 0) ++entries;
        run_->add_entries(entries);
        bool ok = true;
        bool changed = false;
        u32 entry = 0;
        u64 entry_at = at + PAC_HEADER_SIZE + u64{PAC_RECORD_SIZE} * count;
        for (u32 i = 0; i < count && ok; ++i) {
            const PacRawRecord& raw = index.get()[i];
            PackRecord& record = archive->records[i];
            mem_move(record.name, raw.name, PAC_NAME_SIZE);
            const u32 entry_size = raw.size;
            if (entry_size == 0) continue;
            HeapBlock<char> entry_name(pac_get_entry_name(decoder, entry));
            ++entry;
            if (!entry_name) {
                ok = run_->refuse(M::out_of_memory);
                break;
            }
            const u64 entry_start = start + raw.offset;
            at_ = entry_at;
            ok = run_->go_on() && plan_entry(entry_name.get(), entry_start, entry_size, depth, &record);
            if (ok) run_->entry_done();
            if (ok && record.kind != PackSourceKind::original) changed = true;
            entry_at += record.size;
        }
        pac_decoder_destroy(decoder, err_);
        if (!ok || !changed) {
            pack_archive_destroy(archive);
            return ok;
        }
        return run_->take_archive(archive, name, M::rebuilt_exceeds_4gib, out);
    }

    // Says which files of the folder no entry led to: they are not in the new archive. prefix:
    // the folder's path below the top folder ("" at the top, else ending with '\\'). A folder
    // that cannot be searched is a refusal: a file left out would go unmentioned.
    bool warn_unmatched(const char* folder, const char* prefix) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(M::out_of_memory);
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        if (!find) {
            return plat_find_status() == PlatFindStatus::failed ? run_->refuse_file(folder, M::cannot_be_read)
                                                                : true;
        }
        bool ok = true;
        do {
            const char* n = data.name;
            if (data.unusable || (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) continue;
            HeapBlock<char> relative(text_join(prefix, n));
            HeapBlock<char> path(text_join(folder, n));
            if (!relative || !path) {
                ok = run_->refuse(M::out_of_memory);
            } else if (data.is_link || data.not_a_file) {
                ok = warn_left_out(run_, path.get(), data);
            } else if (data.is_directory) {
                HeapBlock<char> sub_folder(text_join(path.get(), "\\"));
                HeapBlock<char> sub_prefix(text_join(relative.get(), "\\"));
                ok = sub_folder && sub_prefix ? warn_unmatched(sub_folder.get(), sub_prefix.get())
                                              : run_->refuse(M::out_of_memory);
            } else if (!is_claimed(relative.get())) {
                run_->warn_file(path.get(), M::unmatched_file);
                ok = !run_->refused();
            }
        } while (ok && plat_find_next(find, &data));
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, M::cannot_be_read);
        plat_find_close(find);
        return ok;
    }

    // Whether any file of the folder belongs to an entry; when none does, the folder is not
    // the one converting the original wrote, and a refusal names the one it would have.
    bool check_folder_matches(const char* original_name, const char* shown_folder) {
        if (matched_ > 0) return true;
        HeapBlock<char> folder(pack_converted_folder_name(original_name));
        if (!folder) return run_->refuse(M::out_of_memory);
        return run_->refuse(pack_text(M::no_file_belongs, {pack_arg_path(shown_folder), pack_arg_path(original_name),
                                                           pack_arg_path(folder.get())}),
                            shown_folder);
    }

private:
    bool read_failed(const char* name) { return run_->refuse_file(name, M::file_cannot_read_original); }

    // One entry, as the conversion would have treated it: a nested archive, a BGM, a PGD or
    // plain content.
    bool plan_entry(const char* name, u64 start, u64 size, u32 depth, PackRecord* record) {
        record->kind = PackSourceKind::original;
        record->offset = start;
        record->size = size;
        PgdDecoder* pgd = nullptr;
        switch (identify(name, start, size, depth < CONTAINER_MAX_DEPTH, &pgd)) {
            case Container::failed: return false;
            case Container::pac: {
                if (!path_manager_push_extra_dir(&paths_, name)) return run_->refuse(M::out_of_memory);
                const size_t outer = archive_path_.length();
                archive_path_.append(name);
                archive_path_.append_char('\\');
                if (archive_path_.failed()) return run_->refuse(M::out_of_memory);
                u8 name_bytes[PAC_NAME_SIZE];
                mem_move(name_bytes, record->name, PAC_NAME_SIZE);
                const bool ok = plan_archive(start, size, name, depth + 1, at_, record);
                mem_move(record->name, name_bytes, PAC_NAME_SIZE);
                archive_path_.truncate(outer);
                path_manager_pop_extra_dir(&paths_);
                return ok;
            }
            case Container::bgm: return plan_bgm(name, start, size, record);
            case Container::pgd: {
                const bool ok = plan_pgd(pgd, start, record);
                pgd_decoder_destroy(pgd, err_);
                return ok;
            }
            case Container::none: break;
        }
        return plan_plain(name, start, size, record);
    }

    // The pack's walk over the containers, in one place: which format takes the data at
    // [start, start + size) of the source, tried in the conversion's order (a PAC archive
    // while archives may still nest, then BGM, then PGD). A PGD's decoder is left open for
    // the caller (*pgd). failed: the original could not be read, after the refusal.
    enum class Container { pac, bgm, pgd, none, failed };
    Container identify(const char* name, u64 start, u64 size, bool archives, PgdDecoder** pgd) {
        *pgd = nullptr;
        const u32 low = u64_low(size), high = u64_high(size);
        auto seek = [&] { return stream_seek64(source_, start, STREAM_SEEK_BEGIN) || read_failed(name); };
        auto error = [&] { return error_is_set(err_) && !read_failed(name); };
        if (archives) {
            if (!seek()) return Container::failed;
            if (PacDecoder* pac = pac_decoder_create(name, source_, low, high, nullptr, err_)) {
                pac_decoder_destroy(pac, err_);
                return Container::pac;
            }
            if (error()) return Container::failed;
        }
        if (!seek()) return Container::failed;
        if (BgmDecoder* bgm = bgm_decoder_create(name, source_, low, high, nullptr, err_)) {
            bgm_decoder_destroy(bgm, err_);
            return Container::bgm;
        }
        if (error() || !seek()) return Container::failed;
        *pgd = pgd_decoder_create(name, source_, low, high, nullptr, err_);
        if (*pgd) return Container::pgd;
        return error() ? Container::failed : Container::none;
    }

    // ---- finding the converted file ----

    bool is_claimed(const char* name) const { return claimed_.contains(name); }
    // Takes name (a heap text). False when out of memory: name is then still the caller's.
    bool claim(char* name) {
        if (!claimed_.put(name)) return false;
        heap_free(name);
        return true;
    }

    // The files the conversion wrote for an entry named name: a bitmap as .bmp or .png, other
    // content under the extension it asks for. Entries whose names meet take the next number
    // of leading underscores, as output naming gives them; every name tried is claimed, so
    // the second entry of a name finds the second file. Fills found[0..count) with full paths.
    bool locate(const char* name, bool bitmap, const char* extension, char** found, u32* count) {
        *count = 0;
        const char* extensions[2] = {bitmap ? content_extension(ContentKind::bitmap, true) : extension,
                                     bitmap ? content_extension(ContentKind::bitmap, false) : nullptr};
        const u32 variants = bitmap ? 2 : 1;
        for (u32 underscores = 0; underscores < NAME_ATTEMPTS; ++underscores) {
            char* names[2] = {nullptr, nullptr};
            bool all_claimed = true;
            for (u32 v = 0; v < variants; ++v) {
                names[v] = entry_output_name(path_manager_extra_dir(&paths_), name, underscores, extensions[v]);
                if (!names[v]) {
                    heap_free(names[0]);
                    return run_->refuse(M::out_of_memory);
                }
                if (!is_claimed(names[v])) all_claimed = false;
            }
            if (all_claimed) {
                heap_free(names[0]);
                heap_free(names[1]);
                continue;
            }
            for (u32 v = 0; v < variants; ++v) {
                char* full = text_join(folder_, names[v]);
                if (!full || !claim(names[v])) {
                    heap_free(full);
                    for (u32 k = v; k < variants; ++k) heap_free(names[k]);
                    return run_->refuse(M::out_of_memory);
                }
                // A link or a special file at the name is not read (the search of the folder
                // names it): the entry stays as it is.
                PlatFile* file = nullptr;
                PlatError code = 0;
                const PlatReadOpen opened = reader_->open_file(full, &file, &code);
                plat_file_close(file);
                if (opened == PlatReadOpen::failed) {
                    run_->refuse_file_because(full, M::cannot_be_read, code);
                    heap_free(full);
                    for (u32 k = v + 1; k < variants; ++k) heap_free(names[k]);
                    return false;
                }
                if (opened == PlatReadOpen::opened) {
                    found[(*count)++] = full;
                    ++matched_;
                } else
                    heap_free(full);
            }
            return true;
        }
        return true;
    }

    // Which of the found files to take: the first whose content differs from the entry's
    // (compare returns 1 for the same, 0 for different, -1 after a refusal).
    template <typename Compare>
    int choose(char** found, u32 count, Compare compare, Bytes* chosen, HeapBlock<char>* chosen_path) {
        int result = 1;
        for (u32 i = 0; i < count && result == 1; ++i) {
            Bytes file;
            PlatError code = 0;
            const PlatReadOpen read = reader_->read(found[i], &file, &code);
            if (read != PlatReadOpen::opened) {
                if (read == PlatReadOpen::failed)
                    run_->refuse_file_because(found[i], M::cannot_be_read, code);
                else
                    run_->refuse_file(found[i], M::changed_no_plain_file);
                result = -1;
                break;
            }
            const int same = compare(found[i], file);
            if (same == 0) {
                chosen->data = file.release();
                chosen->size = file.size;
                chosen_path->reset(text_duplicate(found[i]));
                if (!*chosen_path) {
                    run_->refuse(M::out_of_memory);
                    return -1;
                }
            }
            result = same;
        }
        return result;
    }

    // ---- the kinds of entry ----

    // Plain content at [start, start + size) of stream: a bitmap is compared by its pixels and
    // re-encoded like the original, anything else by its bytes. *bytes gets the replacement
    // (null when the entry stays as it is).
    bool plan_content(const char* name, Stream* stream, u64 start, u64 size, const char* shown, Bytes* bytes,
                      HeapBlock<char>* file_shown, bool* size_changed) {
        bytes->data = nullptr;
        *size_changed = false;
        if (!stream_seek64(stream, start, STREAM_SEEK_BEGIN)) return read_failed(shown);
        ContentKind kind = ContentKind::data;
        if (!content_classify(stream, size, &kind, err_)) return read_failed(shown);
        const bool bitmap = kind == ContentKind::bitmap;
        const char* extension = content_extension(kind, false);
        char* found[2] = {nullptr, nullptr};
        // Also frees what locate found before it failed.
        struct FoundHolder {
            char** paths;
            ~FoundHolder() {
                heap_free(paths[0]);
                heap_free(paths[1]);
            }
        } holder{found};
        u32 count = 0;
        if (!locate(name, bitmap, extension, found, &count)) return false;
        file_found_ = count > 0;
        if (count == 0) return true;

        int same = 1;
        if (bitmap) {
            BmpFileImageHolder original_file;
            if (!load_original_file(stream, size, &original_file.image)) return read_failed(shown);
            same = choose(found, count,
                          [&](const char* path, const Bytes& file) {
                              PictureProblem why;
                              const int compared = same_picture(original_file.image, file, &why);
                              if (compared < 0) run_->refuse_file(path, why.refusal(path));
                              return compared;
                          },
                          bytes, file_shown);
            if (same != 0) {
                heap_free(bytes->data);
                bytes->data = nullptr;
                return same == 1;
            }
            // Only a picture that changed is decoded whole, to be encoded again.
            BmpFileImageHolder picture;
            PictureProblem why;
            if (!load_picture(*bytes, &picture.image, &why))
                return run_->refuse_file(file_shown->get(), why.refusal(file_shown->get()));
            if (count == 2 && !other_is_same(found, *file_shown, picture.image, original_file.image)) return false;
            u32 ow = 0, oh = 0, nw = 0, nh = 0;
            dib_dimensions(original_file.image.data + BMP_FILE_HEADER_SIZE, &ow, &oh);
            dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, &nw, &nh);
            if (ow != nw || oh != nh) {
                *size_changed = true;
                TextBuffer edited, original;
                for (auto [text, w, h] : {std::tuple{&edited, nw, nh}, std::tuple{&original, ow, oh}}) {
                    text->append_u64(w);
                    text->append(" x ");
                    text->append_u64(h);
                }
                if (edited.failed() || original.failed()) return run_->refuse(M::out_of_memory);
                run_->warn_file(file_shown->get(), M::picture_size_differs, pack_arg_plain(edited.text()),
                                pack_arg_plain(original.text()));
            }
            BmpFileImageHolder encoded;
            bool kept_depth = true;
            if (!bmp_reencode_like(&encoded.image, bmp_file_dib(original_file.image.data), picture.image, &kept_depth))
                return run_->refuse_file(file_shown->get(), M::cannot_encode_bmp);
            if (!kept_depth)
                run_->warn_file(file_shown->get(), M::depth_not_kept);
            heap_free(bytes->data);
            bytes->size = encoded.image.length;
            bytes->data = encoded.image.data;
            encoded.image = BmpFileImage{};
            return true;
        }
        // Bytes are compared as they are, a piece of the original at a time, and only when the
        // sizes agree.
        constexpr u32 PIECE = 0x80000;
        HeapBlock<u8> piece;
        same = choose(found, count,
                      [&](const char*, const Bytes& file) {
                          if (file.size != size) return 0;
                          if (!piece && !piece.allocate(PIECE)) {
                              run_->refuse(M::out_of_memory);
                              return -1;
                          }
                          if (!stream_seek64(stream, start, STREAM_SEEK_BEGIN)) {
                              read_failed(shown);
                              return -1;
                          }
                          for (u64 done = 0; done < size;) {
                              const u32 n = size - done < PIECE ? static_cast<u32>(size - done) : PIECE;
                              if (!stream_read_exact(stream, piece.get(), n)) {
                                  read_failed(shown);
                                  return -1;
                              }
                              if (mem_compare(file.data + done, piece.get(), n) != 0) return 0;
                              done += n;
                          }
                          return 1;
                      },
                      bytes, file_shown);
        if (same == 0 && bytes->size == 0) {
            heap_free(bytes->data);
            bytes->data = nullptr;
            return run_->refuse_file(file_shown->get(), M::empty_file_entry);
        }
        return same >= 0;
    }

    // A bitmap entry has two files (.png and .bmp), and chosen differs from the original: the
    // other one must not hold an edit of its own, unless it shows the same pixels. False after
    // the refusal.
    bool other_is_same(char* const* found, const HeapBlock<char>& chosen, const BmpFileImage& edited,
                       const BmpFileImage& original) {
        // A first file that showed the original's pixels was looked at already.
        const size_t length = text_length(chosen.get());
        if (text_length(found[0]) != length || mem_compare(found[0], chosen.get(), length) != 0) return true;
        const char* other = found[1];
        Bytes file;
        PlatError code = 0;
        const PlatReadOpen read = reader_->read(other, &file, &code);
        if (read != PlatReadOpen::opened)
            return read == PlatReadOpen::failed
                       ? run_->refuse_file_because(other, M::cannot_be_read, code)
                       : run_->refuse_file(other, M::changed_no_plain_file);
        PictureProblem why;
        int same = same_picture(original, file, &why);
        if (same == 0) same = same_picture(edited, file, &why);
        if (same < 0) return run_->refuse_file(other, why.refusal(other));
        if (same == 1) return true;
        return run_->refuse_file(chosen.get(), M::both_differ, pack_arg_path(other));
    }

    // The entry as planned: kept (its file is the same, or there is none), or replaced by
    // bytes, which go to their place in the output at once. One line says which.
    bool take(PackRecord* record, Bytes* bytes, const char* name, const char* file, PackEdit edit = PackEdit::content) {
        TextBuffer path;
        path.append(archive_path_.text());
        path.append(name);
        if (path.failed()) return run_->refuse(M::out_of_memory);
        if (!bytes->data) {
            ++run_->kept;
            if (file_found_)
                run_->show(PackEventKind::same, M::same, path.text(), nullptr);
            else
                run_->show(PackEventKind::kept, M::keep_no_file, path.text(), nullptr);
            return true;
        }
        if (bytes->size > PACK_LIMIT) return run_->refuse_file(file, M::larger_than_4gib);
        record->edited = text_duplicate(file);
        if (!record->edited) return run_->refuse(M::out_of_memory);
        record->edit = edit;
        if (!run_->place(at_, bytes->data, bytes->size)) return false;
        record->kind = PackSourceKind::placed;
        record->offset = at_;
        record->checksum = pack_checksum(PACK_CHECKSUM_START, bytes->data, bytes->size);
        record->size = bytes->size;
        ++run_->replaced;
        run_->show(PackEventKind::replaced, M::replace, path.text(), file);
        return true;
    }

    bool plan_plain(const char* name, u64 start, u64 size, PackRecord* record) {
        Bytes bytes;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name, source_, start, size, name, &bytes, &file, &size_changed)) return false;
        return take(record, &bytes, name, file.get());
    }

    bool plan_bgm(const char* name, u64 start, u64 size, PackRecord* record) {
        Bytes audio;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name, source_, start + BGM_HEADER, size - BGM_HEADER, name, &audio, &file, &size_changed))
            return false;
        if (!audio.data) return take(record, &audio, name, file.get());
        if (!is_audio(audio)) return run_->refuse_file(file.get(), M::not_audio);
        u8 header[BGM_HEADER];
        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN) || !stream_read_exact(source_, header, BGM_HEADER))
            return read_failed(name);
        Bytes wrapped;
        u32 wrapped_size = 0;
        wrapped.data = bgm_write(header, audio.data, static_cast<u32>(audio.size), &wrapped_size);
        wrapped.size = wrapped_size;
        if (!wrapped.data) return run_->refuse_file(file.get(), M::too_large_bgm);
        return take(record, &wrapped, name, file.get(), PackEdit::bgm);
    }

    bool plan_pgd(PgdDecoder* pgd, u64 start, PackRecord* record) {
        HeapBlock<char> name(pgd->ops.get_entry_name(pgd, 0));
        HeapBlock<char> container(pgd->ops.get_entry_name(pgd, U32_ALL));
        if (!name || !container) return run_->refuse(M::out_of_memory);
        const u8* header = pgd_stored_header(pgd);
        u32 content_size = 0;
        const u8* content = pgd_image(pgd, &content_size);
        StreamHolder stream;
        stream.stream = memory_stream_create(const_cast<u8*>(content), content_size, 0, STREAM_READ);
        if (!stream.stream) return run_->refuse(M::out_of_memory);
        Bytes bytes;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name.get(), stream.stream, 0, content_size, container.get(), &bytes, &file, &size_changed))
            return false;
        if (!bytes.data) return take(record, &bytes, container.get(), file.get());

        // The form the original used: the plain form holds the image file itself at offset 28.
        HeapBlock<u8> raw(content_size);
        if (!raw) return run_->refuse(M::out_of_memory);
        const bool raw_read = stream_seek64(source_, start + PGD_HEADER_SIZE, STREAM_SEEK_BEGIN) &&
                              stream_read_exact(source_, raw.get(), content_size);
        const bool plain = raw_read && mem_compare(raw.get(), content, content_size) == 0;
        const bool c11 = !plain && mem_compare(raw.get() + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE) == 0;

        u8 fields[PGD_HEADER_SIZE];
        mem_move(fields, header, PGD_HEADER_SIZE);
        BmpFileImageHolder picture;
        u32 width = 0, height = 0;
        const bool is_bitmap = load_picture(bytes, &picture.image);
        if (is_bitmap) {
            dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, &width, &height);
            if (size_changed) {
                store_u32le(fields + PGD_WIDTH, width);
                store_u32le(fields + PGD_HEIGHT, height);
            }
        }
        Bytes written;
        u32 written_size = 0;
        if (c11) {
            if (!is_bitmap) return run_->refuse_file(file.get(), M::not_a_picture);
            HeapBlock<u8> pixels;
            pixels.reset(top_down_pixels(picture.image, &width, &height));
            if (!pixels) return run_->refuse(M::out_of_memory);
            const u32 unpacked_field = size_changed ? 0 : load_u32le(raw.get() + PGD_PACK_UNPACKED_SIZE);
            written.data = pgd_write_c11(fields, pixels.get(), width, height, unpacked_field, &written_size);
        } else if (plain) {
            written.data = pgd_write_plain(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        } else {
            written.data = pgd_write_c00(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        }
        written.size = written_size;
        if (!written.data) return run_->refuse_file(file.get(), M::too_large_pgd);
        return take(record, &written, container.get(), file.get(), PackEdit::pgd);
    }

    static bool is_audio(const Bytes& audio) {
        StreamHolder stream;
        stream.stream = memory_stream_create(audio.data, static_cast<u32>(audio.size), 0, STREAM_READ);
        if (!stream.stream) return false;
        int io_error = 0;
        u32 low = 0, high = 0;
        const u32 size = static_cast<u32>(audio.size);
        if (wave_probe(stream.stream, size, 0, &low, &high, &io_error) && !io_error &&
            size - u64_from_pair(low, high) <= 16)
            return true;
        io_error = 0;
        return ogg_probe(stream.stream, size, 0, &io_error) && !io_error;
    }

    PackRun* run_;
    Stream* source_;
    const char* folder_;  // ends with '\'
    const FolderReader* reader_;
    ErrorRecord* err_;
    PathManager paths_{};
    TextTable claimed_;  // the names of the folder already matched to an entry
    u64 at_ = 0;              // where the entry being planned goes in the output
    bool file_found_ = false;  // whether the entry being planned has a file in the folder
    TextBuffer archive_path_;  // the nested archives' names down to the entry's, each with '\'
    u32 matched_ = 0;          // files of the folder that belong to an entry
    bool lone_ = false;        // the original is a lone PGD or BGM
};

// ---- a new archive from a folder tree ----

struct FolderEntry {
    char* name;  // entry name (cp932, '\' separators)
    char* path;  // full internal path
    bool is_archive;
};

class FolderPacker {
public:
    FolderPacker(PackRun* run, const FolderReader* reader) : run_(run), reader_(reader) {}

    // The folder's files (recursively) as one archive; folders named X_pac become archives X.pac.
    bool plan(const char* folder, const char* shown, PackRecord* out) {
        FolderEntry* entries = nullptr;
        u32 count = 0, capacity = 0;
        bool ok = collect(folder, "", &entries, &count, &capacity);
        if (ok && count == 0) ok = run_->refuse_file(shown, M::no_files);
        if (ok && count > PAC_MAX_ENTRIES) ok = run_->refuse_file(shown, M::too_many_entries);
        PackArchive* archive = nullptr;
        if (ok) ok = sort(entries, count);
        if (ok) ok = names_apart(entries, count);
        if (ok) {
            archive = pack_archive_create(count);
            if (!archive) ok = run_->refuse(M::out_of_memory);
        }
        if (ok) run_->add_entries(count);
        for (u32 i = 0; ok && i < count; ++i) {
            PackRecord& record = archive->records[i];
            const size_t length = text_length(entries[i].name);
            if (length > PAC_NAME_SIZE) {
                ok = run_->refuse_file(entries[i].path, M::entry_name_too_long, pack_arg_path(entries[i].name));
                break;
            }
            mem_move(record.name, entries[i].name, length);
            const size_t outer = archive_path_.length();
            archive_path_.append(entries[i].name);
            if (archive_path_.failed()) {
                ok = run_->refuse(M::out_of_memory);
                break;
            }
            if (entries[i].is_archive) {
                archive_path_.append_char('\\');
                ok = run_->go_on() && plan(entries[i].path, entries[i].path, &record);
                if (ok) run_->entry_done();
                mem_fill(record.name, 0, PAC_NAME_SIZE);
                mem_move(record.name, entries[i].name, length);
                archive_path_.truncate(outer);
                continue;
            }
            PlatFile* file = nullptr;
            PlatError code = 0;
            const PlatReadOpen opened = run_->go_on() ? reader_->open_file(entries[i].path, &file, &code)
                                                      : PlatReadOpen::failed;
            u64 size = 0;
            const bool sized = opened == PlatReadOpen::opened && plat_file_size(file, &size);
            if (!sized && opened == PlatReadOpen::opened) code = plat_last_error();
            plat_file_close(file);
            if (!sized) {
                if (opened == PlatReadOpen::failed)
                    ok = run_->refuse_file_because(entries[i].path, M::cannot_be_read, code);
                else
                    ok = run_->refuse_file(entries[i].path, M::changed_no_plain_file);
                break;
            }
            if (size > PACK_LIMIT) {
                ok = run_->refuse_file(entries[i].path, M::larger_than_4gib);
                break;
            }
            if (size == 0) run_->warn_file(entries[i].path, M::empty_entry_skipped);
            record.kind = PackSourceKind::file;
            record.size = size;
            record.path = entries[i].path;
            entries[i].path = nullptr;
            ++run_->added;
            run_->show(PackEventKind::added, M::add_from, archive_path_.text(), record.path);
            run_->entry_done();
            archive_path_.truncate(outer);
        }
        for (u32 i = 0; i < count; ++i) {
            heap_free(entries[i].name);
            heap_free(entries[i].path);
        }
        heap_free(entries);
        if (!ok) {
            pack_archive_destroy(archive);
            return false;
        }
        *out = pack_record_empty();
        return run_->take_archive(archive, shown, M::archive_exceeds_4gib, out);
    }

private:
    // Entry names ordered by their bytes; a name that is the start of another comes first.
    static int compare_names(const char* a, const char* b) {
        const size_t la = text_length(a), lb = text_length(b);
        const int c = mem_compare(a, b, la < lb ? la : lb);
        if (c != 0) return c;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    // A merge sort, so that a folder of tens of thousands of files takes no longer to order
    // than to list; entries of the same name stay in the order they were found.
    bool sort(FolderEntry* entries, u32 count) {
        if (count < 2) return true;
        HeapBlock<FolderEntry> buffer(static_cast<size_t>(count));
        if (!buffer) return run_->refuse(M::out_of_memory);
        FolderEntry* from = entries;
        FolderEntry* to = buffer.get();
        for (u64 width = 1; width < count; width *= 2) {
            for (u64 start = 0; start < count; start += 2 * width) {
                const u64 middle = start + width < count ? start + width : count;
                const u64 end = start + 2 * width < count ? start + 2 * width : count;
                u64 a = start, b = middle, k = start;
                while (a < middle && b < end)
                    to[k++] = compare_names(from[b].name, from[a].name) < 0 ? from[b++] : from[a++];
                while (a < middle) to[k++] = from[a++];
                while (b < end) to[k++] = from[b++];
            }
            FolderEntry* sorted = to;
            to = from;
            from = sorted;
        }
        if (from != entries) mem_move(entries, from, sizeof(FolderEntry) * count);
        return true;
    }

    // Names that differ only in letter case name one file on Windows, where the game runs, and
    // a folder X_pac is packed as the entry X.pac: two files of the folder that would become
    // entries of one name are refused.
    bool names_apart(const FolderEntry* entries, u32 count) {
        TextTable names(true);
        for (u32 i = 0; i < count; ++i) {
            if (names.contains(entries[i].name)) {
                return run_->refuse_file(entries[i].path, M::names_meet, pack_arg_path(entries[i].name));
            }
            if (!names.put(entries[i].name)) return run_->refuse(M::out_of_memory);
        }
        return true;
    }

    static bool is_archive_folder(const char* name) {
        const size_t n = text_length(name);
        return n > 4 && mem_compare(name + n - 4, "_pac", 4) == 0;
    }

    bool add(FolderEntry** entries, u32* count, u32* capacity, char* name, char* path, bool is_archive) {
        if (!name || !path) {
            heap_free(name);
            heap_free(path);
            return run_->refuse(M::out_of_memory);
        }
        if (!heap_grow(entries, capacity, u64{*count} + 1, heap_doubled_count(*capacity, u64{*count} + 1, 256))) {
            heap_free(name);
            heap_free(path);
            return run_->refuse(M::out_of_memory);
        }
        (*entries)[(*count)++] = FolderEntry{name, path, is_archive};
        return true;
    }

    // Every file below folder with its name after prefix; archive folders as one entry each.
    bool collect(const char* folder, const char* prefix, FolderEntry** entries, u32* count, u32* capacity) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(M::out_of_memory);
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        if (!find) {
            const PlatFindStatus status = plat_find_status();
            return status == PlatFindStatus::no_match ? true : run_->refuse_file(folder, M::cannot_be_read);
        }
        bool ok = true;
        do {
            if (data.unusable) {
                ok = run_->refuse_file(folder, M::no_cp932_name, pack_arg_plain(data.native_name));
                break;
            }
            const char* n = data.name;
            if ((n[0] == '.' && n[1] == '\0') || (n[0] == '.' && n[1] == '.' && n[2] == '\0')) continue;
            HeapBlock<char> path(text_join(folder, n));
            HeapBlock<char> entry(text_join(prefix, n));
            if (!path || !entry) {
                ok = run_->refuse(M::out_of_memory);
                break;
            }
            if (data.is_link || data.not_a_file) {
                ok = warn_left_out(run_, path.get(), data);
            } else if (!data.is_directory) {
                ok = add(entries, count, capacity, entry.release(), path.release(), false);
            } else if (is_archive_folder(n)) {
                // X_pac -> X.pac, its files inside the nested archive.
                char* archive_name = text_duplicate(entry.get());
                if (archive_name) archive_name[text_length(archive_name) - 4] = '.';
                ok = add(entries, count, capacity, archive_name, text_join(path.get(), "\\"), true);
            } else {
                HeapBlock<char> sub_folder(text_join(path.get(), "\\"));
                HeapBlock<char> sub_prefix(text_join(entry.get(), "\\"));
                ok = sub_folder && sub_prefix ? collect(sub_folder.get(), sub_prefix.get(), entries, count, capacity)
                                              : run_->refuse(M::out_of_memory);
            }
        } while (ok && plat_find_next(find, &data));
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, M::cannot_be_read);
        plat_find_close(find);
        return ok;
    }

    PackRun* run_;
    const FolderReader* reader_;
    TextBuffer archive_path_;  // the entry's path through the nested archives
};

// ---- the forms ----

// PACK_EXIT_OK when a folder stands at path, else the status of the reported reason.
int check_folder(const char* path, PackRun* run) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    if (attributes != PLAT_ATTR_MISSING && (attributes & PLAT_ATTR_DIRECTORY)) return PACK_EXIT_OK;
    run->refuse_file(path, M::not_a_folder);
    return PACK_EXIT_USAGE;
}

// The last component of a path.
const char* name_of(const char* path) { return path + (sjis_find_last(path, '\\') + 1); }

int pack_rebuild(PackRun* run) {
    const char* original = run->request().original;
    const char* folder = run->request().folder;
    HeapBlock<char> folder_slash(text_join(folder, "\\"));
    ErrorHolder errors;
    if (!folder_slash || !errors.err) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    const int folder_status = check_folder(folder, run);
    if (folder_status != PACK_EXIT_OK) return folder_status;
    StreamHolder source;
    source.stream = file_stream_create();
    if (!source.stream || !source.stream->open(source.stream, original, STREAM_READ, STREAM_OPEN_EXISTING)) {
        run->refuse_file(original, M::cannot_open_original);
        return PACK_EXIT_REFUSED;
    }
    u64 size = 0;
    if (!stream_size64(source.stream, &size)) {
        run->refuse(M::cannot_read_original);
        return PACK_EXIT_REFUSED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder, M::cannot_be_read, code);
        return run->status();
    }
    const char* shown = name_of(original);
    if (!run->open_output(shown)) return run->status();
    Rebuilder rebuilder(run, source.stream, folder_slash.get(), &reader, errors.err);
    if (!rebuilder.init()) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    PackRecord record = pack_record_empty();
    const bool planned = rebuilder.plan_top(size, shown, &record);
    int status = run->status();
    // Beside a lone file's own the folder holds whatever else was converted there: only an
    // archive's folder is its own, to be searched for files that belong to no entry.
    const bool checked = rebuilder.lone() ? rebuilder.check_lone_file(shown, folder)
                                          : rebuilder.check_folder_matches(shown, folder) &&
                                                rebuilder.warn_unmatched(folder_slash.get(), "");
    if (planned && !run->refused() && checked) status = run->finish(source.stream, reader.folder(), record);
    pack_record_clear(&record);
    return status;
}

// The name a new archive gets below an output folder: the folder's own, X_pac as X.pac.
char* new_archive_name(const char* folder) {
    const char* name = name_of(folder);
    const size_t n = text_length(name);
    if (n > 4 && mem_compare(name + n - 4, "_pac", 4) == 0) {
        char* out = text_duplicate(name);
        if (out) out[n - 4] = '.';
        return out;
    }
    return text_join(name, ".pac");
}

int pack_new_archive(PackRun* run) {
    const char* folder = run->request().folder;
    const int folder_status = check_folder(folder, run);
    if (folder_status != PACK_EXIT_OK) return folder_status;
    HeapBlock<char> folder_slash(text_join(folder, "\\"));
    HeapBlock<char> name(new_archive_name(folder));
    if (!folder_slash || !name) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder, M::cannot_be_read, code);
        return run->status();
    }
    FolderPacker packer(run, &reader);
    PackRecord record = pack_record_empty();
    int status = run->status();
    if (run->open_output(name.get()) && packer.plan(folder_slash.get(), folder, &record))
        status = run->finish(nullptr, reader.folder(), record);
    pack_record_clear(&record);
    return status;
}

// The BMP file a picture becomes inside a C_00 or plain PGD: a BMP of the 40-byte form or a
// TGA stays as it is, a PNG or another BMP becomes a 24-bit BMP (32-bit with a real alpha
// channel). *why says why a BMP or PNG could not be read.
bool pgd_content(const Bytes& file, Bytes* content, bool* is_tga, u32* width, u32* height, PictureProblem* why) {
    *is_tga = false;
    u64 size = 0;
    int error = 0;
    if (bmp_check_memory(file.data, file.size, &size, &error)) {
        dib_dimensions(file.data + BMP_FILE_HEADER_SIZE, width, height);
        content->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(file.size)));
        if (!content->data) return false;
        mem_move(content->data, file.data, static_cast<size_t>(file.size));
        content->size = file.size;
        return true;
    }
    BmpFileImageHolder picture;
    if (load_picture(file, &picture.image, why)) {
        dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, width, height);
        u8 template_header[BMP_INFO_HEADER_SIZE] = {};
        store_u32le(template_header + BI_SIZE, BMP_INFO_HEADER_SIZE);
        store_u16le(template_header + BI_BIT_COUNT, 24);
        BmpFileImageHolder encoded;
        bool kept = false;
        if (!bmp_reencode_like(&encoded.image, DibImage{template_header, nullptr}, picture.image, &kept)) return false;
        content->size = encoded.image.length;
        content->data = encoded.image.data;
        encoded.image = BmpFileImage{};
        return true;
    }
    StreamHolder stream;
    stream.stream = memory_stream_create(file.data, static_cast<u32>(file.size), 0, STREAM_READ);
    u32 low = 0, high = 0;
    int io_error = 0;
    if (stream.stream && tga_probe(stream.stream, static_cast<u32>(file.size), 0, &low, &high, &io_error) && !io_error &&
        file.size >= 16) {
        *is_tga = true;
        *width = load_u16le(file.data + 12);
        *height = load_u16le(file.data + 14);
        content->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(file.size)));
        if (!content->data) return false;
        mem_move(content->data, file.data, static_cast<size_t>(file.size));
        content->size = file.size;
        return true;
    }
    return false;
}

// The position the conversion puts into a PGD's output name: "<name>_pgdx<X>y<Y>" before
// the extension (cg01_pgdx100y-20.png). False when the name carries none.
bool offset_from_name(const char* path, i32* x, i32* y) {
    const char* name = path + (sjis_find_last(path, '\\') + 1);
    const i32 dot = sjis_find_last(name, '.');
    const size_t end = dot >= 0 ? static_cast<size_t>(dot) : text_length(name);
    // Backwards over Y, 'y', X, 'x' and "_pgd".
    auto number = [&](size_t* at, i32* value) {
        size_t digits = 0;
        while (*at > 0 && name[*at - 1] >= '0' && name[*at - 1] <= '9' && digits < 10) {
            --*at;
            ++digits;
        }
        if (digits == 0) return false;
        i64 v = 0;
        for (size_t i = 0; i < digits; ++i) v = v * 10 + (name[*at + i] - '0');
        if (*at > 0 && name[*at - 1] == '-') {
            --*at;
            v = -v;
        }
        if (v < INT32_MIN || v > INT32_MAX) return false;
        *value = static_cast<i32>(v);
        return true;
    };
    size_t at = end;
    i32 vx = 0, vy = 0;
    if (!number(&at, &vy) || at == 0 || (name[at - 1] != 'y' && name[at - 1] != 'Y')) return false;
    --at;
    if (!number(&at, &vx) || at == 0 || (name[at - 1] != 'x' && name[at - 1] != 'X')) return false;
    --at;
    if (at < 4 || name[at - 4] != '_' || (name[at - 3] | 0x20) != 'p' || (name[at - 2] | 0x20) != 'g' ||
        (name[at - 1] | 0x20) != 'd')
        return false;
    *x = vx;
    *y = vy;
    return true;
}

// The name a single PGD or BGM gets below an output folder: the input's, with the position a
// PGD's output name carries (offset_from_name) cut off and the extension replaced.
char* single_name(const char* input, bool bgm) {
    const char* base = name_of(input);
    // Room for the new extension.
    HeapBlock<char> name(text_join(base, "...."));
    if (!name) return nullptr;
    char* text = name.get();
    text[text_length(base)] = '\0';
    i32 x = 0, y = 0;
    if (!bgm && offset_from_name(text, &x, &y)) {
        // The name ends with "_pgd", X and Y before its extension: the last '_' followed by
        // "pgd" (any case) is where they begin.
        const i32 dot = sjis_find_last(text, '.');
        for (i32 i = (dot >= 0 ? dot : static_cast<i32>(text_length(text))) - 4; i >= 0; --i) {
            if (text[i] == '_' && (text[i + 1] | 0x20) == 'p' && (text[i + 2] | 0x20) == 'g' &&
                (text[i + 3] | 0x20) == 'd') {
                text[i] = '\0';
                break;
            }
        }
    }
    replace_extension(text, bgm ? ".bgm" : ".pgd");
    return name.release();
}

int pack_single(PackRun* run) {
    const PackRequest& request = run->request();
    const bool bgm = request.form == PackForm::bgm;
    HeapBlock<char> input(text_duplicate(request.input));
    HeapBlock<char> output_name(input ? single_name(input.get(), bgm) : nullptr);
    if (!input || !output_name) {
        run->refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    Bytes file;
    if (!read_file(input.get(), &file)) {
        run->refuse_file(input.get(), M::cannot_be_read);
        return PACK_EXIT_REFUSED;
    }
    if (file.size == 0) {
        run->refuse_file(input.get(), M::empty_input);
        return PACK_EXIT_REFUSED;
    }
    Bytes result;
    u32 result_size = 0;
    if (bgm) {
        StreamHolder stream;
        stream.stream = memory_stream_create(file.data, static_cast<u32>(file.size), 0, STREAM_READ);
        int io_error = 0;
        u32 low = 0, high = 0;
        const bool wave = stream.stream && wave_probe(stream.stream, static_cast<u32>(file.size), 0, &low, &high, &io_error) &&
                          file.size - u64_from_pair(low, high) <= 16;
        io_error = 0;
        const bool ogg = !wave && stream.stream && ogg_probe(stream.stream, static_cast<u32>(file.size), 0, &io_error);
        if (!wave && !ogg) {
            run->refuse_file(input.get(), M::not_audio);
            return PACK_EXIT_REFUSED;
        }
        result.data = bgm_write(nullptr, file.data, static_cast<u32>(file.size), &result_size);
    } else {
        u8 header[PGD_HEADER_SIZE];
        i32 offset_x = request.offset_x, offset_y = request.offset_y;
        if (!request.has_offset && offset_from_name(input.get(), &offset_x, &offset_y)) {
            const Number x(offset_x), y(offset_y);
            if (!run->warn(pack_text(M::offset_from_name, {pack_arg_path(input.get()), x.arg(), y.arg()}), input.get()))
                return PACK_EXIT_REFUSED;
        }
        if (request.pgd_method == PgdMethod::c11) {
            BmpFileImageHolder picture;
            PictureProblem why;
            if (!load_picture(file, &picture.image, &why)) {
                run->refuse_file(input.get(), why.refusal(input.get()));
                return PACK_EXIT_REFUSED;
            }
            u32 width = 0, height = 0;
            HeapBlock<u8> pixels;
            pixels.reset(top_down_pixels(picture.image, &width, &height));
            if (!pixels) {
                run->refuse(M::out_of_memory);
                return PACK_EXIT_REFUSED;
            }
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = pgd_write_c11(header, pixels.get(), width, height, 0, &result_size);
        } else {
            Bytes content;
            bool is_tga = false;
            u32 width = 0, height = 0;
            PictureProblem why;
            if (!pgd_content(file, &content, &is_tga, &width, &height, &why)) {
                if (why.has_detail)
                    run->refuse_file(input.get(), why.refusal(input.get()));
                else
                    run->refuse_file(input.get(), M::not_a_pgd_picture);
                return PACK_EXIT_REFUSED;
            }
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = request.pgd_method == PgdMethod::c00
                              ? pgd_write_c00(header, content.data, static_cast<u32>(content.size), &result_size)
                              : pgd_write_plain(header, content.data, static_cast<u32>(content.size), &result_size);
        }
    }
    result.size = result_size;
    if (!result.data) {
        run->refuse_file(input.get(), M::too_large);
        return PACK_EXIT_REFUSED;
    }
    PackRecord record = pack_record_empty();
    record.kind = PackSourceKind::bytes;
    record.size = result.size;
    record.bytes = result.release();
    record.edit = bgm ? PackEdit::bgm : PackEdit::pgd;
    record.edited = input.release();
    run->added = 1;
    run->show(PackEventKind::added, M::add, nullptr, record.edited);
    const int status =
        run->open_output(output_name.get()) ? run->finish(nullptr, PackFolder{}, record) : run->status();
    pack_record_clear(&record);
    return status;
}


int pack_form(PackRun* run) {
    switch (run->request().form) {
        case PackForm::rebuild: return pack_rebuild(run);
        case PackForm::new_archive: return pack_new_archive(run);
        case PackForm::pgd:
        case PackForm::bgm: break;
    }
    return pack_single(run);
}

// The pack as both pack_run and the thread run it; on_finished is called with the result.
PackResult pack_execute(const PackRequest& request, const PackSlots& slots, char** output) {
    PackResult result{};
    *output = nullptr;
    {
        PackRun run(request, slots);
        const int status = pack_form(&run);
        result.exit_status = run.interrupted() ? PACK_EXIT_INTERRUPTED : status;
        result.interrupted = run.interrupted();
        result.written = run.written();
        result.size = run.size();
        result.kept = run.kept;
        result.replaced = run.replaced;
        result.added = run.added;
        *output = run.release_output_path();
    }
    result.output = *output;
    if (slots.on_finished) slots.on_finished(slots.user, result);
    return result;
}

// A request and its slots copied for the pack's own thread.
struct PackThreadJob {
    PackRequest request;
    PackSlots slots;
    char* texts[5];
};

void pack_thread(void* argument) {
    auto* job = static_cast<PackThreadJob*>(argument);
    char* output = nullptr;
    pack_execute(job->request, job->slots, &output);
    heap_free(output);
    for (char* text : job->texts) heap_free(text);
    heap_free(job);
}

}  // namespace

char* pack_converted_folder_name(const char* original_path) {
    PathManager expected{};
    if (!path_manager_init(&expected)) return nullptr;
    HeapBlock<char> folder;
    if (path_manager_push_extra_dir(&expected, name_of(original_path)))
        folder.reset(text_duplicate(path_manager_extra_dir(&expected)));
    path_manager_destroy(&expected);
    if (!folder) return nullptr;
    const size_t length = text_length(folder.get());
    if (length > 0 && folder.get()[length - 1] == '\\') folder.get()[length - 1] = '\0';
    return folder.release();
}

PackResult pack_run(const PackRequest& request, const PackSlots& slots) {
    char* output = nullptr;
    return pack_execute(request, slots, &output);
}

void pack_result_free(PackResult* result) {
    heap_free(const_cast<char*>(result->output));
    result->output = nullptr;
}

bool pack_start(const PackRequest& request, const PackSlots& slots) {
    auto* job = static_cast<PackThreadJob*>(heap_alloc(sizeof(PackThreadJob)));
    if (!job) return false;
    *job = PackThreadJob{request, slots, {}};
    const char* const sources[5] = {request.original, request.folder, request.input, request.output_path,
                                    request.output_folder};
    const char** targets[5] = {&job->request.original, &job->request.folder, &job->request.input,
                               &job->request.output_path, &job->request.output_folder};
    bool ok = true;
    for (u32 i = 0; i < 5; ++i) {
        if (!sources[i]) continue;
        job->texts[i] = text_duplicate(sources[i]);
        *targets[i] = job->texts[i];
        if (!job->texts[i]) ok = false;
    }
    if (ok && plat_thread_start(pack_thread, job)) return true;
    for (char* text : job->texts) heap_free(text);
    heap_free(job);
    return false;
}
