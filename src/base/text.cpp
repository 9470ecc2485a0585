/*
 * Searches and edits code page 932 text in place, and builds heap copies of it. Both searches step
 * with next_char, and replace_extension relies on them to find the folder end and the dot. The
 * copying functions return heap_alloc blocks that the caller must release with heap_free.
 */
#include "base/text.h"

#include "base/heap.h"

i32 sjis_find_first(const char* text, char ch) {
    if (!text || ch == '\0') return -1;
    for (size_t i = 0; text[i] != '\0';) {
        const size_t next = next_char(text, i);
        if (next == i + 1 && text[i] == ch) return static_cast<i32>(i);
        i = next;
    }
    return -1;
}

i32 sjis_find_last(const char* text, char ch) {
    if (!text || ch == '\0') return -1;
    i32 found = -1;
    // Scans from the front because a byte met from the end could be a trail byte or a character of
    // its own.
    for (size_t i = 0; text[i] != '\0';) {
        const size_t next = next_char(text, i);
        if (next == i + 1 && text[i] == ch) found = static_cast<i32>(i);
        i = next;
    }
    return found;
}

void replace_extension(char* path, const char* extension) {
    if (!path) return;
    if (!extension) extension = "";
    const i32 slash = sjis_find_last(path, '\\');
    char* file_part = path + (slash + 1);
    // Searching only the file part keeps a folder's dot out: for a.b\c the extension goes after c.
    const i32 dot = sjis_find_last(file_part, '.');
    char* out = dot >= 0 ? file_part + dot : file_part + text_length(file_part);
    const size_t n = text_length(extension);
    mem_move(out, extension, n);
    out[n] = '\0';
}

void slashes_to_backslashes(char* text) {
    if (!text) return;
    for (; *text != '\0'; ++text)
        if (*text == '/') *text = '\\';
}

size_t text_length(const char* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

char* text_duplicate(const char* text) {
    if (!text) return nullptr;
    const size_t n = text_length(text) + 1;
    char* copy = static_cast<char*>(heap_alloc(n));
    if (copy) mem_move(copy, text, n);
    return copy;
}

char* text_duplicate_prefix(const char* text, size_t n) {
    char* copy = static_cast<char*>(heap_alloc(n + 1));
    if (!copy) return nullptr;
    mem_move(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char* text_join(const char* a, const char* b) {
    const size_t la = text_length(a), lb = text_length(b);
    // Added in 64 bits, since a 32-bit size_t sum could wrap and give too small a block.
    if (u64{la} + lb + 1 > U32_ALL) return nullptr;
    char* text = static_cast<char*>(heap_alloc(la + lb + 1));
    if (!text) return nullptr;
    mem_move(text, a, la);
    mem_move(text + la, b, lb + 1);
    return text;
}
