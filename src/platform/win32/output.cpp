// Output files on Windows: every folder below the base is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is a reparse point or no folder; its
// handle shares no delete access, so nobody can rename or replace it while it is held.
// Data goes to an exclusive temporary opened with delete access, which is renamed through
// its own handle (SetFileInformationByHandle, FileRenameInfo) onto the final name without
// replacing anything, so what gets the name is always this file; the creation time is set
// through that handle afterwards.
#include <atomic>

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/common/boundary.h"
#include "platform/common/unfinished_outputs.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// The temporary's suffix in UTF-16.
const wchar_t TEMP_SUFFIX[] = L"\u00A4.tmp";
constexpr int TEMP_ATTEMPTS = 16;

// One output's temporary (owned by its PlatOutput), for the exit path of a second Ctrl-C.
struct UnfinishedNames {
    const wchar_t* temp;
};

UnfinishedOutputs<UnfinishedNames> g_unfinished;

[[noreturn]] void wait_for_exit() {
    for (;;) Sleep(INFINITE);
}

// parent's path + '\' + name: heap text, or null for a name that is no single component.
char* child_path(const PlatDir* parent, const char* name) {
    if (!name || name[0] == '\0' || sjis_find_first(name, '\\') >= 0 || sjis_find_first(name, '/') >= 0)
        return nullptr;
    if ((name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0'))
        return nullptr;
    char* head = text_join(parent->path, "\\");
    char* path = head ? text_join(head, name) : nullptr;
    heap_free(head);
    return path;
}

// child_path as UTF-16 heap text; null with *error set for a name that is no single
// component or when memory runs out.
wchar_t* wide_child_path(const PlatDir* parent, const char* name, PlatError* error) {
    HeapBlock<char> path(child_path(parent, name));
    wchar_t* wide = path ? win32_wide_path(path.get()) : nullptr;
    if (!wide) *error = path ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME;
    return wide;
}

// UTF-16 a + b as one heap text.
wchar_t* wide_join(const wchar_t* a, const wchar_t* b) {
    const size_t n = wcslen(a);
    const size_t m = wcslen(b);
    auto* out = static_cast<wchar_t*>(heap_alloc(sizeof(wchar_t) * (n + m + 1)));
    if (!out) return nullptr;
    mem_move(out, a, sizeof(wchar_t) * n);
    mem_move(out + n, b, sizeof(wchar_t) * (m + 1));
    return out;
}

// A new temporary's full path in the folder: heap text.
wchar_t* make_temp_path(const PlatDir* dir) {
    static std::atomic<u32> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const u64 bits = static_cast<u64>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                     static_cast<u64>(GetCurrentProcessId()) << 40 ^
                     static_cast<u64>(counter.fetch_add(1)) << 20;
    char text[PLAT_TEMP_STEM_ROOM];
    plat_temp_stem(text, bits);
    char* path = child_path(dir, text);
    wchar_t* wide = path ? win32_wide_path(path) : nullptr;
    heap_free(path);
    wchar_t* full = wide ? wide_join(wide, TEMP_SUFFIX) : nullptr;
    heap_free(wide);
    return full;
}

bool is_taken_error(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

}  // namespace

struct PlatOutput {
    PlatFile file;  // the temporary
    wchar_t* temp;  // its full path
    int slot;
};

char* plat_error_text(PlatError code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    char* text = nullptr;
    if (n > 0 && buffer) {
        DWORD end = n;
        while (end > 0 && (buffer[end - 1] == L'\r' || buffer[end - 1] == L'\n' ||
                           buffer[end - 1] == L'.' || buffer[end - 1] == L' ' ||
                           buffer[end - 1] == L'\x3002'))
            --end;
        buffer[end] = L'\0';
        text = win32_cp932_from_wide(buffer);
    }
    if (buffer) LocalFree(buffer);
    if (text) return text;
    char fallback[32];
    wsprintfA(fallback, "error %lu", static_cast<unsigned long>(code));
    return text_duplicate(fallback);
}

PlatError plat_error_out_of_memory() { return ERROR_NOT_ENOUGH_MEMORY; }

bool plat_error_means_unwritable(PlatError code) {
    switch (code) {
        case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return true;
        default: return false;
    }
}

bool plat_error_is_volume_wide(PlatError code) {
    switch (code) {
        case ERROR_WRITE_PROTECT: case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return true;
        default: return false;
    }
}

PlatError plat_last_error() { return GetLastError(); }

PlatDir* plat_dir_open(const char* path, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    wchar_t* wide = path ? win32_wide_path(path) : nullptr;
    if (!wide) {
        *error = path ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const HANDLE handle = CreateFileW(wide, FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    heap_free(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    auto* dir = static_cast<PlatDir*>(heap_alloc(sizeof(PlatDir)));
    char* copy = text_duplicate(path);
    if (!GetFileInformationByHandle(handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !dir || !copy) {
        *error = !dir || !copy ? ERROR_NOT_ENOUGH_MEMORY : ERROR_DIRECTORY;
        CloseHandle(handle);
        heap_free(dir);
        heap_free(copy);
        return nullptr;
    }
    // Without a final '\' (a root keeps it).
    const size_t length = text_length(copy);
    if (length > 1 && copy[length - 1] == '\\' && sjis_find_last(copy, '\\') == static_cast<i32>(length) - 1 &&
        copy[length - 2] != ':')
        copy[length - 1] = '\0';
    dir->handle = handle;
    dir->path = copy;
    return dir;
}

PlatTake plat_dir_open_below(PlatDir* parent, const char* name, PlatDir** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!parent || !out) {
        *error = ERROR_INVALID_PARAMETER;
        return PlatTake::failed;
    }
    char* path = child_path(parent, name);
    wchar_t* wide = path ? win32_wide_path(path) : nullptr;
    auto* dir = static_cast<PlatDir*>(heap_alloc(sizeof(PlatDir)));
    if (!path || !wide || !dir) {
        *error = path ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME;
        heap_free(path);
        heap_free(wide);
        heap_free(dir);
        return PlatTake::failed;
    }
    plat_output_call_test_hook(name);
    DWORD code = 0;
    if (!CreateDirectoryW(wide, nullptr)) code = GetLastError();
    HANDLE handle = INVALID_HANDLE_VALUE;
    PlatTake take = PlatTake::done;
    if (code != 0 && code != ERROR_ALREADY_EXISTS) {
        take = PlatTake::failed;
    } else {
        // The entry itself, never what a link points to; no delete sharing keeps it in place.
        handle = CreateFileW(wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (handle == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            take = code == ERROR_SHARING_VIOLATION ? PlatTake::taken : PlatTake::failed;
        } else if (!GetFileInformationByHandle(handle, &info)) {
            code = GetLastError();
            take = PlatTake::failed;
        } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                   (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            code = ERROR_ALREADY_EXISTS;
            take = PlatTake::taken;
        }
    }
    heap_free(wide);
    if (take != PlatTake::done) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        heap_free(path);
        heap_free(dir);
        *error = code;
        return take;
    }
    dir->handle = handle;
    dir->path = path;
    *out = dir;
    return PlatTake::done;
}

void plat_dir_close(PlatDir* dir) {
    if (!dir) return;
    CloseHandle(dir->handle);
    heap_free(dir->path);
    heap_free(dir);
}

bool plat_dir_try_write(PlatDir* dir, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!dir) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        wchar_t* temp = make_temp_path(dir);
        if (!temp) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        const HANDLE handle = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        const DWORD code = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        heap_free(temp);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        if (!is_taken_error(code)) {
            *error = code;
            return false;
        }
    }
    *error = ERROR_FILE_EXISTS;
    return false;
}

PlatTake plat_dir_probe_name(PlatDir* dir, const char* name, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!dir) {
        *error = ERROR_INVALID_PARAMETER;
        return PlatTake::failed;
    }
    wchar_t* wide = wide_child_path(dir, name, error);
    if (!wide) return PlatTake::failed;
    plat_output_call_test_hook(name);
    const DWORD attributes = GetFileAttributesW(wide);
    const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    heap_free(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        *error = ERROR_FILE_EXISTS;
        return PlatTake::taken;
    }
    if (code == ERROR_FILE_NOT_FOUND) return PlatTake::done;
    *error = code;
    return PlatTake::failed;
}

PlatTake plat_output_create(PlatDir* dir, PlatOutput** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!dir || !out) {
        *error = ERROR_INVALID_PARAMETER;
        return PlatTake::failed;
    }
    auto* output = static_cast<PlatOutput*>(heap_alloc(sizeof(PlatOutput)));
    wchar_t* temp = make_temp_path(dir);
    if (!output || !temp) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        heap_free(output);
        heap_free(temp);
        return PlatTake::failed;
    }
    output->temp = temp;
    output->slot = g_unfinished.claim();
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            wchar_t* other = make_temp_path(dir);
            if (!other) {
                code = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
            heap_free(output->temp);
            output->temp = other;
        }
        if (output->slot >= 0) {
            g_unfinished.names(output->slot).temp = output->temp;
            g_unfinished.make_live(output->slot);
        }
        handle = CreateFileW(output->temp, GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        code = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (handle != INVALID_HANDLE_VALUE || !is_taken_error(code)) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
        g_unfinished.release(output->slot);
        heap_free(output->temp);
        heap_free(output);
        *error = code;
        return PlatTake::failed;
    }
    output->file.handle = handle;
    *out = output;
    return PlatTake::done;
}

PlatFile* plat_output_file(PlatOutput* output) { return output ? &output->file : nullptr; }

namespace {

void free_output(PlatOutput* output) {
    g_unfinished.release(output->slot);
    heap_free(output->temp);
    heap_free(output);
}

// Renames the open file to the full path without replacing: 0, or the system's code. A
// virus scanner or an indexer may hold the folder or the file open for a moment; such a
// refusal is tried again for up to about two seconds before it counts.
DWORD rename_by_handle(HANDLE handle, const wchar_t* path) {
    const size_t length = wcslen(path);
    const size_t size = sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * (length + 1);
    auto* info = static_cast<FILE_RENAME_INFO*>(heap_alloc(size));
    if (!info) return ERROR_NOT_ENOUGH_MEMORY;
    mem_fill(info, 0, size);
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(sizeof(wchar_t) * length);
    mem_move(info->FileName, path, sizeof(wchar_t) * (length + 1));
    DWORD code = 0;
    for (u32 attempt = 0;; ++attempt) {
        if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size))) {
            code = 0;
            break;
        }
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION || attempt >= 210) break;
        Sleep(attempt < 10 ? 1 : 10);
    }
    heap_free(info);
    return code;
}

}  // namespace

PlatTake plat_output_publish(PlatOutput* output, PlatDir* dir, const char* name,
                             const FileTime* creation_time, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!output || !dir) {
        *error = ERROR_INVALID_PARAMETER;
        return PlatTake::failed;
    }
    wchar_t* wide = wide_child_path(dir, name, error);
    if (!wide) return PlatTake::failed;
    plat_output_call_test_hook(name);
    // The exit path of a second Ctrl-C waits while the name is given, and none is given after.
    if (!g_unfinished.begin_publish(output->slot)) wait_for_exit();
    const DWORD code = rename_by_handle(output->file.handle, wide);
    g_unfinished.end_publish(output->slot);
    // A folder standing at the name is refused as access denied.
    const bool taken = is_taken_error(code) ||
                       (code == ERROR_ACCESS_DENIED && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES);
    heap_free(wide);
    if (code != 0) {
        g_unfinished.make_live(output->slot);
        *error = code;
        return taken ? PlatTake::taken : PlatTake::failed;
    }
    // Set after the rename, so that no former entry of the name lends the file its time.
    if (creation_time) plat_file_set_creation_time(&output->file, *creation_time);
    CloseHandle(output->file.handle);
    free_output(output);
    return PlatTake::done;
}

void plat_output_discard(PlatOutput* output) {
    if (!output) return;
    CloseHandle(output->file.handle);
    DeleteFileW(output->temp);
    if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
    free_output(output);
}

void plat_output_remove_unfinished() {
    // The temporary shares delete access: it goes when the process's handles close.
    // An output being published is complete: waited for up to about three seconds.
    g_unfinished.remove_live([](const UnfinishedNames& names) { DeleteFileW(names.temp); },
                             [] { Sleep(15); }, 200);
}
