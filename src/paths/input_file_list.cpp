/*
 * Splits a selection buffer into a folder and separately allocated names, which file_list_path
 * joins again on request. The text after the first NUL decides the form: a non-empty one means a
 * folder with names, an empty one means a single full path. Failures go through file_list_clear,
 * so a half-filled list is not left behind.
 */
#include "paths/input_file_list.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

// Heap copy of text[0, length) with room for extra more bytes.
char* copy_text(const char* text, size_t length, size_t extra) {
    char* copy = static_cast<char*>(heap_alloc(length + 1 + extra));
    if (!copy) return nullptr;
    mem_move(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Several texts: the first is the folder, the rest are names relative to it.
int set_folder_and_names(InputFileList* list, const char* names_start) {
    u64 count = 0;
    for (const char* p = names_start; *p != '\0'; p += text_length(p) + 1) ++count;
    if (count == 0 || count * 4 > U32_ALL) return 0;
    auto* names = static_cast<char**>(heap_alloc(count * sizeof(char*)));
    if (!names) return 0;
    mem_fill(names, 0, count * sizeof(char*));
    // The zeroed array and its count are stored before the names are copied. If a copy fails,
    // file_list_clear can then free those already made.
    list->names = names;
    list->count = static_cast<u32>(count);
    const char* p = names_start;
    for (u32 i = 0; i < list->count; ++i) {
        const size_t length = text_length(p);
        names[i] = copy_text(p, length, 0);
        if (!names[i]) return 0;
        p += length + 1;
    }
    return 1;
}

}  // namespace

void file_list_init(InputFileList* list) {
    if (list) mem_fill(list, 0, sizeof(InputFileList));
}

void file_list_clear(InputFileList* list) {
    if (!list) return;
    heap_free(list->folder);
    if (list->names)
        for (u32 i = 0; i < list->count; ++i) heap_free(list->names[i]);
    heap_free(list->names);
    mem_fill(list, 0, sizeof(InputFileList));
}

int file_list_set(InputFileList* list, const char* selection) {
    if (!list || !selection) return 0;
    // Frees the old texts first, so the list must have been initialized and selection must not
    // point into it.
    file_list_clear(list);
    const size_t first_length = text_length(selection);
    if (first_length > U32_ALL - 4) return 0;
    // The spare bytes leave room for a '\' appended in place.
    list->folder = copy_text(selection, first_length, 3);
    if (!list->folder) return 0;
    const i32 last_separator = sjis_find_last(list->folder, '\\');

    int ok = 0;
    // This byte is read even for a single path, so that form needs its closing empty text too.
    const char* second = selection + first_length + 1;
    if (*second != '\0') {
        const bool ends_with_separator =
            first_length > 0 && last_separator == static_cast<i32>(first_length - 1);
        if (!ends_with_separator) {
            list->folder[first_length] = '\\';
            list->folder[first_length + 1] = '\0';
        }
        ok = set_folder_and_names(list, second);
    } else {
        // One full path: the folder is everything up to its last '\'.
        const size_t folder_length = static_cast<size_t>(last_separator + 1);
        list->names = static_cast<char**>(heap_alloc(sizeof(char*)));
        if (list->names) {
            list->count = 1;
            list->names[0] =
                copy_text(selection + folder_length, first_length - folder_length, 0);
            list->folder[folder_length] = '\0';
            ok = list->names[0] != nullptr;
        }
    }
    if (!ok) file_list_clear(list);
    return ok;
}

u32 file_list_count(const InputFileList* list) {
    return list && list->names ? list->count : 0;
}

i32 file_list_folder_length(const InputFileList* list) {
    if (!list || !list->folder) return -1;
    return static_cast<i32>(text_length(list->folder));
}

char* file_list_path(const InputFileList* list, u32 index) {
    if (!list || !list->names || index >= list->count) return nullptr;
    return text_join(list->folder ? list->folder : "", list->names[index]);
}
