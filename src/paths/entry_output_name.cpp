#include "paths/entry_output_name.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "paths/output_naming.h"
#include "paths/path_manager.h"

size_t entry_name_compose(const char* folders, const char* file_part, u32 underscores, const char* extension,
                          char* work, char* dst) {
    size_t n = text_length(folders);
    mem_move(work, folders, n);
    mem_fill(work + n, '_', underscores);
    n += underscores;
    mem_move(work + n, file_part, text_length(file_part) + 1);
    if (extension) replace_extension(work, extension);
    return make_portable_components(work, dst);
}

char* entry_output_name(const char* extra_dir, const char* name, u32 underscores, const char* extension) {
    if (!name) return nullptr;
    HeapBlock<char> normalized;
    normalized.reset(text_duplicate(name));
    if (!normalized || !normalize_path(normalized.get(), normalized.get(), 0)) return nullptr;
    const size_t file_start = static_cast<size_t>(sjis_find_last(normalized.get(), '\\') + 1);
    // The extra directory and the name's folders, the name's file part cut off for a moment.
    const char file_first = normalized[file_start];
    normalized[file_start] = '\0';
    HeapBlock<char> folders(text_join(extra_dir, normalized.get()));
    normalized[file_start] = file_first;
    HeapBlock<char> work(text_length(extra_dir) + text_length(normalized.get()) + underscores +
                         text_length(extension) + 2);
    if (!folders || !work) return nullptr;
    const char* file_part = normalized.get() + file_start;
    const size_t portable = entry_name_compose(folders.get(), file_part, underscores, extension, work.get(), nullptr);
    char* out = static_cast<char*>(heap_alloc(portable + 1));
    if (!out) return nullptr;
    make_portable_components(work.get(), out);
    return out;
}
