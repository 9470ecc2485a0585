/*
 * Creates a folder path by cutting one copy of it at its separators. It searches upward from the
 * full path for the deepest folder that exists, then creates the missing ones downward, because a
 * folder needs its parent first. Each cut is undone before the next step.
 */
#include "paths/folder_make.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"

void folder_make_problem_clear(FolderMakeProblem* problem) {
    heap_free(problem->path);
    *problem = FolderMakeProblem{};
}

size_t path_root_length(const char* path) {
    const u8 c = static_cast<u8>(path[0]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && path[1] == ':' && path[2] == '\\') return 3;
    if (path[0] == '\\' && path[1] == '\\') {
        // "\\server\share\": two more separators after the leading pair.
        size_t seen = 0;
        // For "\\srv\share\x" the second separator is at 11, so the root length is 12. Without a
        // second separator the whole text is the root.
        for (size_t i = 2; path[i] != '\0'; ++i) {
            if (path[i] == '\\' && ++seen == 2) return i + 1;
            if (sjis_is_lead(static_cast<u8>(path[i])) && path[i + 1] != '\0') ++i;
        }
        return text_length(path);
    }
    return path[0] == '\\' ? 1 : 0;
}

bool folder_make(const char* internal_path, FolderMakeProblem* problem) {
    folder_make_problem_clear(problem);
    // Copies the path, so callers may pass the temporarily cut text. If the copy fails, the fault
    // becomes out_of_memory.
    auto fail = [&](FolderMakeFault fault, const char* path, PlatError code) {
        problem->fault = fault;
        problem->code = code;
        problem->path = path ? text_duplicate(path) : nullptr;
        if (path && !problem->path) problem->fault = FolderMakeFault::out_of_memory;
        return false;
    };
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(internal_path, &attributes)) return fail(FolderMakeFault::out_of_memory, nullptr, 0);
    if (attributes != PLAT_ATTR_MISSING)
        return (attributes & PLAT_ATTR_DIRECTORY) ? true : fail(FolderMakeFault::not_a_folder, internal_path, 0);

    HeapBlock<char> copy(text_duplicate(internal_path));
    const size_t length = text_length(internal_path);
    // Ends of the folders on the way down: every separator after the root, then the end.
    HeapBlock<size_t> ends(length + 1);
    if (!copy || !ends) return fail(FolderMakeFault::out_of_memory, nullptr, 0);
    char* text = copy.get();
    u32 n = 0;
    // Starting after the root keeps a drive or share from being treated as a folder to create.
    // "C:\a\b" gives the ends 4 and 6, for "C:\a" and "C:\a\b".
    for (size_t i = path_root_length(text); i < length; i = next_char(text, i))
        if (text[i] == '\\' && i > 0) ends[n++] = i;
    ends[n++] = length;

    // The deepest folder that exists; everything below it is created in order.
    u32 first_missing = 0;
    bool ok = true;
    for (u32 k = n; k-- > 0;) {
        const char kept = text[ends[k]];
        text[ends[k]] = '\0';
        const u32 found = plat_path_attributes(text);
        if (found != PLAT_ATTR_MISSING && !(found & PLAT_ATTR_DIRECTORY)) ok = fail(FolderMakeFault::not_a_folder, text, 0);
        text[ends[k]] = kept;
        if (!ok) break;
        if (found != PLAT_ATTR_MISSING) {
            // Stays 0 when none of the prefixes exists, so creation then starts with the topmost
            // one.
            first_missing = k + 1;
            break;
        }
    }
    for (u32 k = first_missing; ok && k < n; ++k) {
        const char kept = text[ends[k]];
        text[ends[k]] = '\0';
        if (!plat_create_directory(text)) {
            // Read before the attributes are queried, as that call could replace the code.
            const PlatError code = plat_last_error();
            if (plat_path_attributes(text) == PLAT_ATTR_MISSING) ok = fail(FolderMakeFault::cannot_create, text, code);
        }
        text[ends[k]] = kept;
    }
    return ok;
}
