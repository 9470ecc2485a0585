/*
 * Turns the text given to a stream's open into a full path in a new heap block and finds where the
 * folders that may be created begin. The prefix tests come first and keep the text as it stands;
 * only a text that matches none of them costs a lookup of the executable's path. Every successful
 * result is built by join, so the caller owns a block separate from its input.
 */
#include "io/stream_path.h"

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

constexpr size_t SPARE_BYTES = 10;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index of the first '\' in text at or after from, or -1.
i32 find_separator_from(const char* text, size_t from) {
    const i32 found = sjis_find_first(text + from, '\\');
    return found < 0 ? -1 : static_cast<i32>(from) + found;
}

// Heap copy of the concatenation of a (a_length bytes), an optional '\' and b, with the
// spare bytes.
char* join(const char* a, size_t a_length, bool separator, const char* b) {
    const size_t b_length = text_length(b);
    const size_t length = a_length + (separator ? 1 : 0) + b_length;
    char* text = static_cast<char*>(heap_alloc(length + 1 + SPARE_BYTES));
    if (!text) return nullptr;
    mem_move(text, a, a_length);
    if (separator) text[a_length] = '\\';
    mem_move(text + length - b_length, b, b_length);
    text[length] = '\0';
    return text;
}

// Where folder creation starts in a UNC path: after the '\' that ends the share name.
size_t unc_folder_start(const char* path) {
    // For \\srv\pub\a\b.txt the separators are found at 5 and 9, so the start is 10 and neither
    // server nor share is taken for a folder to create.
    const i32 server_end = find_separator_from(path, 2);
    if (server_end < 0) return 2;
    const i32 share_end = find_separator_from(path, static_cast<size_t>(server_end) + 1);
    if (share_end < 0) return static_cast<size_t>(server_end) + 1;
    return static_cast<size_t>(share_end) + 1;
}

}  // namespace

char* stream_resolve_path(const char* path, size_t* folder_start) {
    if (!path || !folder_start) return nullptr;
    const size_t length = text_length(path);
    if (length >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\') {
        *folder_start = 3;
        return join(path, length, false, "");
    }
    if (length >= 2 && path[0] == '\\' && path[1] == '\\') {
        *folder_start = unc_folder_start(path);
        return join(path, length, false, "");
    }
    // Must follow the UNC test: a UNC path also begins with '\' and would get start 1 here.
    if (PLAT_BACKSLASH_IS_ROOT && length >= 1 && path[0] == '\\') {
        *folder_start = 1;
        return join(path, length, false, "");
    }

    char* executable = plat_executable_path();
    if (!executable) return nullptr;
    const i32 last = sjis_find_last(executable, '\\');
    // The folder keeps its '\': C:\app\tool.exe gives length 7, and data\x.txt becomes
    // C:\app\data\x.txt with start 7.
    const size_t folder_length = last < 0 ? 0 : static_cast<size_t>(last) + 1;
    const bool add_separator = last < 0;
    char* resolved = join(executable, folder_length, add_separator, path);
    heap_free(executable);
    *folder_start = folder_length + (add_separator ? 1 : 0);
    return resolved;
}
