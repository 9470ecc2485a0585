// Directory searches on POSIX with the Windows matching rules. Every entry name is
// converted to cp932; a name that cannot be is returned marked unusable (never skipped or
// altered), so the caller can report it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/heap.h"
#include "base/text.h"
#include "platform/posix/posix.h"

struct PlatFind {
    DIR* dir;
    char pattern[1024];  // the cp932 pattern part
};

namespace {

PlatFindStatus status_from_errno(int error) {
    return error == ENOENT || error == ENOTDIR ? PlatFindStatus::no_folder : PlatFindStatus::failed;
}

// Why a path gave no native form. Drive and UNC paths name nothing here; otherwise memory
// ran out, and "missing" would let a caller create over an entry that does exist.
PlatFindStatus status_without_native_form(const char* path) {
    return posix_has_no_native_form(path) ? PlatFindStatus::no_folder : PlatFindStatus::failed;
}

// The folder part of "folder\pattern" as a native path ("." for none).
char* native_folder(const char* pattern, size_t start) {
    if (start == 0) return text_duplicate(".");
    char* folder = text_duplicate_prefix(pattern, start);
    if (!folder) return nullptr;
    char* native = plat_path_to_native(folder);
    heap_free(folder);
    return native;
}

// Kind of an entry from lstat (and stat for a link's target).
void classify(const struct stat& link_st, int dir_fd, const char* name, PlatFindData* data) {
    data->is_link = S_ISLNK(link_st.st_mode);
    data->is_directory = S_ISDIR(link_st.st_mode);
    mode_t mode = link_st.st_mode;
    if (data->is_link) {
        struct stat target;
        const bool reached = fstatat(dir_fd, name, &target, 0) == 0;
        data->is_directory = reached && S_ISDIR(target.st_mode);
        mode = reached ? target.st_mode : 0;
    }
    data->not_a_file = !S_ISREG(mode) && !S_ISDIR(mode);
}

// Fills data for one native entry; false when it does not match the pattern.
bool describe_entry(PlatFind* find, const struct dirent* entry, PlatFindData* data) {
    char match_name[1024];
    plat_describe_native_name(entry->d_name, true, posix_cp932_encoder(), data, match_name,
                              sizeof match_name);
    if (!plat_wildcard_match(find->pattern, match_name)) return false;
    const int dir_fd = dirfd(find->dir);
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        classify(st, dir_fd, entry->d_name, data);
    } else {
        // Gone since it was listed: report what the listing said.
        data->is_link = entry->d_type == DT_LNK;
        data->is_directory = entry->d_type == DT_DIR;
        data->not_a_file = false;
    }
    return true;
}

// Reads entries until one matches.
bool next_match(PlatFind* find, PlatFindData* data) {
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(find->dir);
        if (!entry) {
            return plat_find_set_status(errno == 0 ? PlatFindStatus::no_match
                                                   : PlatFindStatus::failed);
        }
        if (describe_entry(find, entry, data)) return plat_find_set_status(PlatFindStatus::found);
    }
}

// A pattern without wildcards names one entry: look it up directly instead of reading the
// folder (the existence tests of output naming would otherwise read whole folders).
bool find_exact(const char* pattern, size_t start, PlatFindData* data) {
    char* native = plat_path_to_native(pattern);
    if (!native) return plat_find_set_status(status_without_native_form(pattern));
    struct stat st;
    if (lstat(native, &st) != 0) {
        const int error = errno;
        heap_free(native);
        if (error != ENOENT) return plat_find_set_status(status_from_errno(error));
        // Missing entry or missing folder, as Windows tells them apart.
        char* folder = native_folder(pattern, start);
        if (!folder) return plat_find_set_status(PlatFindStatus::failed);
        struct stat folder_st;
        const bool folder_exists = stat(folder, &folder_st) == 0 && S_ISDIR(folder_st.st_mode);
        heap_free(folder);
        return plat_find_set_status(folder_exists ? PlatFindStatus::no_match
                                                  : PlatFindStatus::no_folder);
    }
    mem_fill(data, 0, sizeof *data);
    data->is_link = S_ISLNK(st.st_mode);
    data->is_directory = S_ISDIR(st.st_mode);
    struct stat target;
    mode_t mode = st.st_mode;
    if (data->is_link) {
        const bool reached = stat(native, &target) == 0;
        data->is_directory = reached && S_ISDIR(target.st_mode);
        mode = reached ? target.st_mode : 0;
    }
    data->not_a_file = !S_ISREG(mode) && !S_ISDIR(mode);
    heap_free(native);

    const char* name = pattern + start;
    char* utf8 = plat_cp932_to_utf8(name);
    if (!utf8) return plat_find_set_status(PlatFindStatus::failed);
    const size_t length = text_length(name);
    mem_move(data->name, name, length + 1);
    mem_move(data->display_name, name, length + 1);
    if (text_length(utf8) < sizeof data->native_name)
        mem_move(data->native_name, utf8, text_length(utf8) + 1);
    heap_free(utf8);
    return plat_find_set_status(PlatFindStatus::found);
}

}  // namespace

PlatFind* plat_find_first(const char* pattern, PlatFindData* data) {
    size_t start = 0;
    if (!plat_find_check_pattern(pattern, data, sizeof PlatFind::pattern, &start)) return nullptr;
    const char* part = pattern + start;
    auto* find = static_cast<PlatFind*>(heap_alloc(sizeof(PlatFind)));
    if (!find) {
        plat_find_set_status(PlatFindStatus::failed);
        return nullptr;
    }
    mem_move(find->pattern, part, text_length(part) + 1);
    find->dir = nullptr;
    if (!plat_has_wildcards(part)) {
        // A one-entry search: the handle only has to report the end on find_next.
        if (find_exact(pattern, start, data)) return find;
        heap_free(find);
        return nullptr;
    }
    char* folder = native_folder(pattern, start);
    if (!folder) {
        heap_free(find);
        plat_find_set_status(status_without_native_form(pattern));
        return nullptr;
    }
    find->dir = opendir(folder);
    const int error = errno;
    heap_free(folder);
    if (!find->dir) {
        heap_free(find);
        plat_find_set_status(status_from_errno(error));
        return nullptr;
    }
    if (next_match(find, data)) return find;
    plat_find_close(find);
    return nullptr;
}

bool plat_find_next(PlatFind* find, PlatFindData* data) {
    if (!find || !data) return plat_find_set_status(PlatFindStatus::failed);
    if (!find->dir) return plat_find_set_status(PlatFindStatus::no_match);
    return next_match(find, data);
}

void plat_find_close(PlatFind* find) {
    if (!find) return;
    if (find->dir) closedir(find->dir);
    heap_free(find);
}
