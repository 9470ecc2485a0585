#include "cli/pack.h"

#include "cli/convert.h"
#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/pack_plan.h"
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
#include "image/tga.h"
#include "io/byte_order.h"
#include "io/file_stream.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "io/memory_stream.h"
#include "io/text.h"
#include "paths/entry_output_name.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

constexpr u64 PACK_LIMIT = U32_ALL;  // offsets and sizes of a PAC record are 32-bit
constexpr u32 NAME_ATTEMPTS = 10;          // output naming's leading underscores: none, then 1..9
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

// Reads a whole file (below 4 GiB) into memory. False when it cannot be opened or read.
bool read_file(const char* path, Bytes* out) {
    PlatFile* file = plat_file_open(path, true, false, PlatDisposition::open_existing);
    if (!file) return false;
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

// *found: whether a plain file stands at path. False when the lookup could not be made (out
// of memory): a file that is there must never pass for a missing one.
bool find_plain_file(const char* path, bool* found) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) return false;
    *found = attributes != PLAT_ATTR_MISSING && (attributes & PLAT_ATTR_DIRECTORY) == 0;
    return true;
}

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

// The BMP at the stream's position (len bytes) as a dib_to_32bpp image, and its own file.
bool load_original_picture(Stream* stream, u64 len, BmpFileImage* file, BmpFileImage* picture) {
    u64 position = 0;
    int io_error = 0;
    if (!stream_tell64(stream, &position)) return false;
    const bool loaded = bmp_load(stream, u64_low(len), u64_high(len), file, &io_error);
    stream_seek64(stream, position, STREAM_SEEK_BEGIN);
    return loaded && dib_to_32bpp(picture, bmp_file_dib(file->data));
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

class PackRun {
public:
    PackRun(const CliOptions& options, Reporter* reporter) : options_(options), reporter_(reporter) {}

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
    // A refusal whose message (UTF-8) is made already.
    bool refuse_text(const char* utf8) {
        if (memory_ran_out() || *utf8 == '\0') return refuse(cli_tr("out of memory"));
        if (!refused_) reporter_->error(utf8);
        refused_ = true;
        return false;
    }
    // A warning that cannot be given whole is a refusal: the user would miss what it says.
    // After a refusal nothing more is said.
    void warn_file(const char* cp932_path, const char* format) {
        if (refused_) return;
        const Shown path(cp932_path);
        const Message message(format, {path.get()});
        if (memory_ran_out() || message.failed() || !reporter_->warning(message.get())) refuse(cli_tr("out of memory"));
    }
    // A line of information (a warning line: it goes where warnings go). False, refused, when
    // it could not be made whole.
    bool say(const Message& line) {
        if (refused_) return false;
        if (memory_ran_out() || line.failed() || !reporter_->warning(line.get())) return refuse(cli_tr("out of memory"));
        return true;
    }
    // One line of --dry-run: format's %s are the entry's name and the file it comes from.
    void show(const char* format, const char* cp932_name, const char* cp932_file = nullptr) {
        if (!options_.dry_run || refused_) return;
        const Shown name(cp932_name), file(cp932_file);
        Message line(format, {name.get(), file.get()});
        line.text.append(CONSOLE_LINE_END);
        if (memory_ran_out() || line.failed()) {
            refuse(cli_tr("out of memory"));
            return;
        }
        console_write(ConsoleStream::output, line.text.text(), line.text.length());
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

    // Writes the planned record to the output (or, with --dry-run, only says how large it
    // would be) and prints the summary. Nothing is written after a refusal, nor once an
    // allocation has failed.
    int finish(const char* output_path, Stream* source, const PackRecord& record) {
        TextBuffer size, kept_count, replaced_count, added_count;
        size.append_u64(record.size);
        kept_count.append_u64(kept);
        replaced_count.append_u64(replaced);
        added_count.append_u64(added);
        const Shown shown(output_path);
        const char* format = options_.dry_run ? cli_tr("would write %s bytes to '%s': %s kept, %s replaced, %s added")
                                              : cli_tr("wrote %s bytes to '%s': %s kept, %s replaced, %s added");
        Message summary(format, {size.text(), shown.get(), kept_count.text(), replaced_count.text(), added_count.text()});
        summary.text.append(CONSOLE_LINE_END);
        // Also a failure that a layer below took in its stride (a text left short) ends it.
        if (memory_ran_out()) refuse(cli_tr("out of memory"));
        if (refused_) return CLI_EXIT_LOGGED;
        if (!options_.dry_run) {
            u64 written = 0;
            TextBuffer error;
            if (!write_output(output_path, source, record, &written, &error)) {
                refuse_text(error.text());
                return CLI_EXIT_LOGGED;
            }
        }
        console_write(ConsoleStream::output, summary.text.text(), summary.text.length());
        return CLI_EXIT_OK;
    }

private:
    // The first refusal's message; later ones follow from it and are not shown.
    bool report(const char* format, std::initializer_list<const char*> args) {
        if (!refused_) {
            const Message message(format, args);
            reporter_->error(message.failed() ? "out of memory" : message.get());
        }
        refused_ = true;
        return false;
    }

    // The temporary as a stream to write, read back and seek in.
    static Stream temporary_stream(PlatFile* file) {
        Stream stream{};
        stream.state = file;
        stream.write = [](Stream* self, const void* buffer, u32 n) -> u32 {
            u32 done = 0;
            return plat_file_write(static_cast<PlatFile*>(self->state), buffer, n, &done) ? done : 0;
        };
        stream.read = [](Stream* self, void* buffer, u32 n) -> u32 {
            u32 done = 0;
            return plat_file_read(static_cast<PlatFile*>(self->state), buffer, n, &done) ? done : 0;
        };
        stream.seek = [](Stream* self, u32 low, u32 high, int origin) -> int {
            u64 at = 0;
            return plat_file_seek(static_cast<PlatFile*>(self->state), static_cast<i64>(u64_from_pair(low, high)), origin,
                                  &at);
        };
        stream.tell = [](Stream* self, u32* low, u32* high) -> int {
            u64 at = 0;
            if (!plat_file_seek(static_cast<PlatFile*>(self->state), 0, STREAM_SEEK_CURRENT, &at)) return 0;
            *low = u64_low(at);
            *high = u64_high(at);
            return 1;
        };
        stream.size = [](Stream* self, u32* low, u32* high) -> int {
            u64 size = 0;
            if (!plat_file_size(static_cast<PlatFile*>(self->state), &size)) return 0;
            *low = u64_low(size);
            *high = u64_high(size);
            return 1;
        };
        return stream;
    }

    // Reads the temporary back (pack_verify); a difference or a failed read is the reason the
    // output is not published.
    bool verify(Stream* written, Stream* source, const PackRecord& record, const char* path, TextBuffer* error) {
        TextBuffer entry;
        const PackVerifyResult result = pack_verify(written, source, record, &entry);
        if (result == PackVerifyResult::same) return true;
        if (result == PackVerifyResult::failed || memory_ran_out()) {
            cli_format(error, memory_ran_out() ? cli_tr("%s: out of memory while reading it back")
                                               : cli_tr("%s: cannot read the written file back to check it"),
                       {Shown(path).get()});
        } else if (entry.length() == 0) {
            cli_format(error, cli_tr("%s: the written file does not read back as planned; nothing is written"),
                       {Shown(path).get()});
        } else {
            cli_format(error, cli_tr("%s: entry %s does not read back as planned; nothing is written"),
                       {Shown(path).get(), Shown(entry.text()).get()});
        }
        return false;
    }

    // The output is taken by an exclusive create and written through a temporary beside it,
    // which becomes the file only once complete: nothing is ever overwritten, and a failure
    // or an interrupt leaves nothing behind.
    bool write_output(const char* path, Stream* source, const PackRecord& record, u64* written, TextBuffer* error) {
        const i32 slash = sjis_find_last(path, '\\');
        HeapBlock<char> folder(text_duplicate_prefix(path, slash > 0 ? static_cast<size_t>(slash) : 1));
        if (!folder) {
            cli_format(error, cli_tr("out of memory"), {});
            return false;
        }
        if (!cli_make_folder(folder.get(), error)) return false;
        PlatError code = 0;
        PlatDir* dir = plat_dir_open(folder.get(), &code);
        if (!dir) {
            cli_format(error, cli_tr("cannot open the output folder: %s"), {Shown(folder.get()).get()});
            return false;
        }
        PlatOutput* output = nullptr;
        const PlatTake take = plat_output_create(dir, path + slash + 1, &output, &code);
        bool ok = take == PlatTake::done;
        if (take == PlatTake::taken) {
            cli_format(error, cli_tr("%s: the output exists; it is never overwritten: choose another -o"),
                       {Shown(path).get()});
        } else if (!ok) {
            cli_format(error, cli_tr("cannot create the output: %s"), {Shown(path).get()});
        }
        if (ok) {
            Stream stream = temporary_stream(plat_output_file(output));
            ok = pack_write_record(&stream, source, record, written, error) && *written == record.size;
            if (ok && !pack_verify_apply_test_damage(&stream)) {
                ok = false;
                cli_format(error, cli_tr("cannot write the output: %s"), {Shown(path).get()});
            }
            if (ok && !options_.no_verify) ok = verify(&stream, source, record, path, error);
            if (ok && !plat_output_publish(output, nullptr, &code)) {
                ok = false;
                error->clear();
                cli_format(error, cli_tr("cannot write the output: %s"), {Shown(path).get()});
            } else if (!ok) {
                plat_output_discard(output);
                if (error->length() == 0) cli_format(error, cli_tr("cannot write the output"), {});
            }
        }
        plat_dir_close(dir);
        return ok;
    }

    const CliOptions& options_;
    Reporter* reporter_;
    const u64 failures_at_start_ = heap_failure_count();
    bool refused_ = false;
};

// ---- rebuilding an archive from its converted folder ----

// Heap texts, each held once: the names of the folder already matched to an entry. A hash
// set, so that matching an archive of tens of thousands of entries takes time in proportion
// to its size.
class NameSet {
public:
    NameSet() = default;
    NameSet(const NameSet&) = delete;
    NameSet& operator=(const NameSet&) = delete;
    ~NameSet() {
        for (u32 i = 0; i < capacity_; ++i) heap_free(slots_[i]);
        heap_free(slots_);
    }

    bool contains(const char* name) const { return capacity_ > 0 && slots_[find(slots_, capacity_, name)] != nullptr; }
    // Takes name (a heap text; freed when the set holds it already). False when out of
    // memory: name is then still the caller's.
    bool add(char* name) {
        if (contains(name)) {
            heap_free(name);
            return true;
        }
        if (u64{count_ + 1} * 2 > capacity_ && !grow()) return false;
        slots_[find(slots_, capacity_, name)] = name;
        ++count_;
        return true;
    }

private:
    // FNV-1a over the bytes.
    static u32 hash(const char* name) {
        u32 h = 0x811C9DC5u;
        for (const char* at = name; *at != '\0'; ++at) h = (h ^ static_cast<u8>(*at)) * 0x01000193u;
        return h;
    }
    // The slot holding name, or the empty one where it would go (capacity: a power of two,
    // never full).
    static u32 find(char* const* slots, u32 capacity, const char* name) {
        const size_t length = text_length(name);
        u32 i = hash(name) & (capacity - 1);
        while (slots[i] && !(text_length(slots[i]) == length && mem_compare(slots[i], name, length) == 0))
            i = (i + 1) & (capacity - 1);
        return i;
    }
    bool grow() {
        const u64 capacity = capacity_ == 0 ? 64 : u64{capacity_} * 2;
        if (capacity > U32_ALL / sizeof(char*)) return false;
        auto** slots = static_cast<char**>(heap_alloc(static_cast<size_t>(capacity) * sizeof(char*)));
        if (!slots) return false;
        mem_fill(slots, 0, static_cast<size_t>(capacity) * sizeof(char*));
        for (u32 i = 0; i < capacity_; ++i)
            if (slots_[i]) slots[find(slots, static_cast<u32>(capacity), slots_[i])] = slots_[i];
        heap_free(slots_);
        slots_ = slots;
        capacity_ = static_cast<u32>(capacity);
        return true;
    }

    char** slots_ = nullptr;
    u32 capacity_ = 0;
    u32 count_ = 0;
};

class Rebuilder {
public:
    Rebuilder(PackRun* run, Stream* source, const char* folder, ErrorRecord* err)
        : run_(run), source_(source), folder_(folder), err_(err) {}
    ~Rebuilder() {
        path_manager_destroy(&paths_);
    }

    bool init() { return path_manager_init(&paths_) != 0; }

    // The archive at [start, start + size) of the source as a record: the original bytes
    // when nothing in it changed, else a rebuilt archive.
    bool plan_archive(u64 start, u64 size, const char* name, u32 depth, PackRecord* out) {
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
                cli_append_core_message(&damage, error_message(err_));
                return run_->refuse_file(name, cli_tr("%s: %s"), damage.text());
            }
            return run_->refuse_file(
                name, depth == 1 ? cli_tr("%s: not a PAC archive (a lone PGD or BGM is written with --pgd or --bgm and --new)")
                                 : cli_tr("%s: not a PAC archive"));
        }
        // The records as they stand, empty ones included: the decoder has removed those.
        u8 header[PAC_HEADER_SIZE];
        const u32 count = decoder->index_size / PAC_RECORD_SIZE;
        HeapBlock<u8> index(static_cast<size_t>(count) * PAC_RECORD_SIZE);
        if (!index || !stream_seek64(source_, start, STREAM_SEEK_BEGIN) ||
            !stream_read_exact(source_, header, PAC_HEADER_SIZE) ||
            !stream_read_exact(source_, index.get(), count * PAC_RECORD_SIZE)) {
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
        for (u32 i = 0; i < count && ok; ++i) {
            const u8* raw = index.get() + static_cast<size_t>(i) * PAC_RECORD_SIZE;
            PackRecord& record = archive->records[i];
            mem_move(record.name, raw, PAC_NAME_SIZE);
            const u32 entry_size = load_u32le(raw + PAC_SIZE_OFFSET);
            if (entry_size == 0) continue;
            HeapBlock<char> entry_name(pac_get_entry_name(decoder, entry));
            ++entry;
            if (!entry_name) {
                ok = run_->refuse(cli_tr("out of memory"));
                break;
            }
            const u64 entry_start = start + load_u32le(raw + PAC_OFFSET_OFFSET);
            ok = plan_entry(entry_name.get(), entry_start, entry_size, depth, &record);
            if (ok && record.kind != PackSourceKind::original) changed = true;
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
            if (data.unusable || data.is_link || (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))))
                continue;
            HeapBlock<char> relative(text_join(prefix, n));
            HeapBlock<char> path(text_join(folder, n));
            if (!relative || !path) {
                ok = run_->refuse(cli_tr("out of memory"));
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
                u8 name_bytes[PAC_NAME_SIZE];
                mem_move(name_bytes, record->name, PAC_NAME_SIZE);
                const bool ok = plan_archive(start, size, name, depth + 1, record);
                mem_move(record->name, name_bytes, PAC_NAME_SIZE);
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
    bool claim(char* name) { return claimed_.add(name); }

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
                bool plain = false;
                if (!find_plain_file(full, &plain)) {
                    heap_free(full);
                    for (u32 k = v + 1; k < variants; ++k) heap_free(names[k]);
                    return run_->refuse(cli_tr("out of memory"));
                }
                if (plain) {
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
            if (!read_file(found[i], &file)) {
                run_->refuse_file(found[i], cli_tr("%s: cannot be read"));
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
        if (count == 0) return true;

        int same = 1;
        if (bitmap) {
            BmpFileImageHolder original_file, original_picture;
            if (!load_original_picture(stream, size, &original_file.image, &original_picture.image))
                return read_failed(shown);
            BmpFileImageHolder picture;
            same = choose(found, count,
                          [&](const char* path, const Bytes& file) {
                              bmp_file_image_free(&picture.image);
                              PictureProblem why;
                              if (!load_picture(file, &picture.image, &why)) {
                                  run_->refuse_file(path, why.format, why.detail.text());
                                  return -1;
                              }
                              return bmp_32bpp_same_picture(picture.image, original_picture.image) ? 1 : 0;
                          },
                          bytes, file_shown);
            if (same != 0) {
                heap_free(bytes->data);
                bytes->data = nullptr;
                return same == 1;
            }
            if (count == 2 && !other_is_same(found, *file_shown, picture.image, original_picture.image)) return false;
            u32 ow = 0, oh = 0, nw = 0, nh = 0;
            dib_dimensions(original_picture.image.data + BMP_FILE_HEADER_SIZE, &ow, &oh);
            dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, &nw, &nh);
            if (ow != nw || oh != nh) {
                *size_changed = true;
                run_->warn_file(file_shown->get(), cli_tr("%s: the picture's size differs from the original's"));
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
        // Bytes are compared as they are.
        HeapBlock<u8> original(static_cast<size_t>(size));
        if (!original) return run_->refuse(cli_tr("out of memory"));
        if (!stream_seek64(stream, start, STREAM_SEEK_BEGIN) ||
            !stream_read_exact(stream, original.get(), static_cast<u32>(size)))
            return read_failed(shown);
        same = choose(found, count,
                      [&](const char*, const Bytes& file) {
                          return file.size == size && mem_compare(file.data, original.get(), static_cast<size_t>(size)) == 0
                                     ? 1
                                     : 0;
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
        if (!read_file(other, &file)) return run_->refuse_file(other, cli_tr("%s: cannot be read"));
        BmpFileImageHolder picture;
        PictureProblem why;
        if (!load_picture(file, &picture.image, &why)) return run_->refuse_file(other, why.format, why.detail.text());
        if (bmp_32bpp_same_picture(picture.image, original) || bmp_32bpp_same_picture(picture.image, edited)) return true;
        const Shown second(other);
        return run_->refuse_file(
            chosen.get(), cli_tr("%s and %s both differ from the original entry; keep the edit in one of them and restore or remove the other"),
            second.get());
    }

    bool take(PackRecord* record, Bytes* bytes, const char* name, const char* file, PackEdit edit = PackEdit::content) {
        if (!bytes->data) {
            ++run_->kept;
            run_->show(cli_tr("keep    %s"), name);
            return true;
        }
        if (bytes->size > PACK_LIMIT) return run_->refuse_file(file, cli_tr("%s: larger than 4 GiB"));
        record->edited = text_duplicate(file);
        if (!record->edited) return run_->refuse(cli_tr("out of memory"));
        record->edit = edit;
        record->kind = PackSourceKind::bytes;
        record->size = bytes->size;
        record->bytes = bytes->release();
        ++run_->replaced;
        run_->show(cli_tr("replace %s <- %s"), name, file);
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
        const u8* header = pgd->payload;
        const u8* content = pgd->payload + PGD_HEADER_SIZE;
        const u32 content_size = pgd->payload_size - PGD_HEADER_SIZE;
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
    ErrorRecord* err_;
    PathManager paths_{};
    NameSet claimed_;
    u32 matched_ = 0;  // files of the folder that belong to an entry
};

// ---- a new archive from a folder tree ----

struct FolderEntry {
    char* name;  // entry name (cp932, '\' separators)
    char* path;  // full internal path
    bool is_archive;
};

class FolderPacker {
public:
    explicit FolderPacker(PackRun* run) : run_(run) {}

    // The folder's files (recursively) as one archive; folders named X_pac become archives X.pac.
    bool plan(const char* folder, const char* shown, PackRecord* out) {
        FolderEntry* entries = nullptr;
        u32 count = 0, capacity = 0;
        bool ok = collect(folder, "", &entries, &count, &capacity);
        if (ok && count == 0) ok = run_->refuse_file(shown, cli_tr("%s: holds no files; an archive needs at least one entry"));
        if (ok && count > PAC_MAX_ENTRIES) ok = run_->refuse_file(shown, cli_tr("%s: more than 65535 entries; a PAC index cannot count them"));
        PackArchive* archive = nullptr;
        if (ok) ok = sort(entries, count);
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
            if (entries[i].is_archive) {
                ok = plan(entries[i].path, entries[i].path, &record);
                mem_fill(record.name, 0, PAC_NAME_SIZE);
                mem_move(record.name, entries[i].name, length);
                if (ok) run_->show(cli_tr("add     %s <- %s"), entries[i].name, entries[i].path);
                continue;
            }
            PlatFile* file = plat_file_open(entries[i].path, true, false, PlatDisposition::open_existing);
            u64 size = 0;
            const bool sized = file && plat_file_size(file, &size);
            if (file) plat_file_close(file);
            if (!sized) {
                ok = run_->refuse_file(entries[i].path, cli_tr("%s: cannot be read"));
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
            run_->show(cli_tr("add     %s <- %s"), entries[i].name, record.path);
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
            if (data.is_link) continue;
            HeapBlock<char> path(text_join(folder, n));
            HeapBlock<char> entry(text_join(prefix, n));
            if (!path || !entry) {
                ok = run_->refuse(cli_tr("out of memory"));
                break;
            }
            if (!data.is_directory) {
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
    Rebuilder rebuilder(run, source.stream, folder_slash.get(), errors.err);
    if (!rebuilder.init()) {
        run->refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    const char* shown = original.get() + (sjis_find_last(original.get(), '\\') + 1);
    PackRecord record = pack_record_empty();
    const bool planned = rebuilder.plan_archive(0, size, shown, 1, &record);
    int status = CLI_EXIT_LOGGED;
    if (planned && !run->refused() && rebuilder.check_folder_matches(shown, folder.get()) &&
        rebuilder.warn_unmatched(folder_slash.get(), ""))
        status = run->finish(output, source.stream, record);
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
    FolderPacker packer(run);
    PackRecord record = pack_record_empty();
    int status = CLI_EXIT_LOGGED;
    if (packer.plan(folder_slash.get(), folder.get(), &record)) status = run->finish(output, nullptr, record);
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
    const int status = run->finish(output, nullptr, record);
    pack_record_clear(&record);
    return status;
}

}  // namespace

int cli_pack(const CliOptions& options) {
    Reporter reporter;
    PackRun run(options, &reporter);
    if (!reporter.has_lock()) {
        run.refuse(cli_tr("out of memory"));
        return CLI_EXIT_LOGGED;
    }
    HeapBlock<char> output(resolve(options.output_folder, &run));
    if (!output) return failed_argument(run);
    if (!output_is_free(output.get(), &run)) return CLI_EXIT_LOGGED;
    if (options.pack_bgm || options.pack_pgd) return pack_single(options, output.get(), &run);
    if (options.pack_new) return pack_new_archive(options, output.get(), &run);
    return pack_rebuild(options, output.get(), &run);
}
