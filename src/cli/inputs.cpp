#include "cli/inputs.h"

#include "cli/options.h"
#include "cli/reporter.h"
#include "io/heap.h"
#include "io/text.h"
#include "paths/directory_listing.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

void append_display_path(TextBuffer* out, const char* internal_path) {
    out->append_char('\'');
    append_terminal_text(out, internal_path, true);
    out->append_char('\'');
}

// Length of the root a full internal path starts with ("\", "C:\", "\\server\share\"); a
// separator at or before it is never cut off.
size_t root_length(const char* path) {
    const u8 c = static_cast<u8>(path[0]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && path[1] == ':' && path[2] == '\\') return 3;
    if (path[0] == '\\' && path[1] == '\\') {
        // "\\server\share\": two more separators after the leading pair.
        size_t seen = 0;
        for (size_t i = 2; path[i] != '\0'; ++i) {
            if (path[i] == '\\' && ++seen == 2) return i + 1;
            if (sjis_is_lead(static_cast<u8>(path[i])) && path[i + 1] != '\0') ++i;
        }
        return text_length(path);
    }
    return path[0] == '\\' ? 1 : 0;
}

// Index just after the last separator: where the file name starts.
size_t name_start(const char* path) {
    const i32 slash = sjis_find_last(path, '\\');
    return slash < 0 ? 0 : static_cast<size_t>(slash) + 1;
}

struct ListingContext {
    Reporter* reporter;
    TextBuffer message;  // cp932, the listing's failure
};

void on_listing_error(void* user_data, const char* message) {
    auto* context = static_cast<ListingContext*>(user_data);
    context->message.clear();
    context->message.append(message);
}

void on_unusable_name(void* user_data, const char* folder, const char*, const char* native_name) {
    auto* context = static_cast<ListingContext*>(user_data);
    TextBuffer text;
    text.append("skipped a name that cannot be represented in code page 932: ");
    append_terminal_text(&text, folder, true);
    text.append(native_name);
    context->reporter->warning(text.text());
}

void on_not_a_file(void* user_data, const char* folder, const char*, const char* native_name) {
    auto* context = static_cast<ListingContext*>(user_data);
    TextBuffer text;
    text.append("skipped what is not a file (a FIFO, socket, device or dangling link): ");
    append_terminal_text(&text, folder, true);
    append_safe_utf8(&text, native_name, true);
    context->reporter->warning(text.text());
}

// Texts after the folder in a selection buffer.
u32 count_names(const char* buffer) {
    u32 n = 0;
    const char* at = buffer + text_length(buffer) + 1;
    while (*at != '\0') {
        ++n;
        at += text_length(at) + 1;
    }
    return n;
}

}  // namespace

char* cli_resolve_path(const char* utf8, TextBuffer* error) {
    HeapText internal(plat_path_from_native(utf8));
    if (!internal) {
        error->clear();
        error->append("the name cannot be represented in code page 932: '");
        append_safe_utf8(error, utf8, false);
        error->append("'");
        return nullptr;
    }
    char* full = console_full_path(internal.get());
    if (!full) {
        error->clear();
        error->append("cannot make a full path of '");
        append_safe_utf8(error, utf8, false);
        error->append("' (out of memory, or the current folder is not available)");
        return nullptr;
    }
    normalize_path(full, full, 1);
    const size_t root = root_length(full);
    size_t length = text_length(full);
    while (length > root && length > 0 && sjis_find_last(full, '\\') == static_cast<i32>(length) - 1)
        full[--length] = '\0';
    return full;
}

SelectionList::~SelectionList() {
    for (u32 i = 0; i < count_; ++i) heap_free(items_[i].buffer);
    heap_free(items_);
}

bool SelectionList::add(char* buffer, u32 file_count) {
    if (count_ == capacity_) {
        const u32 capacity = capacity_ == 0 ? 8 : capacity_ * 2;
        auto* grown = static_cast<Selection*>(heap_realloc(items_, sizeof(Selection) * capacity));
        if (!grown) {
            heap_free(buffer);
            return false;
        }
        items_ = grown;
        capacity_ = capacity;
    }
    items_[count_++] = Selection{buffer, file_count};
    return true;
}

u32 SelectionList::file_total() const {
    u32 total = 0;
    for (u32 i = 0; i < count_; ++i) total += items_[i].file_count;
    return total;
}

bool cli_select_files(const char* const* inputs, u32 count, SelectionList* out, TextBuffer* error) {
    // Resolved paths of the current run of files that share a folder.
    char** run = static_cast<char**>(heap_alloc(sizeof(char*) * (count + 1)));
    if (!run) {
        error->append("out of memory");
        return false;
    }
    u32 run_length = 0;

    auto free_run = [&]() {
        for (u32 i = 0; i < run_length; ++i) heap_free(run[i]);
        run_length = 0;
    };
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
        const u32 files = run_length;
        free_run();
        char* block = buffer.release();
        if (!block || !out->add(block, files)) {
            error->clear();
            error->append("out of memory");
            return false;
        }
        return true;
    };
    auto check = [&](const char* path) -> bool {
        const u32 attributes = plat_path_attributes(path);
        const char* problem = nullptr;
        if (attributes != PLAT_ATTR_MISSING && (attributes & PLAT_ATTR_DIRECTORY))
            problem = " is a folder; convert a folder with --batch";
        else if (name_start(path) == text_length(path))
            problem = " names no file";
        if (!problem) return true;
        error->clear();
        append_display_path(error, path);
        error->append(problem);
        return false;
    };

    bool ok = true;
    for (u32 i = 0; ok && i < count; ++i) {
        char* path = cli_resolve_path(inputs[i], error);
        ok = path && check(path);
        if (ok && run_length > 0) {
            const size_t a = name_start(run[0]);
            if (a != name_start(path) || mem_compare(run[0], path, a) != 0) ok = flush_run();
        }
        if (ok)
            run[run_length++] = path;
        else
            heap_free(path);
    }
    if (ok) ok = flush_run();
    free_run();
    heap_free(run);
    return ok;
}

bool cli_select_folder(const char* folder_utf8, bool recursive, Reporter* reporter,
                       SelectionList* out, TextBuffer* error) {
    HeapText folder(cli_resolve_path(folder_utf8, error));
    if (!folder) return false;
    const u32 attributes = plat_path_attributes(folder.get());
    if (attributes == PLAT_ATTR_MISSING || !(attributes & PLAT_ATTR_DIRECTORY)) {
        error->clear();
        error->append(attributes == PLAT_ATTR_MISSING ? "no such folder: " : "not a folder: ");
        append_display_path(error, folder.get());
        return false;
    }
    ListingContext context{reporter, {}};
    char* result = nullptr;
    if (!list_directory(on_listing_error, folder.get(), &result, "*", recursive ? -1 : 0,
                        &context, on_unusable_name, on_not_a_file)) {
        error->clear();
        append_terminal_text(error, context.message.text(), false);
        error->append_char('(');
        append_terminal_text(error, folder.get(), true);
        error->append_char(')');
        return false;
    }
    if (!out->add(result, count_names(result))) {
        error->clear();
        error->append("out of memory");
        return false;
    }
    return true;
}

bool cli_make_folder(const char* internal_path, TextBuffer* error) {
    auto fail = [&](const char* what, const char* path) {
        error->clear();
        error->append(what);
        append_display_path(error, path);
        return false;
    };
    const u32 attributes = plat_path_attributes(internal_path);
    if (attributes != PLAT_ATTR_MISSING)
        return (attributes & PLAT_ATTR_DIRECTORY) ? true : fail("not a folder: ", internal_path);

    HeapText copy(text_duplicate(internal_path));
    const size_t length = text_length(internal_path);
    // Ends of the folders on the way down: every separator after the root, then the end.
    size_t* ends = static_cast<size_t*>(heap_alloc(sizeof(size_t) * (length + 1)));
    if (!copy || !ends) {
        heap_free(ends);
        error->append("out of memory");
        return false;
    }
    char* text = copy.get();
    u32 n = 0;
    for (size_t i = root_length(text); i < length; ++i) {
        if (sjis_is_lead(static_cast<u8>(text[i])) && sjis_is_trail(static_cast<u8>(text[i + 1]))) {
            ++i;
        } else if (text[i] == '\\' && i > 0) {
            ends[n++] = i;
        }
    }
    ends[n++] = length;

    // The deepest folder that exists; everything below it is created in order.
    u32 first_missing = 0;
    bool ok = true;
    for (u32 k = n; k-- > 0;) {
        const char kept = text[ends[k]];
        text[ends[k]] = '\0';
        const u32 found = plat_path_attributes(text);
        if (found != PLAT_ATTR_MISSING && !(found & PLAT_ATTR_DIRECTORY)) ok = fail("not a folder: ", text);
        text[ends[k]] = kept;
        if (!ok) break;
        if (found != PLAT_ATTR_MISSING) {
            first_missing = k + 1;
            break;
        }
    }
    for (u32 k = first_missing; ok && k < n; ++k) {
        const char kept = text[ends[k]];
        text[ends[k]] = '\0';
        if (!plat_create_directory(text)) {
            const PlatError code = plat_last_error();
            if (plat_path_attributes(text) == PLAT_ATTR_MISSING) {
                ok = fail("cannot create the folder ", text);
                HeapText reason(plat_error_text(code));
                if (reason) {
                    error->append(": ");
                    append_terminal_text(error, reason.get(), false);
                }
            }
        }
        text[ends[k]] = kept;
    }
    heap_free(ends);
    return ok;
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
        HeapText input(cli_resolve_path(options.inputs[i], &ignored));
        if (!input) continue;
        const size_t n = text_length(input.get());
        if ((n == text_length(log) && same_text(input.get(), log, n)) ||
            plat_same_file(input.get(), log))
            return true;
    }
    if (!options.batch_folder) return false;
    HeapText folder(cli_resolve_path(options.batch_folder, &ignored));
    if (!folder) return false;
    size_t n = text_length(folder.get());
    // A root already ends with its separator.
    const bool ends_with_separator = n > 0 && sjis_find_last(folder.get(), '\\') == static_cast<i32>(n) - 1;
    if (text_length(log) <= n || !same_text(folder.get(), log, n)) return false;
    if (!ends_with_separator) {
        if (log[n] != '\\') return false;
        ++n;
    }
    return options.recursive || sjis_find_first(log + n, '\\') < 0;
}

}  // namespace

bool cli_prepare(const CliOptions& options, Reporter* reporter, SelectionList* selections) {
    TextBuffer error;
    if (options.log_file) {
        HeapText path(cli_resolve_path(options.log_file, &error));
        if (path && log_is_an_input(options, path.get())) {
            // Checked before the log file is created: creating it would empty the input.
            error.clear();
            error.append("the log file ");
            append_display_path(&error, path.get());
            error.append(" would be one of the files converted");
            reporter->error(error.text());
            return false;
        }
        if (path && !reporter->open_log_file(path.get())) {
            error.clear();
            error.append("cannot create the log file ");
            append_display_path(&error, path.get());
        }
        if (error.length() > 0) {
            reporter->error(error.text());
            return false;
        }
    }
    const bool ok = options.batch_folder
                        ? cli_select_folder(options.batch_folder, options.recursive, reporter,
                                            selections, &error)
                        : cli_select_files(options.inputs, options.input_count, selections, &error);
    if (!ok) reporter->error(error.text());
    return ok;
}
