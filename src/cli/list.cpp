// --list: what each container holds and what every entry would be written as, found with
// the same decoders, probes and order of trials as the conversion, without writing anything.
#include "cli/convert.h"
#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/reporter.h"
#include "content/ogg_probe.h"
#include "content/png_probe.h"
#include "content/wave_probe.h"
#include "core/error_record.h"
#include "formats/bgm.h"
#include "formats/expander.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "image/bmp.h"
#include "image/tga.h"
#include "io/file_stream.h"
#include "io/heap.h"
#include "io/text.h"
#include "paths/input_file_list.h"
#include "paths/output_naming.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// Bytes that may follow a TGA image in an entry that is still written as ".tga".
constexpr u64 TGA_MAX_TRAILING = 16;
// Width of the right-aligned size column; a longer number is printed in full and pushes the name
// to the right.
constexpr u32 SIZE_COLUMN = 10;

// Hides the decoder's type behind void*, so that one walk serves all formats. A decoder must go
// back to the ops and destroy of the format that created it, because these cast the pointer
// without a check.
struct ContainerFormat {
    const char* kind;
    void* (*create)(const char* name, Stream* stream, u32 size_low, u32 size_high,
                    const FileTime* file_time, ErrorRecord* err);
    int (*destroy)(void* decoder, ErrorRecord* err);
    DecoderEntryOps* (*ops)(void* decoder);
    bool tries_containers;  // entries are offered to the container formats first
};

// Create and Destroy are template parameters and not arguments, so the lambdas need no captures
// and can convert to plain function pointers.
template <typename D, D* (*Create)(const char*, Stream*, u32, u32, const FileTime*, ErrorRecord*),
          int (*Destroy)(D*, ErrorRecord*)>
constexpr ContainerFormat make_format(const char* kind, bool tries_containers) {
    return ContainerFormat{
        kind,
        [](const char* name, Stream* stream, u32 low, u32 high, const FileTime* time,
           ErrorRecord* err) -> void* { return Create(name, stream, low, high, time, err); },
        [](void* decoder, ErrorRecord* err) { return Destroy(static_cast<D*>(decoder), err); },
        [](void* decoder) { return &static_cast<D*>(decoder)->ops; },
        tries_containers,
    };
}

// Only entries of a PAC are offered to the container formats again; those of the other two go
// straight to the content probes.
const ContainerFormat PAC = make_format<PacDecoder, pac_decoder_create, pac_decoder_destroy>("pac", true);
const ContainerFormat BGM = make_format<BgmDecoder, bgm_decoder_create, bgm_decoder_destroy>("bgm", false);
const ContainerFormat PGD = make_format<PgdDecoder, pgd_decoder_create, pgd_decoder_destroy>("pgd", false);
// The order in which the conversion offers data to the container formats.
const ContainerFormat* const CONTAINERS[] = {&PAC, &BGM, &PGD};

// The extension file output gives an entry of a kind; null keeps the entry's own.
const char* extension_of(const char* kind) {
    struct KindExtension {
        const char* kind;
        const char* extension;
    };
    static const KindExtension TABLE[] = {
        {"png", ".png"}, {"ogg", ".ogg"}, {"wav", ".wav"}, {"tga", ".tga"}, {"bmp", ".bmp"},
    };
    // Equal lengths are required first. As each kind in the table has three letters, comparing 3
    // bytes then stays inside both texts, and "data" matches no row, which gives null.
    for (const KindExtension& row : TABLE)
        if (text_length(kind) == text_length(row.kind) && mem_compare(kind, row.kind, 3) == 0)
            return row.extension;
    return nullptr;
}

// A null internal_path leaves the argument empty, for formats that have no %s.
void warn(Reporter* reporter, const char* format, const char* internal_path) {
    TextBuffer path;
    if (internal_path) append_terminal_text(&path, internal_path, true);
    TextBuffer text;
    cli_format(&text, format, {path.text()});
    reporter->warning(text.text());
}

// Walks each input depth first: offer finds the format, list_entries goes through its entries, and
// list_entry calls offer again for an entry that may be a container. err_ carries the current
// error and the stack of file names for messages, paths_ the folders from which output names are
// built. Both are shared by all levels, so each level must undo its own pushes; list_file resets
// them between inputs.
class Lister {
public:
    Lister(Reporter* reporter, int image_format, bool names, ErrorRecord* err)
        : reporter_(reporter), image_format_(image_format), names_(names), err_(err) {
        // The constructor cannot return a failure, so the result is kept and list_file checks it
        // before it offers anything.
        paths_ok_ = path_manager_init(&paths_) != 0;
    }
    ~Lister() { path_manager_destroy(&paths_); }

    void print_header() {
        TextBuffer line;
        cli_format(&line, names_ ? cli_tr("kind       size  name  -> written as") : cli_tr("kind       size  name"), {});
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    // The totals cover all inputs listed through this object. A container found inside another
    // adds to the containers, not to the entries or their bytes.
    void print_totals() {
        TextBuffer numbers[3];
        numbers[0].append_u64(containers_);
        numbers[1].append_u64(entries_);
        numbers[2].append_u64(entry_bytes_);
        TextBuffer line;
        cli_format(&line, cli_tr("%s containers, %s entries in them at every level, %s bytes in those entries"),
                   {numbers[0].text(), numbers[1].text(), numbers[2].text()});
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    // One input file: its own line (shown as the user named it, UTF-8), then its entries.
    void list_file(const char* path, const char* name, const char* shown) {
        // The file name pushed below and the relative folder pushed by offer are not popped at the
        // end of an input, so they are cleared here before the next one.
        error_clear(err_);
        error_clear_file_names(err_);
        path_manager_clear_relative_dirs(&paths_);
        path_manager_clear_extra_dirs(&paths_);
        Stream* stream = file_stream_create();
        if (!stream || !stream->open(stream, path, STREAM_READ, STREAM_OPEN_EXISTING)) {
            stream_destroy(stream);
            warn(reporter_, cli_tr("cannot open file: %s"), path);
            return;
        }
        // Used for the printed line only; offer gets the U32_ALL pair as the size for the decoder.
        // The value stays 0 if the query does not fill it in.
        u64 size = 0;
        stream_size64(stream, &size);
        // Points into the caller's path and is valid only during this call; offer needs it for the
        // folder of an archive.
        top_name_ = name;
        if (!error_push_file_name(err_, path) || !paths_ok_) {
            warn(reporter_, cli_tr("out of memory"), nullptr);
        } else if (!offer(name, stream, U32_ALL, U32_ALL, size, shown, 1, 0, CONTAINERS, 3)) {
            // offer returns false both for a failure and for data that no format took; only the
            // error record tells the two apart.
            if (error_is_set(err_))
                report();
            else
                warn(reporter_, cli_tr("not a game file (PAC, PGD or BGM): %s"), path);
        }
        stream_destroy(stream);
    }

private:
    // Offers data to the given container formats in order; true when one took it (its line
    // and entries are printed). False with err set on a failure.
    // shown_name: UTF-8.
    bool offer(const char* name, Stream* stream, u32 size_low, u32 size_high, u64 size,
               const char* shown_name, u32 depth, u32 indent, const ContainerFormat* const* formats,
               u32 format_count) {
        // Stops at the first format that takes the data, so the order of the formats decides. A
        // null decoder without an error means "not this format"; with an error the search ends, so
        // that a failure is not mistaken for a mismatch.
        for (u32 f = 0; f < format_count; ++f) {
            const ContainerFormat& format = *formats[f];
            void* decoder = format.create(name, stream, size_low, size_high, nullptr, err_);
            if (!decoder) {
                if (error_is_set(err_)) return false;
                continue;
            }
            // Printed before the entries are visited, so that the container stands above them.
            print_line(indent, format.kind, size, shown_name, nullptr);
            ++containers_;
            // An input's outputs go below its own folder (an archive) or convert\ (as the
            // conversion does).
            if (depth == 1 && indent == 0)
                path_manager_push_relative_dir(&paths_, &format == &PAC ? top_name_ : "convert");
            // depth counts nested archives and is raised by list_entry alone; indent counts
            // printed levels and grows for each container. An archive's BGM entry thus keeps the
            // archive's depth but has its own entries printed further in.
            list_entries(format, decoder, depth, indent + 1);
            // A failure while closing is reported, but the data still counts as taken because its
            // entries are already listed.
            if (!format.destroy(decoder, err_)) report();
            return true;
        }
        return false;
    }

    void list_entries(const ContainerFormat& format, void* decoder, u32 depth, u32 indent) {
        DecoderEntryOps* ops = format.ops(decoder);
        const u32 count = ops->get_entry_count(decoder);
        for (u32 i = 0; i < count; ++i) {
            // Each entry starts without an error, so a broken one does not stop those after it.
            error_clear(err_);
            HeapText name(ops->get_entry_name(decoder, i));
            if (!name) {
                warn(reporter_, cli_tr("an entry name cannot be read (out of memory)"), nullptr);
                continue;
            }
            if (!error_push_nested_file_name(err_, name.get())) {
                warn(reporter_, cli_tr("out of memory"), nullptr);
                continue;
            }
            list_entry(format, decoder, ops, i, name.get(), depth, indent);
            // Has to come before the pop, because report takes the file name from the top of the
            // stack. The two failure paths above skip the pop, as nothing was pushed there.
            if (error_is_set(err_)) report();
            error_pop_file_name(err_);
        }
    }

    // Tries a nested archive first, then the other containers, then the plain content types. A
    // step runs only if nothing has taken the entry and no error is set; an error left in err_ is
    // reported by list_entries.
    void list_entry(const ContainerFormat& format, void* decoder, DecoderEntryOps* ops, u32 index,
                    const char* name, u32 depth, u32 indent) {
        Stream* stream = nullptr;
        void* owned_marker = nullptr;
        u32 size_low = 0;
        u32 size_high = 0;
        if (!ops->open_entry(decoder, index, &stream, &owned_marker, &size_low, &size_high, 0, err_))
            return;
        const u64 size = u64_from_pair(size_low, size_high);
        TextBuffer entry_name;
        shown(name, &entry_name);
        bool taken = false;
        if (format.tries_containers) {
            // With a limit of N, an archive at depth N is still opened, but archives among its
            // entries are not.
            if (depth < EXPANDER_MAX_PAC_DEPTH) {
                const ContainerFormat* const nested[] = {&PAC};
                // The archive's name becomes a folder for the entries inside it. It is popped only
                // if the push worked, otherwise a folder of an outer level would be lost.
                const bool pushed = path_manager_push_extra_dir(&paths_, name) != 0;
                taken = offer(name, stream, size_low, size_high, size, entry_name.text(), depth + 1, indent, nested, 1);
                if (pushed) path_manager_pop_extra_dir(&paths_);
            } else {
                warn_if_too_deep(name, stream, size_low, size_high);
            }
            if (!taken && !error_is_set(err_)) {
                // These are offered at the same depth, since the limit counts only archives, and
                // without an extra folder.
                const ContainerFormat* const others[] = {&BGM, &PGD};
                taken = offer(name, stream, size_low, size_high, size, entry_name.text(), depth, indent, others, 2);
            }
        }
        if (!taken && !error_is_set(err_)) {
            const char* kind = content_kind(stream, size_low, size_high);
            // After a read failure kind is null: the entry is neither printed nor counted.
            if (kind) {
                ++entries_;
                entry_bytes_ += size;
                TextBuffer written;
                if (names_) output_name(name, extension_of(kind), &written);
                print_line(indent, kind, size, entry_name.text(), names_ ? written.text() : nullptr);
            }
        }
        // A marker means that the stream was opened for this entry, and both are released here.
        // Without one the stream is left alone. This must wait until the nested listing and the
        // probes have finished reading.
        if (owned_marker) {
            stream_destroy(stream);
            heap_free(owned_marker);
        }
    }

    // An archive this deep is written as plain data by the conversion; say why.
    void warn_if_too_deep(const char* name, Stream* stream, u32 size_low, u32 size_high) {
        // Opening a decoder is the test for an archive; it is closed again without reading
        // entries. If the attempt fails with an error, the error stays in err_ and keeps
        // list_entry from trying further.
        void* decoder = PAC.create(name, stream, size_low, size_high, nullptr, err_);
        if (!decoder) return;
        PAC.destroy(decoder, err_);
        TextBuffer levels;
        levels.append_u64(EXPANDER_MAX_PAC_DEPTH);
        TextBuffer path;
        // Uses the file name from err_, which list_entries has pushed for this entry, and not just
        // the bare entry name.
        append_terminal_text(&path, error_file_name(err_), true);
        TextBuffer text;
        cli_format(&text, cli_tr("archives nest deeper than %s levels; this one is not opened: %s"),
                   {levels.text(), path.text()});
        reporter_->warning(text.text());
    }

    // What file output would write the entry as, or null after a read failure (reported).
    const char* content_kind(Stream* stream, u32 size_low, u32 size_high) {
        u64 position = 0;
        u64 stream_size = 0;
        if (!stream_tell64(stream, &position) || !stream_size64(stream, &stream_size) ||
            position > stream_size)
            return read_failed();
        const u64 rest = stream_size - position;
        const u64 wanted = u64_from_pair(size_low, size_high);
        // The size is cut to what the stream still holds: at position 900 of 1000 bytes, an entry
        // said to have 200 is probed as 100. The U32_ALL pair means everything up to the end.
        const u64 length = pair_is_all(size_low, size_high) || wanted > rest ? rest : wanted;
        const u32 low = u64_low(length);
        const u32 high = u64_high(length);

        int io_error = 0;
        const char* kind = "data";
        u32 found_low = 0;
        u32 found_high = 0;
        // Each further probe runs only while io_error is 0, so that a failed read is not taken for
        // "some other type" and the entry listed under a wrong kind.
        if (png_probe(stream, low, high, &found_low, &found_high, &io_error)) {
            kind = "png";
        } else if (!io_error && ogg_probe(stream, low, high, &io_error)) {
            kind = "ogg";
        } else if (!io_error && wave_probe(stream, low, high, &found_low, &found_high, &io_error)) {
            kind = "wav";
        } else if (!io_error && tga_probe(stream, low, high, &found_low, &found_high, &io_error)) {
            const u64 tga = u64_from_pair(found_low, found_high);
            // The first test keeps the subtraction from wrapping. An entry of 1040 bytes with an
            // image of 1030 has 10 left over and is "tga"; with an image of 1000 the 40 left over
            // make it "data".
            if (tga <= length && length - tga <= TGA_MAX_TRAILING) kind = "tga";
        }
        if (io_error) return read_failed();
        // Tried even when an earlier probe matched, and a hit here overrides that kind.
        // image_format_ then decides whether the bitmap is listed as "png" or "bmp"; its pixels
        // are looked at only for IMAGE_FORMAT_PNG_FOR_ALPHA.
        if (bmp_probe(stream, low, high, &found_low, &found_high, &io_error)) {
            switch (image_format_) {
                case IMAGE_FORMAT_ALL_PNG: return "png";
                case IMAGE_FORMAT_PNG_FOR_ALPHA: {
                    int error = 0;
                    const bool alpha = bmp_stream_has_alpha(stream, low, high, &error);
                    if (error) return read_failed();
                    return alpha ? "png" : "bmp";
                }
                default: return "bmp";
            }
        }
        if (io_error) return read_failed();
        return kind;
    }

    // Warns directly and leaves err_ unset, so list_entries does not report the same entry twice.
    // The null return lets callers leave with a single statement.
    const char* read_failed() {
        warn(reporter_, cli_tr("cannot read the entry %s"), error_file_name(err_));
        return nullptr;
    }

    // An entry name as the lines show it: UTF-8 with the platform's separators.
    static void shown(const char* name, TextBuffer* out) { append_terminal_text(out, name, true); }

    // The output's first-choice path below the output folder, as make_output_path builds it.
    void output_name(const char* name, const char* extension, TextBuffer* out) {
        // The path is put together from the relative folder, the folders of nested archives and
        // the entry's normalised name. When a step fails, out stays empty and print_line leaves
        // out the arrow.
        const char* rel = path_manager_relative_dir(&paths_);
        // Works on a copy, because normalize_path changes the text in place and list_entries still
        // uses the name.
        HeapText normalized(text_duplicate(name));
        if (!rel || !normalized || !normalize_path(normalized.get(), normalized.get(), 0)) return;
        HeapText tail(text_join(path_manager_extra_dir(&paths_), normalized.get()));
        if (!tail) return;
        const size_t length = text_length(tail.get());
        HeapText room(static_cast<char*>(heap_alloc(length + text_length(extension) + 1)));
        if (!room) return;
        mem_move(room.get(), tail.get(), length + 1);
        if (extension) replace_extension(room.get(), extension);
        // The first call, without a target, only measures; the second one writes into the block,
        // which has one byte more for the terminator.
        HeapText portable(static_cast<char*>(heap_alloc(make_portable_components(room.get(), nullptr) + 1)));
        if (!portable) return;
        make_portable_components(room.get(), portable.get());
        HeapText path(text_join(rel, portable.get()));
        if (path) append_terminal_text(out, path.get(), true);
    }

    // name and written: UTF-8 (written null for none).
    void print_line(u32 indent, const char* kind, u64 size, const char* name, const char* written) {
        // The line is put together in full and written with a single call.
        TextBuffer line;
        for (u32 i = 0; i < indent; ++i) line.append("  ");
        line.append(kind);
        // Pads to the length of "data", the longest kind, so that "pac" gets one space and the
        // sizes line up.
        for (size_t n = text_length(kind); n < 4; ++n) line.append_char(' ');
        TextBuffer digits;
        digits.append_u64(size);
        // Right-aligns the size: 1234 has four digits and gets six spaces in front.
        for (size_t n = digits.length(); n < SIZE_COLUMN; ++n) line.append_char(' ');
        line.append(digits.text());
        line.append("  ");
        line.append(name);
        if (written && written[0] != '\0') {
            line.append("  -> ");
            line.append(written);
        }
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    // Logs the error with the current file name, then clears the error so that the next step does
    // not see it. The stack of names stays for the caller to pop.
    void report() {
        reporter_->log(error_message(err_), error_file_name(err_));
        error_clear(err_);
    }

    Reporter* reporter_;
    int image_format_;
    bool names_;  // --format given: each entry's output name beside it
    // Not owned: cli_list creates it and destroys it after the last use.
    ErrorRecord* err_;
    PathManager paths_{};
    bool paths_ok_ = false;
    const char* top_name_ = "";
    u32 containers_ = 0;
    // Counts only entries that are not containers themselves and whose kind could be found;
    // entry_bytes_ adds up the sizes of the same entries.
    u32 entries_ = 0;
    u64 entry_bytes_ = 0;
};

// How the user named file i of a selection (UTF-8): the argument itself, or the --batch
// folder as given followed by the file's path below it.
void shown_input(const CliOptions& options, const Selection& selection, u32 i, const char* name,
                 TextBuffer* out) {
    // Present only for FILE arguments. The stored index is needed because skipped files and the
    // grouping by folder make i differ from the position on the command line.
    if (selection.arguments) {
        out->append(options.inputs[selection.arguments[i]]);
        return;
    }
    const char* folder = options.batch_folder ? options.batch_folder : "";
    out->append(folder);
    const size_t n = text_length(folder);
    // An empty folder is treated as if it ended in a separator, so that none is put before the
    // name and the path does not turn into an absolute one.
    const char last = n > 0 ? folder[n - 1] : '/';
    // A trailing backslash counts as a separator only where PLAT_BACKSLASH_IS_ROOT is not set;
    // elsewhere it is part of the folder's name. Where it is set, both "in" and "in/" with a.pac
    // give "in/a.pac".
    if (last != '/' && !(last == '\\' && !PLAT_BACKSLASH_IS_ROOT)) out->append_char(PLAT_BACKSLASH_IS_ROOT ? '/' : '\\');
    append_terminal_text(out, name, true);
}

}  // namespace

int cli_list(const CliOptions& options) {
    Reporter reporter;
    SelectionList selections;
    // The reason has been reported already, so only the status is left to return.
    if (!cli_prepare(options, &reporter, &selections)) return CLI_EXIT_USAGE;
    ErrorRecord* err = error_record_create(0);
    if (!err) {
        warn(&reporter, cli_tr("out of memory"), nullptr);
        return CLI_EXIT_USAGE;
    }
    Lister lister(&reporter, options.image_format, options.format_given, err);
    lister.print_header();
    for (u32 s = 0; s < selections.count(); ++s) {
        InputFileList inputs;
        file_list_init(&inputs);
        if (!file_list_set(&inputs, selections[s].buffer)) {
            warn(&reporter, cli_tr("out of memory"), nullptr);
            // Only this selection is given up; the warning makes the exit status CLI_EXIT_LOGGED
            // at the end.
            continue;
        }
        const i32 folder_length = file_list_folder_length(&inputs);
        for (u32 i = 0; i < file_list_count(&inputs); ++i) {
            HeapText path(file_list_path(&inputs, i));
            if (!path) {
                warn(&reporter, cli_tr("out of memory"), nullptr);
                continue;
            }
            const char* name = path.get() + (folder_length > 0 ? folder_length : 0);
            // A negative folder length marks a selection that is one full path, so the name is cut
            // out here. Without a separator cut is -1 and the name is the whole path.
            if (folder_length < 0) {
                const i32 cut = sjis_find_last(path.get(), '\\');
                name = path.get() + cut + 1;
            }
            TextBuffer shown;
            shown_input(options, selections[s], i, name, &shown);
            // name points into path, which therefore has to live until the call returns.
            lister.list_file(path.get(), name, shown.text());
        }
        file_list_clear(&inputs);
    }
    lister.print_totals();
    // The Lister still holds this pointer, but its destructor touches only paths_, so the record
    // may go first.
    error_record_destroy(err);
    // Any line the reporter has written, even a warning from collecting the inputs, turns the
    // status into CLI_EXIT_LOGGED.
    return reporter.lines_written() > 0 ? CLI_EXIT_LOGGED : CLI_EXIT_OK;
}
