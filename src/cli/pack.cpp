#include "cli/pack.h"

#include <tuple>

#include "cli/convert.h"
#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/pack_write.h"
#include "cli/pack_verify.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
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
#include "io/text_table.h"
#include "paths/entry_output_name.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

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

// A path or an entry name as the terminal shows it (UTF-8).
struct Shown {
    TextBuffer text;
    explicit Shown(const char* cp932) {
        if (cp932) append_terminal_text(&text, cp932, true);
    }
    const char* get() const { return text.text(); }
    bool failed() const { return text.failed(); }
};

// A message of the program (format from cli_tr, its %s the UTF-8 args) as UTF-8.
struct Message {
    TextBuffer text;
    Message(const char* format, std::initializer_list<const char*> args) { cli_format(&text, format, args); }
    const char* get() const { return text.text(); }
    bool failed() const { return text.failed(); }
};

// ---- pictures ----

// A number as text, for messages.
struct Number {
    TextBuffer text;
    explicit Number(i64 value) {
        if (value < 0) text.append_char('-');
        text.append_u64(value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value));
    }
    const char* get() const { return text.text(); }
};

// What is wrong with a BMP an editor saved: which field holds which value (UTF-8).
void describe_bmp_problem(const BmpEditProblem& problem, TextBuffer* why) {
    const Number value(problem.value), limit(static_cast<i64>(problem.limit));
    const char* format = nullptr;
    switch (problem.fault) {
        case BmpEditFault::truncated: format = cli_tr("the file has %s bytes; its headers need %s"); break;
        case BmpEditFault::signature: format = cli_tr("it does not begin with the signature BM"); break;
        case BmpEditFault::header_size:
            format = cli_tr("the header size (biSize) is %s; 40, 52, 56, 108 and 124 are read");
            break;
        case BmpEditFault::width: format = cli_tr("the width (biWidth) is %s"); break;
        case BmpEditFault::height: format = cli_tr("the height (biHeight) is %s"); break;
        case BmpEditFault::planes: format = cli_tr("the plane count (biPlanes) is %s; it must be 1"); break;
        case BmpEditFault::bit_count: format = cli_tr("the bit count (biBitCount) is %s"); break;
        case BmpEditFault::compression:
            format = cli_tr("the compression (biCompression) is %s, which is not read at this bit count");
            break;
        case BmpEditFault::mask: format = cli_tr("the colour mask %s is not one run of bits"); break;
        case BmpEditFault::pixel_data:
            format = cli_tr("the pixel rows need %s bytes; the file holds %s after the pixel offset");
            break;
        case BmpEditFault::run_length:
            format = cli_tr("it claims %s pixels; its run-length data can hold at most %s");
            break;
        case BmpEditFault::run_length_data: format = cli_tr("the run-length data is damaged"); break;
        case BmpEditFault::too_large: format = cli_tr("the picture would take %s bytes, above the %s a bitmap can hold"); break;
        case BmpEditFault::none:
        case BmpEditFault::out_of_memory: format = cli_tr("out of memory"); break;
    }
    TextBuffer shown;
    if (problem.fault == BmpEditFault::mask) {
        shown.append("0x");
        for (int i = 7; i >= 0; --i) shown.append_char("0123456789ABCDEF"[(problem.value >> (4 * i)) & 15]);
    }
    cli_format(why, format, {problem.fault == BmpEditFault::mask ? shown.text() : value.get(), limit.get()});
}

// Why a picture could not be read: a refusal from cli_tr (its %s the file, then the detail).
struct PictureProblem {
    const char* format = nullptr;
    TextBuffer detail;
};

// A picture file of the folder as a dib_to_32bpp image: a BMP (any header an editor writes)
// or a PNG. When it cannot be read, *why (when given) says why.
bool load_picture(const Bytes& file, BmpFileImage* out, PictureProblem* why = nullptr) {
    *out = BmpFileImage{};
    PictureProblem ignored;
    if (!why) why = &ignored;
    if (png_is_signature(file.data, file.size)) {
        PngDecodeProblem problem;
        if (png_decode_to_32bpp(file.data, file.size, out, &problem)) return true;
        why->format = cli_tr("%s: cannot be read as a PNG image: %s");
        if (problem.claims_too_much) {
            const Number w(problem.width), h(problem.height), size(static_cast<i64>(file.size));
            cli_format(&why->detail, cli_tr("it claims %s x %s pixels, more than its %s bytes can hold"),
                       {w.get(), h.get(), size.get()});
        } else {
            // libpng's own words, in English.
            why->detail.append(problem.message[0] ? problem.message : "damaged");
        }
        return false;
    }
    if (file.size < 2 || load_u16le(file.data) != BMP_SIGNATURE) {
        why->format = cli_tr("%s: cannot be read as a BMP or PNG image");
        return false;
    }
    BmpEditProblem problem;
    if (bmp_edit_read(file.data, file.size, out, &problem)) return true;
    why->format = cli_tr("%s: cannot be read as a BMP image: %s");
    describe_bmp_problem(problem, &why->detail);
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
    why->format = cli_tr("%s: cannot be read as a BMP or PNG image");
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

class PackRun {
public:
    PackRun(const CliOptions& options, Reporter* reporter) : options_(options), reporter_(reporter) {}
    ~PackRun() {
        plat_output_discard(output_);
        plat_dir_close(output_dir_);
    }
    PackRun(const PackRun&) = delete;
    PackRun& operator=(const PackRun&) = delete;

    // Whether an allocation has failed since the command began. The layers below report
    // most failures as a plain false, so a file that "cannot be read" may only have met
    // the lack of memory: the refusal then says so.
    bool memory_ran_out() const { return heap_failure_count() != failures_at_start_; }

    // A refusal: nothing is written; exit status 1. format comes from cli_tr, its %s are
    // the UTF-8 args. lost: an argument could not be made, so the message would be wrong.
    bool refuse(const char* format, std::initializer_list<const char*> args = {}, bool lost = false) {
        if (lost || memory_ran_out()) return report(cli_tr("out of memory"), {});
        return report(format, args);
    }
    // format's first %s is the file, a second one the UTF-8 detail.
    bool refuse_file(const char* cp932_path, const char* format, const char* detail = nullptr) {
        const Shown path(cp932_path);
        if (path.failed()) return report(cli_tr("out of memory"), {});
        if (memory_ran_out()) return report(cli_tr("%s: out of memory"), {path.get()});
        return report(format, {path.get(), detail});
    }
    // The same with the system's reason for code after the message.
    bool refuse_file_because(const char* cp932_path, const char* format, PlatError code) {
        const Shown path(cp932_path);
        Message message(format, {path.get()});
        cli_append_reason(&message.text, code);
        if (path.failed() || message.failed()) return report(cli_tr("out of memory"), {});
        return refuse_text(message.get());
    }
    // A refusal whose message (UTF-8) is made already.
    bool refuse_text(const char* utf8) {
        if (memory_ran_out() || *utf8 == '\0') return refuse(cli_tr("out of memory"));
        return report("%s", {utf8});
    }
    // False, after the line that says so, once an interrupt (Ctrl-C, SIGTERM, SIGHUP) was
    // requested: the run stops at the next entry.
    bool go_on() {
        if (console_interrupt_requested()) report("", {});
        return !refused_;
    }
    bool interrupted() const { return interrupted_; }
    // A warning that cannot be given whole is a refusal: the user would miss what it says.
    // After a refusal nothing more is said.
    // format's first %s is the file, the others the UTF-8 details.
    void warn_file(const char* cp932_path, const char* format, const char* detail = nullptr,
                   const char* more = nullptr) {
        if (refused_) return;
        const Shown path(cp932_path);
        const Message message(format, {path.get(), detail, more});
        if (memory_ran_out() || message.failed() || !reporter_->warning(message.get())) refuse(cli_tr("out of memory"));
    }
    // A line of information (a warning line: it goes where warnings go). False, refused, when
    // it could not be made whole.
    bool say(const Message& line) {
        if (refused_) return false;
        if (memory_ran_out() || line.failed() || !reporter_->warning(line.get())) return refuse(cli_tr("out of memory"));
        return true;
    }
    // One line of what changed (on standard output and in the --log file): format's %s are
    // the entry's path through the archives and the file it comes from. kept: a line only
    // -v shows.
    void show(const char* format, const char* cp932_name, const char* cp932_file = nullptr, bool kept = false) {
        if (refused_ || (kept && !options_.verbose)) return;
        const Shown name(cp932_name), file(cp932_file);
        Message line(format, {name.get(), file.get()});
        if (memory_ran_out() || line.failed() || name.failed() || file.failed() || !reporter_->report_line(line.get()))
            refuse(cli_tr("out of memory"));
    }
    bool refused() const { return refused_; }

    // Puts a built archive into *out (kind, archive, size); a refusal, the archive freed, when
    // it would not fit a record's 32-bit offsets. format: the refusal, its %s the file.
    bool take_archive(PackArchive* archive, const char* cp932_file, const char* format, PackRecord* out) {
        const u64 size = pack_archive_size(archive);
        if (size > PACK_LIMIT) {
            pack_archive_destroy(archive);
            return refuse_file(cp932_file, format);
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
    // is ever overwritten, and a failure or an interrupt leaves nothing behind. A name that
    // exists already is refused at once. With --dry-run nothing is made.
    bool open_output(const char* path) {
        output_path_ = path;
        if (options_.dry_run) return true;
        const i32 slash = sjis_find_last(path, '\\');
        HeapBlock<char> folder(text_duplicate_prefix(path, slash > 0 ? static_cast<size_t>(slash) : 1));
        if (!folder) return refuse(cli_tr("out of memory"));
        TextBuffer error;
        if (!cli_make_folder(folder.get(), &error)) return refuse_text(error.text());
        PlatError code = 0;
        output_dir_ = plat_dir_open(folder.get(), &code);
        if (!output_dir_) return refuse_file_because(folder.get(), cli_tr("cannot open the output folder: %s"), code);
        output_name_ = path + slash + 1;
        PlatTake take = plat_dir_probe_name(output_dir_, output_name_, &code);
        if (take == PlatTake::done) take = plat_output_create(output_dir_, &output_, &code);
        if (take == PlatTake::taken) return refuse_exists();
        if (take != PlatTake::done) return refuse_file_because(path, cli_tr("cannot create the output: %s"), code);
        output_stream_.file = plat_output_file(output_);
        return true;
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

    // Writes the rest of the planned record to the output and publishes it (with --dry-run
    // only says how large it would be), then prints the summary. Nothing is published
    // after a refusal, nor once an allocation has failed or an interrupt was requested.
    int finish(Stream* source, const PackFolder& folder, const PackRecord& record) {
        TextBuffer size, kept_count, replaced_count, added_count;
        size.append_u64(record.size);
        kept_count.append_u64(kept);
        replaced_count.append_u64(replaced);
        added_count.append_u64(added);
        const Shown shown(output_path_);
        const char* format = options_.dry_run ? cli_tr("would write %s bytes to '%s': %s kept, %s replaced, %s added")
                                              : cli_tr("wrote %s bytes to '%s': %s kept, %s replaced, %s added");
        Message summary(format, {size.text(), shown.get(), kept_count.text(), replaced_count.text(), added_count.text()});
        TextBuffer summary_line;
        // Also a failure that a layer below took in its stride (a text left short) ends it.
        if (memory_ran_out() || summary.failed() || !Reporter::prepare_line(&summary_line, summary.get()))
            refuse(cli_tr("out of memory"));
        if (!go_on()) return status();
        if (options_.dry_run) {
            reporter_->put_line(summary_line);
            return CLI_EXIT_OK;
        }
        u64 written = 0;
        TextBuffer error;
        if (!stream_seek64(&output_stream_.stream, 0, STREAM_SEEK_BEGIN) ||
            !pack_write_record(&output_stream_.stream, source, folder, record, &written, &error)) {
            if (output_stream_.failed) write_failed();
            refuse_text(error.text());
            return status();
        }
        if (written != record.size || !pack_verify_apply_test_damage(&output_stream_.stream)) {
            refuse_file(output_path_, cli_tr("cannot write the output: %s"));
            return status();
        }
        if (!options_.no_verify && !verify(&output_stream_.stream, source, folder, record)) return status();
        if (!go_on()) return status();
        PlatError code = 0;
        const PlatTake take = plat_output_publish(output_, output_dir_, output_name_, nullptr, &code);
        if (take != PlatTake::done) {
            // Someone else took the name meanwhile, or the system refused it: discarded.
            if (take == PlatTake::taken)
                refuse_exists();
            else
                refuse_file_because(output_path_, cli_tr("cannot write the output: %s"), code);
            return status();
        }
        output_ = nullptr;
        reporter_->put_line(summary_line);
        return CLI_EXIT_OK;
    }

    // The exit status after a refusal: 130 when it was an interrupt.
    int status() const { return interrupted_ ? CONSOLE_EXIT_INTERRUPTED : CLI_EXIT_LOGGED; }

private:
    // The first refusal's message; later ones follow from it and are not shown. Once an
    // interrupt was requested every refusal is that one line.
    bool report(const char* format, std::initializer_list<const char*> args) {
        if (!refused_) {
            if (console_interrupt_requested()) {
                interrupted_ = true;
                const Shown shown(output_path_);
                const Message message(cli_tr("interrupted; nothing was written to '%s'"), {shown.get()});
                reporter_->error(message.failed() || shown.failed() ? "interrupted" : message.get());
            } else {
                const Message message(format, args);
                reporter_->error(message.failed() ? "out of memory" : message.get());
            }
        }
        refused_ = true;
        // Nothing is kept of a refused run, also not while the refusal is being reported.
        plat_output_discard(output_);
        output_ = nullptr;
        output_stream_.file = nullptr;
        return false;
    }

    bool refuse_exists() {
        return refuse_file(output_path_, cli_tr("%s: the output exists; it is never overwritten: choose another -o"));
    }

    bool write_failed() {
        return refuse_file_because(output_path_, cli_tr("cannot write the output: %s"), output_stream_.error);
    }

    // Reads the temporary back (pack_verify); a difference or a failed read is the reason the
    // output is not published.
    bool verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record) {
        TextBuffer entry, error;
        const PackVerifyResult result = pack_verify(written, source, folder, record, &entry);
        if (result == PackVerifyResult::same) return true;
        const Shown path(output_path_);
        if (result == PackVerifyResult::failed || memory_ran_out()) {
            cli_format(&error, memory_ran_out() ? cli_tr("%s: out of memory while reading it back")
                                                : cli_tr("%s: cannot read the written file back to check it"),
                       {path.get()});
        } else if (entry.length() == 0) {
            cli_format(&error, cli_tr("%s: the written file does not read back as planned; nothing is written"),
                       {path.get()});
        } else {
            cli_format(&error, cli_tr("%s: entry %s does not read back as planned; nothing is written"),
                       {path.get(), Shown(entry.text()).get()});
        }
        return refuse_text(error.text());
    }

    const CliOptions& options_;
    Reporter* reporter_;
    const u64 failures_at_start_ = heap_failure_count();
    bool refused_ = false;
    bool interrupted_ = false;
    const char* output_path_ = nullptr;
    const char* output_name_ = nullptr;  // its last component
    PlatDir* output_dir_ = nullptr;
    PlatOutput* output_ = nullptr;
    OutputStream output_stream_;
};

// ---- rebuilding an archive from its converted folder ----

// The one line for a link, FIFO, socket or device found in the folder, which is not read.
// False after a refusal.
bool warn_left_out(PackRun* run, const char* path, const PlatFindData& data) {
    run->warn_file(path, data.is_link ? cli_tr("%s: a link; it is not followed and not packed")
                                      : cli_tr("%s: not a plain file (a FIFO, socket or device); it is not packed"));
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
            if (pac_describe_damage(source_, u64_low(size), u64_high(size), err_)) {
                TextBuffer damage;
                ::Message message;
                error_get(err_, &message);
                cli_append_core_message(&damage, message);
                return run_->refuse_file(name, cli_tr("%s: %s"), damage.text());
            }
            return run_->refuse_file(
                name, depth == 1 ? cli_tr("%s: not a PAC archive (a lone PGD or BGM is written with --pgd or --bgm and --new)")
                                 : cli_tr("%s: not a PAC archive"));
        }
        // The records as they stand, empty ones included: the decoder has removed those.
        u8 header[PAC_HEADER_SIZE];
        const u32 count = pac_raw_count(decoder);
        HeapBlock<PacRawRecord> index(static_cast<size_t>(count));
        if (!index || !pac_read_raw(decoder, header, index.get())) {
            pac_decoder_destroy(decoder, err_);
            return index ? read_failed(name) : run_->refuse(cli_tr("out of memory"));
        }

        PackArchive* archive = pack_archive_create(count);
        if (!archive) {
            pac_decoder_destroy(decoder, err_);
            return run_->refuse(cli_tr("out of memory"));
        }
        mem_move(archive->header, header, PAC_HEADER_SIZE);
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
                ok = run_->refuse(cli_tr("out of memory"));
                break;
            }
            const u64 entry_start = start + raw.offset;
            at_ = entry_at;
            ok = run_->go_on() && plan_entry(entry_name.get(), entry_start, entry_size, depth, &record);
            if (ok && record.kind != PackSourceKind::original) changed = true;
            entry_at += record.size;
        }
        pac_decoder_destroy(decoder, err_);
        if (!ok || !changed) {
            pack_archive_destroy(archive);
            return ok;
        }
        return run_->take_archive(archive, name, cli_tr("%s: the rebuilt archive would exceed 4 GiB"), out);
    }

    // Says which files of the folder no entry led to: they are not in the new archive. prefix:
    // the folder's path below the top folder ("" at the top, else ending with '\\'). A folder
    // that cannot be searched is a refusal: a file left out would go unmentioned.
    bool warn_unmatched(const char* folder, const char* prefix) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(cli_tr("out of memory"));
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        if (!find) {
            return plat_find_status() == PlatFindStatus::failed ? run_->refuse_file(folder, cli_tr("%s: cannot be read"))
                                                                : true;
        }
        bool ok = true;
        do {
            const char* n = data.name;
            if (data.unusable || (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) continue;
            HeapBlock<char> relative(text_join(prefix, n));
            HeapBlock<char> path(text_join(folder, n));
            if (!relative || !path) {
                ok = run_->refuse(cli_tr("out of memory"));
            } else if (data.is_link || data.not_a_file) {
                ok = warn_left_out(run_, path.get(), data);
            } else if (data.is_directory) {
                HeapBlock<char> sub_folder(text_join(path.get(), "\\"));
                HeapBlock<char> sub_prefix(text_join(relative.get(), "\\"));
                ok = sub_folder && sub_prefix ? warn_unmatched(sub_folder.get(), sub_prefix.get())
                                              : run_->refuse(cli_tr("out of memory"));
            } else if (!is_claimed(relative.get())) {
                run_->warn_file(path.get(), cli_tr("%s: matches no entry of the archive; it is not packed"));
                ok = !run_->refused();
            }
        } while (ok && plat_find_next(find, &data));
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, cli_tr("%s: cannot be read"));
        plat_find_close(find);
        return ok;
    }

    // Whether any file of the folder belongs to an entry; when none does, the folder is not
    // the one converting the original wrote, and a refusal names the one it would have.
    bool check_folder_matches(const char* original_name, const char* shown_folder) {
        if (matched_ > 0) return true;
        PathManager expected{};
        if (!path_manager_init(&expected)) return run_->refuse(cli_tr("out of memory"));
        HeapBlock<char> folder;
        if (path_manager_push_extra_dir(&expected, original_name))
            folder.reset(text_duplicate(path_manager_extra_dir(&expected)));
        path_manager_destroy(&expected);
        if (!folder) return run_->refuse(cli_tr("out of memory"));
        const size_t length = text_length(folder.get());
        if (length > 0 && folder.get()[length - 1] == '\\') folder.get()[length - 1] = '\0';
        const Shown dir(shown_folder), original(original_name), name(folder.get());
        const Message message(
            cli_tr("%s: no file in this folder belongs to an entry of %s (converting it writes a folder named '%s'); nothing is packed"),
            {dir.get(), original.get(), name.get()});
        return run_->refuse_text(message.failed() ? "" : message.get());
    }

private:
    bool read_failed(const char* name) { return run_->refuse_file(name, cli_tr("%s: cannot read the original")); }

    // One entry, as the conversion would have treated it: a nested archive, a BGM, a PGD or
    // plain content.
    bool plan_entry(const char* name, u64 start, u64 size, u32 depth, PackRecord* record) {
        record->kind = PackSourceKind::original;
        record->offset = start;
        record->size = size;
        if (depth < CONTAINER_MAX_DEPTH) {
            if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN)) return read_failed(name);
            PacDecoder* nested = pac_decoder_create(name, source_, u64_low(size), u64_high(size), nullptr, err_);
            if (nested) {
                pac_decoder_destroy(nested, err_);
                if (!path_manager_push_extra_dir(&paths_, name)) return run_->refuse(cli_tr("out of memory"));
                const size_t outer = archive_path_.length();
                archive_path_.append(name);
                archive_path_.append_char('\\');
                if (archive_path_.failed()) return run_->refuse(cli_tr("out of memory"));
                u8 name_bytes[PAC_NAME_SIZE];
                mem_move(name_bytes, record->name, PAC_NAME_SIZE);
                const bool ok = plan_archive(start, size, name, depth + 1, at_, record);
                mem_move(record->name, name_bytes, PAC_NAME_SIZE);
                archive_path_.truncate(outer);
                path_manager_pop_extra_dir(&paths_);
                return ok;
            }
            if (error_is_set(err_)) return read_failed(name);
        }
        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN)) return read_failed(name);
        BgmDecoder* bgm = bgm_decoder_create(name, source_, u64_low(size), u64_high(size), nullptr, err_);
        if (bgm) {
            bgm_decoder_destroy(bgm, err_);
            return plan_bgm(name, start, size, record);
        }
        if (error_is_set(err_)) return read_failed(name);
        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN)) return read_failed(name);
        PgdDecoder* pgd = pgd_decoder_create(name, source_, u64_low(size), u64_high(size), nullptr, err_);
        if (pgd) {
            const bool ok = plan_pgd(pgd, start, record);
            pgd_decoder_destroy(pgd, err_);
            return ok;
        }
        if (error_is_set(err_)) return read_failed(name);
        return plan_plain(name, start, size, record);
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
                    return run_->refuse(cli_tr("out of memory"));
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
                    return run_->refuse(cli_tr("out of memory"));
                }
                // A link or a special file at the name is not read (the search of the folder
                // names it): the entry stays as it is.
                PlatFile* file = nullptr;
                PlatError code = 0;
                const PlatReadOpen opened = reader_->open_file(full, &file, &code);
                plat_file_close(file);
                if (opened == PlatReadOpen::failed) {
                    run_->refuse_file_because(full, cli_tr("%s: cannot be read"), code);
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
                    run_->refuse_file_because(found[i], cli_tr("%s: cannot be read"), code);
                else
                    run_->refuse_file(found[i], cli_tr("%s: changed while packing: no longer a plain file"));
                result = -1;
                break;
            }
            const int same = compare(found[i], file);
            if (same == 0) {
                chosen->data = file.release();
                chosen->size = file.size;
                chosen_path->reset(text_duplicate(found[i]));
                if (!*chosen_path) {
                    run_->refuse(cli_tr("out of memory"));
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
                              if (compared < 0) run_->refuse_file(path, why.format, why.detail.text());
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
                return run_->refuse_file(file_shown->get(), why.format, why.detail.text());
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
                if (edited.failed() || original.failed()) return run_->refuse(cli_tr("out of memory"));
                run_->warn_file(file_shown->get(), cli_tr("%s: the picture is %s pixels, the original %s"), edited.text(),
                                original.text());
            }
            BmpFileImageHolder encoded;
            bool kept_depth = true;
            if (!bmp_reencode_like(&encoded.image, bmp_file_dib(original_file.image.data), picture.image, &kept_depth))
                return run_->refuse_file(file_shown->get(), cli_tr("%s: cannot be encoded as a BMP (out of memory or too large)"));
            if (!kept_depth)
                run_->warn_file(file_shown->get(), cli_tr("%s: the pixels do not fit the original's bit depth; written as 32-bit"));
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
                              run_->refuse(cli_tr("out of memory"));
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
            return run_->refuse_file(file_shown->get(), cli_tr("%s: is empty; an archive entry cannot be"));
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
                       ? run_->refuse_file_because(other, cli_tr("%s: cannot be read"), code)
                       : run_->refuse_file(other, cli_tr("%s: changed while packing: no longer a plain file"));
        PictureProblem why;
        int same = same_picture(original, file, &why);
        if (same == 0) same = same_picture(edited, file, &why);
        if (same < 0) return run_->refuse_file(other, why.format, why.detail.text());
        if (same == 1) return true;
        const Shown second(other);
        return run_->refuse_file(
            chosen.get(), cli_tr("%s and %s both differ from the original entry; keep the edit in one of them and restore or remove the other"),
            second.get());
    }

    // The entry as planned: kept (its file is the same, or there is none), or replaced by
    // bytes, which go to their place in the output at once. One line says which.
    bool take(PackRecord* record, Bytes* bytes, const char* name, const char* file, PackEdit edit = PackEdit::content) {
        TextBuffer path;
        path.append(archive_path_.text());
        path.append(name);
        if (path.failed()) return run_->refuse(cli_tr("out of memory"));
        if (!bytes->data) {
            ++run_->kept;
            if (file_found_)
                run_->show(cli_tr("same    %s"), path.text(), nullptr, true);
            else
                run_->show(cli_tr("keep    %s (no file: the original's entry is kept)"), path.text(), nullptr, true);
            return true;
        }
        if (bytes->size > PACK_LIMIT) return run_->refuse_file(file, cli_tr("%s: larger than 4 GiB"));
        record->edited = text_duplicate(file);
        if (!record->edited) return run_->refuse(cli_tr("out of memory"));
        record->edit = edit;
        if (!run_->place(at_, bytes->data, bytes->size)) return false;
        record->kind = PackSourceKind::placed;
        record->offset = at_;
        record->checksum = pack_checksum(PACK_CHECKSUM_START, bytes->data, bytes->size);
        record->size = bytes->size;
        ++run_->replaced;
        run_->show(cli_tr("replace %s <- %s"), path.text(), file);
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
        if (!is_audio(audio)) return run_->refuse_file(file.get(), cli_tr("%s: is neither Ogg nor RIFF-WAVE audio"));
        u8 header[BGM_HEADER];
        if (!stream_seek64(source_, start, STREAM_SEEK_BEGIN) || !stream_read_exact(source_, header, BGM_HEADER))
            return read_failed(name);
        Bytes wrapped;
        u32 wrapped_size = 0;
        wrapped.data = bgm_write(header, audio.data, static_cast<u32>(audio.size), &wrapped_size);
        wrapped.size = wrapped_size;
        if (!wrapped.data) return run_->refuse_file(file.get(), cli_tr("%s: too large for a BGM (or out of memory)"));
        return take(record, &wrapped, name, file.get(), PackEdit::bgm);
    }

    bool plan_pgd(PgdDecoder* pgd, u64 start, PackRecord* record) {
        HeapBlock<char> name(pgd->ops.get_entry_name(pgd, 0));
        HeapBlock<char> container(pgd->ops.get_entry_name(pgd, U32_ALL));
        if (!name || !container) return run_->refuse(cli_tr("out of memory"));
        const u8* header = pgd_stored_header(pgd);
        u32 content_size = 0;
        const u8* content = pgd_image(pgd, &content_size);
        StreamHolder stream;
        stream.stream = memory_stream_create(const_cast<u8*>(content), content_size, 0, STREAM_READ);
        if (!stream.stream) return run_->refuse(cli_tr("out of memory"));
        Bytes bytes;
        HeapBlock<char> file;
        bool size_changed = false;
        if (!plan_content(name.get(), stream.stream, 0, content_size, container.get(), &bytes, &file, &size_changed))
            return false;
        if (!bytes.data) return take(record, &bytes, container.get(), file.get());

        // The form the original used: the plain form holds the image file itself at offset 28.
        HeapBlock<u8> raw(content_size);
        if (!raw) return run_->refuse(cli_tr("out of memory"));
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
            if (!is_bitmap) return run_->refuse_file(file.get(), cli_tr("%s: cannot be read as a BMP or PNG image"));
            HeapBlock<u8> pixels;
            pixels.reset(top_down_pixels(picture.image, &width, &height));
            if (!pixels) return run_->refuse(cli_tr("out of memory"));
            const u32 unpacked_field = size_changed ? 0 : load_u32le(raw.get() + PGD_PACK_UNPACKED_SIZE);
            written.data = pgd_write_c11(fields, pixels.get(), width, height, unpacked_field, &written_size);
        } else if (plain) {
            written.data = pgd_write_plain(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        } else {
            written.data = pgd_write_c00(fields, bytes.data, static_cast<u32>(bytes.size), &written_size);
        }
        written.size = written_size;
        if (!written.data) return run_->refuse_file(file.get(), cli_tr("%s: too large for a PGD (or out of memory)"));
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
        if (ok && count == 0) ok = run_->refuse_file(shown, cli_tr("%s: holds no files; an archive needs at least one entry"));
        if (ok && count > PAC_MAX_ENTRIES) ok = run_->refuse_file(shown, cli_tr("%s: more than 65535 entries; a PAC index cannot count them"));
        PackArchive* archive = nullptr;
        if (ok) ok = sort(entries, count);
        if (ok) ok = names_apart(entries, count);
        if (ok) {
            archive = pack_archive_create(count);
            if (!archive) ok = run_->refuse(cli_tr("out of memory"));
        }
        for (u32 i = 0; ok && i < count; ++i) {
            PackRecord& record = archive->records[i];
            const size_t length = text_length(entries[i].name);
            if (length > PAC_NAME_SIZE) {
                ok = run_->refuse_file(entries[i].path,
                                       cli_tr("%s: the entry name is longer than the 32 bytes a PAC record holds: '%s'"),
                                       Shown(entries[i].name).get());
                break;
            }
            mem_move(record.name, entries[i].name, length);
            const size_t outer = archive_path_.length();
            archive_path_.append(entries[i].name);
            if (archive_path_.failed()) {
                ok = run_->refuse(cli_tr("out of memory"));
                break;
            }
            if (entries[i].is_archive) {
                archive_path_.append_char('\\');
                ok = run_->go_on() && plan(entries[i].path, entries[i].path, &record);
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
                    ok = run_->refuse_file_because(entries[i].path, cli_tr("%s: cannot be read"), code);
                else
                    ok = run_->refuse_file(entries[i].path, cli_tr("%s: changed while packing: no longer a plain file"));
                break;
            }
            if (size > PACK_LIMIT) {
                ok = run_->refuse_file(entries[i].path, cli_tr("%s: larger than 4 GiB"));
                break;
            }
            if (size == 0) run_->warn_file(entries[i].path, cli_tr("%s: empty: the game's reader skips empty entries"));
            record.kind = PackSourceKind::file;
            record.size = size;
            record.path = entries[i].path;
            entries[i].path = nullptr;
            ++run_->added;
            run_->show(cli_tr("add     %s <- %s"), archive_path_.text(), record.path);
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
        return run_->take_archive(archive, shown, cli_tr("%s: the archive would exceed 4 GiB"), out);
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
        if (!buffer) return run_->refuse(cli_tr("out of memory"));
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
                return run_->refuse_file(entries[i].path,
                                         cli_tr("%s: another file of the folder would also become the entry '%s' "
                                                "(names that differ only in letter case, or a folder X_pac beside "
                                                "a file X.pac); rename one of them"),
                                         Shown(entries[i].name).get());
            }
            if (!names.put(entries[i].name)) return run_->refuse(cli_tr("out of memory"));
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
            return run_->refuse(cli_tr("out of memory"));
        }
        if (!heap_grow(entries, capacity, u64{*count} + 1, heap_doubled_count(*capacity, u64{*count} + 1, 256))) {
            heap_free(name);
            heap_free(path);
            return run_->refuse(cli_tr("out of memory"));
        }
        (*entries)[(*count)++] = FolderEntry{name, path, is_archive};
        return true;
    }

    // Every file below folder with its name after prefix; archive folders as one entry each.
    bool collect(const char* folder, const char* prefix, FolderEntry** entries, u32* count, u32* capacity) {
        HeapBlock<char> pattern(text_join(folder, "*"));
        if (!pattern) return run_->refuse(cli_tr("out of memory"));
        PlatFindData data;
        PlatFind* find = plat_find_first(pattern.get(), &data);
        if (!find) {
            const PlatFindStatus status = plat_find_status();
            return status == PlatFindStatus::no_match ? true : run_->refuse_file(folder, cli_tr("%s: cannot be read"));
        }
        bool ok = true;
        do {
            if (data.unusable) {
                ok = run_->refuse_file(folder, cli_tr("%s: the name has no code page 932 form: %s"), data.native_name);
                break;
            }
            const char* n = data.name;
            if ((n[0] == '.' && n[1] == '\0') || (n[0] == '.' && n[1] == '.' && n[2] == '\0')) continue;
            HeapBlock<char> path(text_join(folder, n));
            HeapBlock<char> entry(text_join(prefix, n));
            if (!path || !entry) {
                ok = run_->refuse(cli_tr("out of memory"));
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
                                              : run_->refuse(cli_tr("out of memory"));
            }
        } while (ok && plat_find_next(find, &data));
        if (ok && plat_find_status() == PlatFindStatus::failed)
            ok = run_->refuse_file(folder, cli_tr("%s: cannot be read"));
        plat_find_close(find);
        return ok;
    }

    PackRun* run_;
    const FolderReader* reader_;
    TextBuffer archive_path_;  // the entry's path through the nested archives
};

// ---- the command ----

// A resolved path argument; null after the reason has been reported (a usage error unless
// memory ran out).
char* resolve(const char* utf8, PackRun* run) {
    TextBuffer error;
    char* path = cli_resolve_path(utf8, &error);
    if (!path) run->refuse_text(error.text());
    return path;
}

int failed_argument(const PackRun& run) { return run.memory_ran_out() ? CLI_EXIT_LOGGED : CLI_EXIT_USAGE; }

bool output_is_free(const char* path, PackRun* run) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) return run->refuse(cli_tr("out of memory"));
    if (attributes == PLAT_ATTR_MISSING) return true;
    return run->refuse_file(path, cli_tr("%s: the output exists; it is never overwritten: choose another -o"));
}

// CLI_EXIT_OK when a folder stands at path, else the status of the reported reason.
int check_folder(const char* path, PackRun* run) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    if (attributes != PLAT_ATTR_MISSING && (attributes & PLAT_ATTR_DIRECTORY)) return CLI_EXIT_OK;
    run->refuse_file(path, cli_tr("%s: not a folder"));
    return CLI_EXIT_USAGE;
}

int pack_rebuild(const CliOptions& options, const char* output, PackRun* run) {
    HeapBlock<char> original(resolve(options.inputs[0], run));
    HeapBlock<char> folder(original ? resolve(options.inputs[1], run) : nullptr);
    if (!original || !folder) return failed_argument(*run);
    HeapBlock<char> folder_slash(text_join(folder.get(), "\\"));
    ErrorHolder errors;
    if (!folder_slash || !errors.err) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    const int folder_status = check_folder(folder.get(), run);
    if (folder_status != CLI_EXIT_OK) return folder_status;
    StreamHolder source;
    source.stream = file_stream_create();
    if (!source.stream || !source.stream->open(source.stream, original.get(), STREAM_READ, STREAM_OPEN_EXISTING)) {
        run->refuse_file(original.get(), cli_tr("%s: cannot open the original"));
        return CLI_EXIT_LOGGED;
    }
    u64 size = 0;
    if (!stream_size64(source.stream, &size)) {
        run->refuse(cli_tr("cannot read the original"));
        return CLI_EXIT_LOGGED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder.get(), cli_tr("%s: cannot be read"), code);
        return run->status();
    }
    if (!run->open_output(output)) return run->status();
    Rebuilder rebuilder(run, source.stream, folder_slash.get(), &reader, errors.err);
    if (!rebuilder.init()) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    const char* shown = original.get() + (sjis_find_last(original.get(), '\\') + 1);
    PackRecord record = pack_record_empty();
    const bool planned = rebuilder.plan_archive(0, size, shown, 1, 0, &record);
    int status = run->status();
    if (planned && !run->refused() && rebuilder.check_folder_matches(shown, folder.get()) &&
        rebuilder.warn_unmatched(folder_slash.get(), ""))
        status = run->finish(source.stream, reader.folder(), record);
    pack_record_clear(&record);
    return status;
}

int pack_new_archive(const CliOptions& options, const char* output, PackRun* run) {
    HeapBlock<char> folder(resolve(options.pack_new, run));
    if (!folder) return failed_argument(*run);
    const int folder_status = check_folder(folder.get(), run);
    if (folder_status != CLI_EXIT_OK) return folder_status;
    HeapBlock<char> folder_slash(text_join(folder.get(), "\\"));
    if (!folder_slash) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    FolderReader reader;
    PlatError code = 0;
    if (!reader.open(folder_slash.get(), &code)) {
        run->refuse_file_because(folder.get(), cli_tr("%s: cannot be read"), code);
        return run->status();
    }
    FolderPacker packer(run, &reader);
    PackRecord record = pack_record_empty();
    int status = run->status();
    if (run->open_output(output) && packer.plan(folder_slash.get(), folder.get(), &record))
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

int pack_single(const CliOptions& options, const char* output, PackRun* run) {
    HeapBlock<char> input(resolve(options.pack_new, run));
    if (!input) return failed_argument(*run);
    Bytes file;
    if (!read_file(input.get(), &file)) {
        run->refuse_file(input.get(), cli_tr("%s: cannot be read"));
        return CLI_EXIT_LOGGED;
    }
    if (file.size == 0) {
        run->refuse_file(input.get(), cli_tr("%s: is empty"));
        return CLI_EXIT_LOGGED;
    }
    Bytes result;
    u32 result_size = 0;
    if (options.pack_bgm) {
        StreamHolder stream;
        stream.stream = memory_stream_create(file.data, static_cast<u32>(file.size), 0, STREAM_READ);
        int io_error = 0;
        u32 low = 0, high = 0;
        const bool wave = stream.stream && wave_probe(stream.stream, static_cast<u32>(file.size), 0, &low, &high, &io_error) &&
                          file.size - u64_from_pair(low, high) <= 16;
        io_error = 0;
        const bool ogg = !wave && stream.stream && ogg_probe(stream.stream, static_cast<u32>(file.size), 0, &io_error);
        if (!wave && !ogg) {
            run->refuse_file(input.get(), cli_tr("%s: is neither Ogg nor RIFF-WAVE audio"));
            return CLI_EXIT_LOGGED;
        }
        result.data = bgm_write(nullptr, file.data, static_cast<u32>(file.size), &result_size);
    } else {
        u8 header[PGD_HEADER_SIZE];
        i32 offset_x = options.offset_x, offset_y = options.offset_y;
        if (!options.has_offset && offset_from_name(input.get(), &offset_x, &offset_y)) {
            const Number x(offset_x), y(offset_y);
            const Shown shown(input.get());
            const Message line(cli_tr("%s: offset %s,%s taken from the name (--offset gives another)"),
                               {shown.get(), x.get(), y.get()});
            if (!run->say(line)) return CLI_EXIT_LOGGED;
        }
        if (options.pgd_method == PgdMethod::c11) {
            BmpFileImageHolder picture;
            PictureProblem why;
            if (!load_picture(file, &picture.image, &why)) {
                run->refuse_file(input.get(), why.format, why.detail.text());
                return CLI_EXIT_LOGGED;
            }
            u32 width = 0, height = 0;
            HeapBlock<u8> pixels;
            pixels.reset(top_down_pixels(picture.image, &width, &height));
            if (!pixels) {
                run->refuse(cli_tr("out of memory"));
                return CLI_EXIT_LOGGED;
            }
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = pgd_write_c11(header, pixels.get(), width, height, 0, &result_size);
        } else {
            Bytes content;
            bool is_tga = false;
            u32 width = 0, height = 0;
            PictureProblem why;
            if (!pgd_content(file, &content, &is_tga, &width, &height, &why)) {
                if (why.detail.length() > 0)
                    run->refuse_file(input.get(), why.format, why.detail.text());
                else
                    run->refuse_file(input.get(), cli_tr("%s: cannot be read as a BMP, PNG or TGA image"));
                return CLI_EXIT_LOGGED;
            }
            pgd_header_init(header, offset_x, offset_y, width, height);
            result.data = options.pgd_method == PgdMethod::c00
                              ? pgd_write_c00(header, content.data, static_cast<u32>(content.size), &result_size)
                              : pgd_write_plain(header, content.data, static_cast<u32>(content.size), &result_size);
        }
    }
    result.size = result_size;
    if (!result.data) {
        run->refuse_file(input.get(), cli_tr("%s: too large (or out of memory)"));
        return CLI_EXIT_LOGGED;
    }
    PackRecord record = pack_record_empty();
    record.kind = PackSourceKind::bytes;
    record.size = result.size;
    record.bytes = result.release();
    record.edit = options.pack_bgm ? PackEdit::bgm : PackEdit::pgd;
    record.edited = input.release();
    run->added = 1;
    run->show(cli_tr("add     %s"), record.edited);
    const int status = run->open_output(output) ? run->finish(nullptr, PackFolder{}, record) : run->status();
    pack_record_clear(&record);
    return status;
}

// Opens the --log file, which gets the same lines as the terminal. It may be none of the
// files read or written and may not lie in the folder being packed (it would be packed, or
// emptied). False after the reason was given.
bool open_log(const CliOptions& options, const char* output, Reporter* reporter, PackRun* run) {
    if (!options.log_file) return true;
    HeapBlock<char> log(resolve(options.log_file, run));
    if (!log) return false;
    // ORIGINAL and DIR, or what --new names.
    const char* files[2] = {options.pack_new ? options.pack_new : options.inputs[0],
                            options.pack_new ? nullptr : options.inputs[1]};
    const bool is_folder[2] = {options.pack_new && !options.pack_bgm && !options.pack_pgd, !options.pack_new};
    bool clash = cli_same_path(log.get(), output);
    for (u32 i = 0; i < 2 && !clash; ++i) {
        if (!files[i]) continue;
        HeapBlock<char> path(resolve(files[i], run));
        if (!path) return false;
        clash = cli_same_path(log.get(), path.get()) || (is_folder[i] && cli_path_below(path.get(), log.get()));
    }
    if (clash) return run->refuse_file(log.get(), cli_tr("the log file %s would be one of the files packed or written"));
    if (!reporter->open_log_file(log.get())) return run->refuse_file(log.get(), cli_tr("cannot create the log file %s"));
    return true;
}

int pack_command(const CliOptions& options, Reporter* reporter, PackRun* run) {
    HeapBlock<char> output(resolve(options.output_folder, run));
    if (!output) return failed_argument(*run);
    if (!output_is_free(output.get(), run)) return CLI_EXIT_LOGGED;
    if (!open_log(options, output.get(), reporter, run)) return failed_argument(*run);
    // A second interrupt ends the process at once: the output's temporary and its reserved
    // name are removed then, and this is the line it leaves.
    const Shown shown(output.get());
    Message note(cli_tr("interrupted; nothing was written to '%s'"), {shown.get()});
    if (shown.failed() || note.failed()) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    TextBuffer line;
    line.append("rvconv: ");
    line.append(note.get());
    line.append(CONSOLE_LINE_END);
    if (line.failed()) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    console_set_interrupt_note(line.text());
    console_install_interrupt_handler();
    if (options.pack_bgm || options.pack_pgd) return pack_single(options, output.get(), run);
    if (options.pack_new) return pack_new_archive(options, output.get(), run);
    return pack_rebuild(options, output.get(), run);
}

}  // namespace

int cli_pack(const CliOptions& options) {
    Reporter reporter;
    PackRun run(options, &reporter);
    if (!reporter.has_lock()) {
        run.refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    const int status = pack_command(options, &reporter, &run);
    return run.interrupted() ? CONSOLE_EXIT_INTERRUPTED : status;
}
