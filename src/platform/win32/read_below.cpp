// Reading below a folder on Windows: every name is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is a link (a reparse point whose tag is a
// name surrogate: symbolic link, junction); each folder on the way stays open without delete
// sharing until the file is open, so none can be renamed or replaced by a link meanwhile.
// Other reparse points (cloud-file placeholders, deduplicated files) lead nowhere else: such a
// file is opened again as the system presents it.
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// The folders held open on the way, closed together at the end.
class HeldFolders {
public:
    HeldFolders() = default;
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    ~HeldFolders() {
        for (u32 i = 0; i < count_; ++i) CloseHandle(handles_[i]);
        heap_free(handles_);
    }
    bool add(HANDLE handle) {
        if (count_ == capacity_) {
            const u32 capacity = capacity_ ? capacity_ * 2 : 8;
            auto* grown = static_cast<HANDLE*>(heap_alloc(sizeof(HANDLE) * capacity));
            if (!grown) return false;
            for (u32 i = 0; i < count_; ++i) grown[i] = handles_[i];
            heap_free(handles_);
            handles_ = grown;
            capacity_ = capacity;
        }
        handles_[count_++] = handle;
        return true;
    }

private:
    HANDLE* handles_ = nullptr;
    u32 count_ = 0;
    u32 capacity_ = 0;
};

bool is_missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY;
}

// Whether the open entry is a link: a reparse point whose tag is a name surrogate.
bool is_link(HANDLE handle, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A tag that cannot be read counts as a link: nothing is followed on a guess.
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return win32_is_link(attributes, tag.ReparseTag);
}

}  // namespace

PlatReadOpen plat_file_open_below(PlatDir* dir, const char* relative, PlatFile** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!dir || !relative || !out) {
        *error = ERROR_INVALID_PARAMETER;
        return PlatReadOpen::failed;
    }
    // A root ("C:\") keeps its separator.
    const size_t length = text_length(dir->path);
    const bool ends_with_slash = length > 0 && sjis_find_last(dir->path, '\\') == static_cast<i32>(length) - 1;
    HeapBlock<char> path(text_join(dir->path, ends_with_slash ? "" : "\\"));
    HeapBlock<char> rest(text_duplicate(relative));
    if (!path || !rest) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return PlatReadOpen::failed;
    }
    HeldFolders held;
    char* name = rest.get();
    for (;;) {
        const i32 slash = sjis_find_first(name, '\\');
        const bool last = slash < 0;
        if (!last) name[slash] = '\0';
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (name[0] == '\0' || dots || sjis_find_first(name, '/') >= 0) {
            *error = ERROR_INVALID_NAME;
            return PlatReadOpen::failed;
        }
        HeapBlock<char> joined(text_join(path.get(), name));
        if (!joined) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return PlatReadOpen::failed;
        }
        WidePath wide(joined.get());
        if (!wide.get()) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return PlatReadOpen::failed;
        }
        const DWORD access = last ? GENERIC_READ : FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
        const DWORD share = last ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
        const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
                            (last ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
        HANDLE handle = CreateFileW(wide.get(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (is_missing(code)) return PlatReadOpen::missing;
            *error = code;
            return PlatReadOpen::failed;
        }
        BY_HANDLE_FILE_INFORMATION info;
        PlatReadOpen kind = PlatReadOpen::opened;
        DWORD code = 0;
        if (!GetFileInformationByHandle(handle, &info)) {
            code = GetLastError();
            kind = PlatReadOpen::failed;
        } else if (is_link(handle, info.dwFileAttributes)) {
            kind = PlatReadOpen::link;
        } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            kind = last ? PlatReadOpen::folder : PlatReadOpen::opened;
        } else if (!last) {
            kind = PlatReadOpen::missing;
        } else if (GetFileType(handle) != FILE_TYPE_DISK) {
            kind = PlatReadOpen::special;
        }
        if (kind != PlatReadOpen::opened) {
            CloseHandle(handle);
            *error = code;
            return kind;
        }
        if (!last) {
            if (!held.add(handle)) {
                CloseHandle(handle);
                *error = ERROR_NOT_ENOUGH_MEMORY;
                return PlatReadOpen::failed;
            }
            HeapBlock<char> next(text_join(joined.get(), "\\"));
            if (!next) {
                *error = ERROR_NOT_ENOUGH_MEMORY;
                return PlatReadOpen::failed;
            }
            path.reset(next.release());
            name += slash + 1;
            continue;
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A placeholder: its data comes through the system's own handling of it. The name
            // cannot change meanwhile (its folder is held), and what opens is checked again.
            CloseHandle(handle);
            handle = CreateFileW(wide.get(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            BY_HANDLE_FILE_INFORMATION again;
            if (handle == INVALID_HANDLE_VALUE) {
                *error = GetLastError();
                return PlatReadOpen::failed;
            }
            if (!GetFileInformationByHandle(handle, &again) || again.nFileIndexLow != info.nFileIndexLow ||
                again.nFileIndexHigh != info.nFileIndexHigh || (again.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                CloseHandle(handle);
                return PlatReadOpen::link;
            }
        }
        auto* file = static_cast<PlatFile*>(heap_alloc(sizeof(PlatFile)));
        if (!file) {
            CloseHandle(handle);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return PlatReadOpen::failed;
        }
        file->handle = handle;
        *out = file;
        return PlatReadOpen::opened;
    }
}
