// --list: what each container holds and what every entry would be written as, found with
// the same decoders, probes and order of trials as the conversion, without writing anything.
#include "cli/convert.h"
#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
#include "content/content_kind.h"
#include "report/error_record.h"
#include "formats/container_walk.h"
#include "io/file_stream.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "core/conversion_worker.h"
#include "paths/entry_output_name.h"
#include "paths/input_file_list.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// Width of the right-aligned size column; a longer number is printed in full and pushes the name
// to the right.
constexpr u32 SIZE_COLUMN = 10;

// The kind column: what the entry is written as.
const char* kind_label(ContentKind kind, bool png) {
    switch (kind) {
        case ContentKind::png: return "png";
        case ContentKind::ogg: return "ogg";
        case ContentKind::wave: return "wav";
        case ContentKind::tga: return "tga";
        case ContentKind::bitmap: return png ? "png" : "bmp";
        case ContentKind::data: break;
    }
    return "data";
}

// A null internal_path leaves the argument empty, for formats that have no %s.
void warn(Reporter* reporter, const char* format, const char* internal_path) {
    TextBuffer path;
    if (internal_path) append_terminal_text(&path, internal_path, true);
    TextBuffer text;
    cli_format(&text, format, {path.text()});
    reporter->warning(text.text());
}

class Lister final : public ContainerVisitor {
public:
    Lister(Reporter* reporter, int image_format, bool names, ErrorRecord* err)
        : reporter_(reporter), image_format_(image_format), names_(names), err_(err), walker_(this, err) {
        paths_ok_ = path_manager_init(&paths_) != 0;
    }
    ~Lister() { path_manager_destroy(&paths_); }

    void print_header() {
        TextBuffer line;
        cli_format(&line, names_ ? cli_tr("kind       size  name  -> written as") : cli_tr("kind       size  name"), {});
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    // The figures of the conversion's summary: input files, every entry of every container
    // (nested containers and their own entries both count), and the entries written as files.
    void print_totals() {
        TextBuffer numbers[5];
        numbers[0].append_u64(files_);
        numbers[1].append_u64(containers_);
        numbers[2].append_u64(entries_);
        numbers[3].append_u64(files_to_write_);
        numbers[4].append_u64(entry_bytes_);
        TextBuffer line;
        cli_format(&line, cli_tr("files %s, containers %s, entries %s, files to write %s (%s bytes)"),
                   {numbers[0].text(), numbers[1].text(), numbers[2].text(), numbers[3].text(), numbers[4].text()});
        if (not_game_files_ > 0) {
            TextBuffer others;
            others.append_u64(not_game_files_);
            cli_format(&line, cli_tr(", not game files %s"), {others.text()});
        }
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    // One input file: its own line (shown as the user named it, UTF-8), then its entries.
    // batch: a file that is no game file does not decide the exit status.
    void list_file(const char* path, const char* name, const char* shown, bool batch) {
        ++files_;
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
        u64 size = 0;
        stream_size64(stream, &size);
        top_name_ = name;
        top_shown_ = shown;
        top_size_ = size;
        if (!error_push_file_name(err_, path) || !paths_ok_) {
            warn(reporter_, cli_tr("out of memory"), nullptr);
        } else if (!walker_.offer(ContainerTrial::every, name, stream, U64_ALL, nullptr, 1)) {
            if (error_is_set(err_) || container_describe_damage(stream, U64_ALL, err_)) {
                report();
            } else {
                const Message message = message_make(MessageId::not_a_game_file);
                reporter_->log_not_a_game_file(&message, path, !batch);
                ++not_game_files_;
            }
        }
        stream_destroy(stream);
    }

    // A container's line; an input's outputs go below its own folder (an archive) or
    // convert\ (as the conversion does).
    bool enter(const WalkContainer& container) override {
        TextBuffer name;
        if (container.holder) shown(container.name, &name);
        print_line(container.level, container.format->kind, container.holder ? container.size : top_size_,
                   container.holder ? name.text() : top_shown_, nullptr);
        ++containers_;
        entries_ += container.entry_count;
        if (!container.holder) path_manager_push_relative_dir(&paths_, container.format->nests ? top_name_ : "convert");
        return true;
    }

    void closed(const WalkContainer&, bool destroyed) override {
        if (!destroyed) report();
    }

    WalkStep before_entry(const WalkContainer&, u32) override {
        error_clear(err_);
        return WalkStep::next;
    }

    void name_missing(WalkEntry&) override {
        warn(reporter_, cli_tr("an entry name cannot be read (out of memory)"), nullptr);
    }

    bool named(WalkEntry& entry) override {
        if (!error_push_nested_file_name(err_, entry.name)) {
            warn(reporter_, cli_tr("out of memory"), nullptr);
            return false;
        }
        ++entry.names_pushed;
        return true;
    }

    bool nesting_begin(WalkEntry& entry) override {
        if (entry.depth < CONTAINER_MAX_DEPTH && path_manager_push_extra_dir(&paths_, entry.name))
            ++entry.dirs_pushed;
        return true;
    }

    bool nesting_end(WalkEntry& entry) override {
        pop_dirs(entry);
        return true;
    }

    // An archive this deep is written as plain data by the conversion; say why.
    void too_deep(WalkEntry&, const ContainerFormat&) override {
        TextBuffer levels;
        levels.append_u64(CONTAINER_MAX_DEPTH);
        TextBuffer path;
        append_terminal_text(&path, error_file_name(err_), true);
        TextBuffer text;
        cli_format(&text, cli_tr("archives nest deeper than %s levels; this one is not opened: %s"),
                   {levels.text(), path.text()});
        reporter_->warning(text.text());
    }

    bool plain(WalkEntry& entry, WalkDamageCheck&) override {
        const char* extension = nullptr;
        const char* kind = content_kind(entry.stream, entry.size, &extension);
        if (!kind) return false;
        ++files_to_write_;
        entry_bytes_ += entry.size;
        // The entry under the name the conversion writes it as, below the input's folder;
        // with --format also the whole path below the output folder.
        TextBuffer output;
        TextBuffer written;
        output_name(entry.name, extension, &output, names_ ? &written : nullptr);
        TextBuffer entry_name;
        if (output.length() == 0) shown(entry.name, &entry_name);
        print_line(entry.container ? entry.container->level + 1 : 1, kind, entry.size,
                   output.length() > 0 ? output.text() : entry_name.text(), names_ ? written.text() : nullptr);
        // The conversion copies a damaged archive or picture as it stands, and says so (the
        // walk appends it to the damage's message).
        return true;
    }

    WalkStep after_entry(WalkEntry& entry, bool) override {
        pop_dirs(entry);
        if (error_is_set(err_)) report();
        if (entry.names_pushed > 0) error_pop_file_name(err_);
        entry.names_pushed = 0;
        return WalkStep::next;
    }

private:
    void pop_dirs(WalkEntry& entry) {
        for (; entry.dirs_pushed > 0; --entry.dirs_pushed) path_manager_pop_extra_dir(&paths_);
    }

    // What file output would write the entry as, or null after a read failure (reported).
    const char* content_kind(Stream* stream, u64 size, const char** extension) {
        u64 position = 0;
        u64 stream_size = 0;
        if (!stream_tell64(stream, &position) || !stream_size64(stream, &stream_size) ||
            position > stream_size)
            return read_failed();
        const u64 length = size_clip(size, stream_size - position);
        ContentKind kind = ContentKind::data;
        if (!content_classify(stream, length, &kind, nullptr)) return read_failed();
        bool png = false;
        if (kind == ContentKind::bitmap) {
            int error = 0;
            if (!content_bitmap_as_png(image_format_, stream, u64_low(length), u64_high(length),
                                       &png, &error, nullptr) &&
                error)
                return read_failed();
        }
        *extension = content_extension(kind, png);
        return kind_label(kind, png);
    }

    // Warns directly and leaves err_ unset, so list_entries does not report the same entry twice.
    // The null return lets callers leave with a single statement.
    const char* read_failed() {
        warn(reporter_, cli_tr("cannot read the entry %s"), error_file_name(err_));
        return nullptr;
    }

    // An entry name as the lines show it: UTF-8 with the platform's separators.
    static void shown(const char* name, TextBuffer* out) { append_terminal_text(out, name, true); }

    // The output's first-choice name below the input's folder (out) and, when full is
    // given, below the output folder, as output naming builds them. Nothing without memory.
    void output_name(const char* name, const char* extension, TextBuffer* out, TextBuffer* full) {
        HeapBlock<char> below(entry_output_name(path_manager_extra_dir(&paths_), name, 0, extension));
        if (!below) return;
        append_terminal_text(out, below.get(), true);
        const char* rel = path_manager_relative_dir(&paths_);
        HeapBlock<char> path(rel && full ? text_join(rel, below.get()) : nullptr);
        if (path) append_terminal_text(full, path.get(), true);
    }

    // name and written: UTF-8 (written null for none).
    // The kind and size columns stay aligned; the name is indented by the nesting depth.
    void print_line(u32 indent, const char* kind, u64 size, const char* name, const char* written) {
        TextBuffer line;
        line.append(kind);
        for (size_t n = text_length(kind); n < 4; ++n) line.append_char(' ');
        TextBuffer digits;
        digits.append_u64(size);
        for (size_t n = digits.length(); n < SIZE_COLUMN; ++n) line.append_char(' ');
        line.append(digits.text());
        line.append("  ");
        for (u32 i = 0; i < indent; ++i) line.append("  ");
        line.append(name);
        if (written && written[0] != '\0') {
            line.append("  -> ");
            line.append(written);
        }
        line.append(CONSOLE_LINE_END);
        console_write(ConsoleStream::output, line.text(), line.length());
    }

    void report() {
        Message message;
        error_get(err_, &message);
        reporter_->log(&message, error_file_name(err_));
        error_clear(err_);
    }

    Reporter* reporter_;
    int image_format_;
    bool names_;  // --format given: each entry's output name beside it
    ErrorRecord* err_;
    PathManager paths_{};
    bool paths_ok_ = false;
    ContainerWalker walker_;
    const char* top_name_ = "";
    const char* top_shown_ = "";  // UTF-8
    u64 top_size_ = 0;
    u32 files_ = 0;
    u32 not_game_files_ = 0;
    u32 containers_ = 0;
    u64 entries_ = 0;
    u32 files_to_write_ = 0;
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
            continue;
        }
        const i32 folder_length = file_list_folder_length(&inputs);
        for (u32 i = 0; i < file_list_count(&inputs); ++i) {
            HeapBlock<char> path(file_list_path(&inputs, i));
            if (!path) {
                warn(&reporter, cli_tr("out of memory"), nullptr);
                continue;
            }
            const char* name = path.get() + (folder_length > 0 ? folder_length : 0);
            if (folder_length < 0) {
                const i32 cut = sjis_find_last(path.get(), '\\');
                name = path.get() + cut + 1;
            }
            TextBuffer shown;
            shown_input(options, selections[s], i, name, &shown);
            lister.list_file(path.get(), name, shown.text(), selections[s].arguments == nullptr);
        }
        file_list_clear(&inputs);
    }
    lister.print_totals();
    error_record_destroy(err);
    return reporter.lines_written() > 0 ? CLI_EXIT_LOGGED : CLI_EXIT_OK;
}
