/*
 * Turns an entry name into an output name in two stages. Splitting normalizes the name once, and
 * composing can then be repeated with other underscore counts on the same parts. Composing leaves
 * the full text in work before making it portable, so a first call can measure and a second pass
 * can fill a buffer of the exact size.
 */
#include "paths/entry_output_name.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/output_naming.h"
#include "paths/path_manager.h"

size_t entry_name_compose(const char* folders, const char* file_part, u32 underscores, const char* extension,
                          char* work, char* dst) {
    size_t n = text_length(folders);
    mem_move(work, folders, n);
    // Underscores go before the file part, not the folders: "out\", 2 and "a.txt" give
    // "out\__a.txt".
    mem_fill(work + n, '_', underscores);
    n += underscores;
    mem_move(work + n, file_part, text_length(file_part) + 1);
    if (extension) replace_extension(work, extension);
    return make_portable_components(work, dst);
}

bool entry_name_split(const char* extra_dir, const char* name, EntryNameParts* parts) {
    if (!name) return false;
    parts->normalized.reset(text_duplicate(name));
    char* normalized = parts->normalized.get();
    if (!normalized || !normalize_path(normalized, normalized, 0)) return false;
    // Without a separator the search gives -1, so the file part starts at 0 and the folder part is
    // empty.
    const size_t file_start = static_cast<size_t>(sjis_find_last(normalized, '\\') + 1);
    // The name's file part cut off for a moment.
    const char file_first = normalized[file_start];
    normalized[file_start] = '\0';
    parts->folders.reset(text_join(extra_dir, normalized));
    // Must be restored before use, since file_part points into this same buffer.
    normalized[file_start] = file_first;
    parts->file_part = normalized + file_start;
    return static_cast<bool>(parts->folders);
}

char* entry_output_name(const char* extra_dir, const char* name, u32 underscores, const char* extension) {
    EntryNameParts parts;
    if (!entry_name_split(extra_dir, name, &parts)) return nullptr;
    HeapBlock<char> work(text_length(parts.folders.get()) + text_length(parts.file_part) + underscores +
                         text_length(extension) + 2);
    if (!work) return nullptr;
    const size_t portable =
        entry_name_compose(parts.folders.get(), parts.file_part, underscores, extension, work.get(), nullptr);
    char* out = static_cast<char*>(heap_alloc(portable + 1));
    if (!out) return nullptr;
    make_portable_components(work.get(), out);
    return out;
}
