/*
 * Turns a command's path arguments into selection buffers: a folder and then its file names, or
 * one full path, each text ended by a nul and the list by one more. cli_prepare drives the work:
 * it settles the log file first, then fills a SelectionList from either the batch folder or the
 * named files. Both routes resolve paths to the internal cp932 form, open each file once to learn
 * its size, and report an unreadable one without stopping. Failures that do stop the job leave
 * their reason in a TextBuffer, which cli_prepare reports. The path comparisons at the end work on
 * resolved paths, so callers must resolve first.
 */
#include "cli/inputs.h"

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/directory_listing.h"
#include "paths/folder_make.h"
#include "paths/input_file_list.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

void append_display_path(TextBuffer* out, const char* internal_path) {
    out->append_char('\'');
    append_terminal_text(out, internal_path, true);
    out->append_char('\'');
}

// Index just after the last separator: where the file name starts.
size_t name_start(const char* path) {
    // The search must know cp932, because the second byte of a two-byte character can equal a
    // backslash. For C:\a\b.txt the last separator is at 4 and the name starts at 5; without a
    // separator the whole text is the name.
    const i32 slash = sjis_find_last(path, '\\');
    return slash < 0 ? 0 : static_cast<size_t>(slash) + 1;
}

// Passed as user_data through the directory listing, so that its callbacks can reach the reporter
// and hand a failure back to cli_select_folder.
struct ListingContext {
    Reporter* reporter;
    MessageId message;  // the listing's failure
};

void on_listing_error(void* user_data, MessageId message) {
    // Only stored here: cli_select_folder turns it into text once the listing has returned false.
    // A later failure replaces an earlier one.
    static_cast<ListingContext*>(user_data)->message = message;
}

void on_unusable_name(void* user_data, const char* folder, const char*, const char* native_name) {
    auto* context = static_cast<ListingContext*>(user_data);
    TextBuffer path;
    append_terminal_text(&path, folder, true);
    path.append(native_name);
    TextBuffer text;
    cli_format(&text, cli_tr("skipped a name that cannot be represented in code page 932: %s"), {path.text()});
    context->reporter->warning(text.text());
}

void on_not_a_file(void* user_data, const char* folder, const char*, const char* native_name) {
    auto* context = static_cast<ListingContext*>(user_data);
    TextBuffer path;
    append_terminal_text(&path, folder, true);
    append_safe_utf8(&path, native_name, true);
    TextBuffer text;
    cli_format(&text, cli_tr("skipped what is not a file (a FIFO, socket, device or dangling link): %s"),
               {path.text()});
    context->reporter->warning(text.text());
}

void set_out_of_memory(TextBuffer* error) {
    // Cleared first, so a reason already in the buffer is not joined to this one.
    error->clear();
    cli_format(error, cli_tr("out of memory"), {});
}

// Size of the file at an internal path; false when it cannot be opened for reading.
bool file_size(const char* path, u64* size) {
    *size = 0;
    // Opening the file is itself the readability test; the callers that drop unreadable files rely
    // on this result and not on the size.
    PlatFile* file = plat_file_open(path, true, false, PlatDisposition::open_existing);
    if (!file) return false;
    plat_file_size(file, size);
    plat_file_close(file);
    return true;
}

// The sizes of a selection's files, in its order (0 for one that cannot be opened).
u64* measure_selection(const char* buffer, u32 file_count) {
    // The extra element keeps the request above zero bytes when there are no files.
    u64* sizes = static_cast<u64*>(heap_alloc(sizeof(u64) * (file_count + 1)));
    InputFileList inputs;
    file_list_init(&inputs);
    if (!sizes || !file_list_set(&inputs, buffer)) {
        heap_free(sizes);
        return nullptr;
    }
    for (u32 i = 0; i < file_count; ++i) {
        // An index past the parsed list gives a null path and so a size of 0, which keeps one
        // entry for each of the file_count files that byte_total will read.
        HeapBlock<char> path(i < file_list_count(&inputs) ? file_list_path(&inputs, i) : nullptr);
        sizes[i] = 0;
        if (path) file_size(path.get(), &sizes[i]);
    }
    file_list_clear(&inputs);
    return sizes;
}

// Texts after the folder in a selection buffer.
u32 count_names(const char* buffer) {
    // Counts by walking from nul to nul until an empty text, so the buffer must end with a second
    // nul. A folder followed by a.bin and b.bin gives 2; a lone full path gives 0.
    u32 n = 0;
    const char* at = buffer + text_length(buffer) + 1;
    while (*at != '\0') {
        ++n;
        at += text_length(at) + 1;
    }
    return n;
}

// Adds a listing's selection, without the files that cannot be opened: each of those is
// reported in one line, as a bad FILE is, and the others are converted.
bool add_readable_files(const char* listing, Reporter* reporter, SelectionList* out, TextBuffer* error) {
    const u32 count = count_names(listing);
    InputFileList inputs;
    file_list_init(&inputs);
    u64* sizes = static_cast<u64*>(heap_alloc(sizeof(u64) * (count + 1)));
    if (!sizes || !file_list_set(&inputs, listing)) {
        heap_free(sizes);
        set_out_of_memory(error);
        return false;
    }
    // The kept selection is rebuilt from the same folder text, with only the names of files that
    // open.
    TextBuffer kept;
    kept.append(listing);
    kept.append_nul();
    u32 kept_count = 0;
    bool ok = true;
    const char* name = listing + text_length(listing) + 1;
    // The name pointer moves in the loop header so that it stays in step with i even when an
    // unreadable file is skipped by continue.
    for (u32 i = 0; ok && i < count; ++i, name += text_length(name) + 1) {
        HeapBlock<char> path(file_list_path(&inputs, i));
        ok = static_cast<bool>(path);
        if (!ok) break;
        // The size goes to the next kept slot, not to slot i, so sizes and names stay aligned. If
        // the second of three files fails, its slot 1 is overwritten by the third file's size and
        // kept_count ends at 2.
        if (!file_size(path.get(), &sizes[kept_count])) {
            TextBuffer shown;
            append_terminal_text(&shown, path.get(), true);
            TextBuffer text;
            cli_format(&text, cli_tr("cannot open file: %s"), {shown.text()});
            reporter->problem(text.text());
            continue;
        }
        kept.append(name);
        kept.append_nul();
        ++kept_count;
    }
    // This second nul ends the name list; count_names and other readers stop there.
    kept.append_nul();
    file_list_clear(&inputs);
    // The buffer is released only when a file was kept, so a null block together with a positive
    // count means that memory ran out.
    char* block = ok && kept_count > 0 ? kept.release() : nullptr;
    if (!ok || (kept_count > 0 && !block)) {
        heap_free(sizes);
        heap_free(block);
        set_out_of_memory(error);
        return false;
    }
    // No readable file is still a success: nothing is added, and the command goes on with an empty
    // list.
    if (kept_count == 0) {
        heap_free(sizes);
        return true;
    }
    // SelectionList::add owns both blocks from here and frees them itself on failure, so freeing
    // them again here would be a double free.
    if (!out->add(block, kept_count, sizes)) {
        set_out_of_memory(error);
        return false;
    }
    return true;
}

}  // namespace

// The result is a heap block that the caller must free. Any failure returns null and replaces the
// text in error.
char* cli_resolve_path(const char* utf8, TextBuffer* error) {
    // The conversion gives null for a name without a cp932 form and when memory runs out.
    const u64 failures = heap_failure_count();
    HeapBlock<char> internal(plat_path_from_native(utf8));
    if (!internal) {
        error->clear();
        // A count that moved since the snapshot means an allocation failed during the conversion;
        // otherwise the name itself is what could not be converted.
        if (heap_failure_count() != failures)
            cli_format(error, cli_tr("out of memory"), {});
        else
            cli_format(error, cli_tr("the name cannot be represented in code page 932: '%s'"), {utf8});
        return nullptr;
    }
    char* full = console_full_path(internal.get());
    if (!full) {
        error->clear();
        cli_format(error, cli_tr("cannot make a full path of '%s' (out of memory, or the current folder is not available)"), {utf8});
        return nullptr;
    }
    normalize_path(full, full, 1);
    const size_t root = path_root_length(full);
    size_t length = text_length(full);
    while (length > root && length > 0 && sjis_find_last(full, '\\') == static_cast<i32>(length) - 1)
        full[--length] = '\0';
    return full;
}

// Frees the three blocks that each selection owns, then the array; selections handed out by
// operator[] are invalid after this.
SelectionList::~SelectionList() {
    for (u32 i = 0; i < count_; ++i) {
        heap_free(items_[i].buffer);
        heap_free(items_[i].sizes);
        heap_free(items_[i].arguments);
    }
    heap_free(items_);
}

// Ownership passes on entry, whatever the result: on failure the three blocks are freed and the
// earlier selections stay as they were.
bool SelectionList::add(char* buffer, u32 file_count, u64* sizes, u32* arguments) {
    if (!sizes) sizes = measure_selection(buffer, file_count);
    // Computed in 64 bits so that adding one to the largest u32 count cannot wrap to zero.
    const u64 needed = u64{count_} + 1;
    if (!sizes || !heap_grow(&items_, &capacity_, needed, heap_doubled_count(capacity_, needed, 8))) {
        heap_free(buffer);
        heap_free(sizes);
        heap_free(arguments);
        return false;
    }
    items_[count_++] = Selection{buffer, file_count, sizes, arguments};
    return true;
}

u64 SelectionList::byte_total() const {
    // Relies on each sizes array holding file_count entries. The sum is 64-bit, as a few large
    // files already exceed 32 bits.
    u64 total = 0;
    for (u32 i = 0; i < count_; ++i)
        for (u32 k = 0; k < items_[i].file_count; ++k) total += items_[i].sizes[k];
    return total;
}

u32 SelectionList::file_total() const {
    u32 total = 0;
    for (u32 i = 0; i < count_; ++i) total += items_[i].file_count;
    return total;
}

bool cli_select_files(const char* const* inputs, u32 count, Reporter* reporter,
                      SelectionList* out, TextBuffer* error) {
    // Resolved paths and sizes of the current run of files that share a folder.
    char** run = static_cast<char**>(heap_alloc(sizeof(char*) * (count + 1)));
    // The three arrays run in parallel, and each has room for all the inputs because they may all
    // form a single run.
    u64* run_sizes = static_cast<u64*>(heap_alloc(sizeof(u64) * (count + 1)));
    u32* run_arguments = static_cast<u32*>(heap_alloc(sizeof(u32) * (count + 1)));
    if (!run || !run_sizes || !run_arguments) {
        heap_free(run);
        heap_free(run_sizes);
        heap_free(run_arguments);
        set_out_of_memory(error);
        return false;
    }
    u32 run_length = 0;

    // Resetting the length makes a second call harmless, so the cleanup at the end can run whether
    // or not the last run was flushed.
    auto free_run = [&]() {
        for (u32 i = 0; i < run_length; ++i) heap_free(run[i]);
        run_length = 0;
    };
    // Turns the current run into one selection and empties it. An empty run is a success, which
    // covers a command whose files were all left out.
    auto flush_run = [&]() -> bool {
        if (run_length == 0) return true;
        TextBuffer buffer;
        if (run_length == 1) {
            buffer.append(run[0]);
            buffer.append_nul();
        } else {
            buffer.append(run[0], name_start(run[0]));
            buffer.append_nul();
            for (u32 i = 0; i < run_length; ++i) {
                buffer.append(run[i] + name_start(run[i]));
                buffer.append_nul();
            }
        }
        buffer.append_nul();
        // Saved before free_run sets the length to 0. The sizes and argument indices remain in
        // their arrays and are copied below.
        const u32 files = run_length;
        free_run();
        u64* sizes = static_cast<u64*>(heap_alloc(sizeof(u64) * (files + 1)));
        u32* arguments = static_cast<u32*>(heap_alloc(sizeof(u32) * (files + 1)));
        if (sizes) mem_move(sizes, run_sizes, sizeof(u64) * files);
        if (arguments) mem_move(arguments, run_arguments, sizeof(u32) * files);
        char* block = buffer.release();
        if (!block || !sizes || !arguments || !out->add(block, files, sizes, arguments)) {
            // When one of the blocks is null, add was not called and the others still belong here;
            // when add was called and failed, it has already freed them.
            if (!block || !sizes || !arguments) {
                heap_free(block);
                heap_free(sizes);
                heap_free(arguments);
            }
            set_out_of_memory(error);
            return false;
        }
        return true;
    };
    // A FILE that cannot be converted: one line, and the others go on.
    auto usable = [&](const char* path, u64* size) -> bool {
        const u32 attributes = plat_path_attributes(path);
        const char* problem = nullptr;
        // The missing value is compared whole before the directory bit is tested, and the file is
        // opened only after the cheaper checks have passed. Only that last check sets size.
        if (attributes == PLAT_ATTR_MISSING)
            problem = cli_tr("cannot open file: %s (no such file)");
        else if (attributes & PLAT_ATTR_DIRECTORY)
            problem = cli_tr("not a file, skipped: %s (convert a folder with --batch)");
        else if (name_start(path) == text_length(path))
            problem = cli_tr("not a file, skipped: %s");
        else if (!file_size(path, size))
            problem = cli_tr("cannot open file: %s");
        if (!problem) return true;
        TextBuffer shown;
        append_terminal_text(&shown, path, true);
        TextBuffer text;
        cli_format(&text, problem, {shown.text()});
        reporter->problem(text.text());
        return false;
    };

    bool ok = true;
    for (u32 i = 0; ok && i < count; ++i) {
        // A path that cannot be resolved ends the whole selection with its reason in error, unlike
        // an unusable file, which costs only itself.
        char* path = cli_resolve_path(inputs[i], error);
        ok = path != nullptr;
        u64 size = 0;
        if (ok && !usable(path, &size)) {
            heap_free(path);
            continue;
        }
        if (ok && run_length > 0) {
            const size_t a = name_start(run[0]);
            // Folders match only byte for byte, separator included. Only neighbours are joined, to
            // keep the argument order: a\1, b\2, a\3 gives three selections.
            if (a != name_start(path) || mem_compare(run[0], path, a) != 0) ok = flush_run();
        }
        if (ok) {
            run_sizes[run_length] = size;
            // The index among the inputs, not within the run: skipped files leave gaps, and the
            // listing uses it to show the argument as it was typed.
            run_arguments[run_length] = i;
            run[run_length++] = path;
        } else {
            // Reached with a valid path when the flush failed: the path has not joined the run
            // yet, so free_run would miss it.
            heap_free(path);
        }
    }
    // The loop flushes a run only when the folder changes, so the last one is still pending here.
    if (ok) ok = flush_run();
    free_run();
    heap_free(run);
    heap_free(run_sizes);
    heap_free(run_arguments);
    return ok;
}

bool cli_select_folder(const char* folder_utf8, bool recursive, Reporter* reporter,
                       SelectionList* out, TextBuffer* error) {
    HeapBlock<char> folder(cli_resolve_path(folder_utf8, error));
    if (!folder) return false;
    const u32 attributes = plat_path_attributes(folder.get());
    if (attributes == PLAT_ATTR_MISSING || !(attributes & PLAT_ATTR_DIRECTORY)) {
        TextBuffer shown;
        append_display_path(&shown, folder.get());
        error->clear();
        cli_format(error, attributes == PLAT_ATTR_MISSING ? cli_tr("no such folder: %s") : cli_tr("not a folder: %s"),
                   {shown.text()});
        return false;
    }
    ListingContext context{reporter, MessageId::none};
    char* result = nullptr;
    // Depth -1 takes in the whole tree and 0 only the folder itself. The callbacks report skipped
    // entries while the listing runs; a false result means the listing as a whole failed.
    if (!list_directory(on_listing_error, folder.get(), &result, "*", recursive ? -1 : 0,
                        &context, on_unusable_name, on_not_a_file)) {
        error->clear();
        const Message message = message_make(context.message);
        cli_append_log_line(error, &message, folder.get());
        return false;
    }
    // The listing can be freed on return because add_readable_files copies the names it keeps.
    HeapBlock<char> listed(result);
    return add_readable_files(listed.get(), reporter, out, error);
}

bool cli_make_folder(const char* internal_path, TextBuffer* error) {
    FolderMakeProblem problem;
    const bool made = folder_make(internal_path, &problem);
    if (!made) {
        error->clear();
        TextBuffer shown;
        switch (problem.fault) {
            case FolderMakeFault::none:
            // Also takes the none case, so a failure that carries no fault still gives the caller
            // a reason.
            case FolderMakeFault::out_of_memory: set_out_of_memory(error); break;
            case FolderMakeFault::not_a_folder:
                append_display_path(&shown, problem.path);
                cli_format(error, cli_tr("not a folder: %s"), {shown.text()});
                break;
            case FolderMakeFault::cannot_create: {
                append_display_path(&shown, problem.path);
                cli_format(error, cli_tr("cannot create the folder %s"), {shown.text()});
                // The system's own reason is optional: without it the line ends after the folder's
                // name.
                HeapBlock<char> reason(plat_error_text(problem.code));
                if (reason) {
                    error->append(": ");
                    append_terminal_text(error, reason.get(), false);
                }
                break;
            }
        }
    }
    // Must come last, after the messages above have used problem.path, and runs on success as
    // well.
    folder_make_problem_clear(&problem);
    return made;
}

namespace {

// ASCII letters folded where the file system ignores their case.
bool same_text(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (!PLAT_BACKSLASH_IS_ROOT) {
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) return false;
        // The second byte of a two-byte character is compared unfolded, since it can fall in the
        // range of ASCII letters: 83 41 and 83 61 are different characters. The bound keeps a lead
        // byte at the very end from reading past n.
        if (sjis_is_lead(static_cast<u8>(a[i])) && i + 1 < n) {
            if (a[i + 1] != b[i + 1]) return false;
            ++i;
        }
    }
    return true;
}

// Whether the log file at log (full internal path) would be one of the files converted:
// an input named on the command line (by name or, when it exists, as the same file), or a
// file in the --batch folder's tree (directly in it without recursion).
bool log_is_an_input(const CliOptions& options, const char* log) {
    TextBuffer ignored;
    for (u32 i = 0; i < options.input_count; ++i) {
        HeapBlock<char> input(cli_resolve_path(options.inputs[i], &ignored));
        // An input that does not resolve cannot match; cli_select_files will meet the same failure
        // and report it.
        if (!input) continue;
        const size_t n = text_length(input.get());
        // The text comparison works even when neither file exists yet; the platform check catches
        // one existing file reached by two names.
        if ((n == text_length(log) && same_text(input.get(), log, n)) ||
            plat_same_file(input.get(), log))
            return true;
    }
    if (!options.batch_folder) return false;
    HeapBlock<char> folder(cli_resolve_path(options.batch_folder, &ignored));
    if (!folder) return false;
    size_t n = text_length(folder.get());
    // A root already ends with its separator.
    const bool ends_with_separator = n > 0 && sjis_find_last(folder.get(), '\\') == static_cast<i32>(n) - 1;
    if (text_length(log) <= n || !same_text(folder.get(), log, n)) return false;
    if (!ends_with_separator) {
        // Without this check the folder C:\in would claim C:\input.log, whose first five
        // characters match.
        if (log[n] != '\\') return false;
        ++n;
    }
    // What follows the folder decides the depth. For C:\in and C:\in\sub\x.log, n is now 6 and the
    // rest, sub\x.log, holds a separator, so the file counts only with recursion.
    return options.recursive || sjis_find_first(log + n, '\\') < 0;
}

}  // namespace

bool cli_prepare(const CliOptions& options, Reporter* reporter, SelectionList* selections) {
    TextBuffer error;
    // The log comes before the inputs are collected, so it is already open when files are reported
    // as skipped.
    if (options.log_file) {
        HeapBlock<char> path(cli_resolve_path(options.log_file, &error));
        if (path && log_is_an_input(options, path.get())) {
            // Checked before the log file is created: creating it would empty the input.
            TextBuffer shown;
            append_display_path(&shown, path.get());
            error.clear();
            cli_format(&error, cli_tr("the log file %s would be one of the files converted"), {shown.text()});
            reporter->error(error.text());
            return false;
        }
        if (path && !reporter->open_log_file(path.get())) {
            TextBuffer shown;
            append_display_path(&shown, path.get());
            error.clear();
            cli_format(&error, cli_tr("cannot create the log file %s"), {shown.text()});
        }
        // Covers both a log path that did not resolve and a log file that could not be created, as
        // each leaves its reason in error.
        if (error.length() > 0) {
            reporter->error(error.text());
            return false;
        }
    }
    // A batch folder takes precedence: inputs named beside it are not selected.
    const bool ok = options.batch_folder
                        ? cli_select_folder(options.batch_folder, options.recursive, reporter,
                                            selections, &error)
                        : cli_select_files(options.inputs, options.input_count, reporter,
                                           selections, &error);
    if (!ok) reporter->error(error.text());
    return ok;
}

bool cli_same_path(const char* a, const char* b) {
    const size_t n = text_length(a);
    // Text is compared first, so two paths to a file not yet created can still match.
    return (n == text_length(b) && same_text(a, b, n)) || plat_same_file(a, b);
}

bool cli_path_below(const char* folder, const char* path) {
    size_t n = text_length(folder);
    // A root already ends with its separator.
    const bool ends_with_separator = n > 0 && sjis_find_last(folder, '\\') == static_cast<i32>(n) - 1;
    // A path no longer than the folder cannot lie below it, so the folder is not below itself.
    // This also guarantees that path[n] exists for the separator test.
    if (text_length(path) <= n || !same_text(folder, path, n)) return false;
    return ends_with_separator || path[n] == '\\';
}
