/*
 * Composes the text in one scratch buffer, extra folder first, then the name's folders,
 * underscores and file part, and copies its portable form into an exactly sized heap text.
 */
#include "paths/entry_output_name.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "paths/output_naming.h"
#include "paths/path_manager.h"

char* entry_output_name(const char* extra_dir, const char* name, u32 underscores, const char* extension) {
    if (!name) return nullptr;
    if (!extra_dir) extra_dir = "";
    HeapBlock<char> normalized;
    normalized.reset(text_duplicate(name));
    if (!normalized || !normalize_path(normalized.get(), normalized.get(), 0)) return nullptr;
    // With no '\' the search gives -1, so file_start is 0 and the whole name is the file part.
    const size_t file_start = static_cast<size_t>(sjis_find_last(normalized.get(), '\\') + 1);
    const size_t extra_length = text_length(extra_dir);
    const size_t name_length = text_length(normalized.get());
    const size_t room = extra_length + name_length + underscores + text_length(extension) + 2;
    HeapBlock<char> tail(room);
    if (!tail) return nullptr;
    mem_move(tail.get(), extra_dir, extra_length);
    size_t n = extra_length;
    mem_move(tail.get() + n, normalized.get(), file_start);
    n += file_start;
    mem_fill(tail.get() + n, '_', underscores);
    n += underscores;
    // The + 1 carries the NUL along. With "a\", "b\c.txt" and one underscore, tail is now
    // "a\b\_c.txt".
    mem_move(tail.get() + n, normalized.get() + file_start, name_length - file_start + 1);
    if (extension) replace_extension(tail.get(), extension);
    // This first pass, without a destination, only measures; the second one writes.
    const size_t portable = make_portable_components(tail.get(), nullptr);
    char* out = static_cast<char*>(heap_alloc(portable + 1));
    if (!out) return nullptr;
    make_portable_components(tail.get(), out);
    return out;
}
