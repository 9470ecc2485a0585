// Directory searches on Windows. The folder is read with "*" and the names are matched
// here, so that matching follows the same rules as on POSIX (ASCII-only letter case, no
// matches through 8.3 short names). A pattern without wildcards is passed to the system,
// which looks the one name up directly.
#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

struct PlatFind {
    HANDLE handle;
    bool exact;
    char pattern[1024];  // the cp932 pattern part
};

namespace {

PlatFindStatus status_from_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_NO_MORE_FILES: return PlatFindStatus::no_match;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return PlatFindStatus::no_folder;
        default: return PlatFindStatus::failed;
    }
}

// Fills data from a native entry; false when it does not match the pattern, or with
// *no_memory set when its name could not be converted (the search must then fail: an entry
// left out or misreported would be lost to the caller).
bool describe_entry(PlatFind* find, const WIN32_FIND_DATAW& entry, PlatFindData* data,
                    bool* no_memory) {
    char match_name[1024];
    char* utf8 = win32_utf8_from_wide(entry.cFileName);
    *no_memory = utf8 == nullptr;
    if (!utf8) return false;
    plat_describe_native_name(utf8, false, win32_cp932_encoder(), data, match_name,
                              sizeof match_name);
    heap_free(utf8);
    if (!find->exact && !plat_wildcard_match(find->pattern, match_name)) return false;
    data->is_directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    data->is_link = win32_is_link(entry.dwFileAttributes, entry.dwReserved0);
    data->not_a_file = false;
    return true;
}

// Advances until an entry matches.
bool next_match(PlatFind* find, PlatFindData* data) {
    for (;;) {
        WIN32_FIND_DATAW entry;
        if (!FindNextFileW(find->handle, &entry)) {
            return plat_find_set_status(status_from_error(GetLastError()));
        }
        bool no_memory = false;
        if (describe_entry(find, entry, data, &no_memory)) {
            return plat_find_set_status(PlatFindStatus::found);
        }
        if (no_memory) return plat_find_set_status(PlatFindStatus::failed);
    }
}

// The search text given to the system: the pattern itself, or its folder with "*".
char* search_text(const char* pattern, size_t start, bool exact) {
    if (exact) return text_duplicate(pattern);
    char* text = static_cast<char*>(heap_alloc(start + 2));
    if (!text) return nullptr;
    mem_move(text, pattern, start);
    text[start] = '*';
    text[start + 1] = '\0';
    return text;
}

}  // namespace

bool win32_is_link(DWORD attributes, DWORD reparse_tag) {
    // dwReserved0 of a search entry holds the tag of its reparse point.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

PlatFind* plat_find_first(const char* pattern, PlatFindData* data) {
    size_t start = 0;
    if (!plat_find_check_pattern(pattern, data, sizeof PlatFind::pattern, &start)) return nullptr;
    const char* part = pattern + start;
    auto* find = static_cast<PlatFind*>(heap_alloc(sizeof(PlatFind)));
    char* text = find ? search_text(pattern, start, !plat_has_wildcards(part)) : nullptr;
    wchar_t* wide = text ? win32_wide_path(text) : nullptr;
    heap_free(text);
    if (!wide) {
        heap_free(find);
        plat_find_set_status(PlatFindStatus::failed);
        return nullptr;
    }
    find->exact = !plat_has_wildcards(part);
    mem_move(find->pattern, part, text_length(part) + 1);
    WIN32_FIND_DATAW entry;
    find->handle = FindFirstFileW(wide, &entry);
    const DWORD error = GetLastError();
    heap_free(wide);
    if (find->handle == INVALID_HANDLE_VALUE) {
        heap_free(find);
        plat_find_set_status(status_from_error(error));
        return nullptr;
    }
    bool no_memory = false;
    if (describe_entry(find, entry, data, &no_memory) ||
        (!no_memory && !find->exact && next_match(find, data))) {
        plat_find_set_status(PlatFindStatus::found);
        return find;
    }
    if (no_memory) plat_find_set_status(PlatFindStatus::failed);
    plat_find_close(find);
    return nullptr;
}

bool plat_find_next(PlatFind* find, PlatFindData* data) {
    if (!find || !data) return plat_find_set_status(PlatFindStatus::failed);
    if (find->exact) return plat_find_set_status(PlatFindStatus::no_match);
    return next_match(find, data);
}

void plat_find_close(PlatFind* find) {
    if (!find) return;
    FindClose(find->handle);
    heap_free(find);
}
