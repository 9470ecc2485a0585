// Files and folders on Windows through the wide functions.
#include "base/heap.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

// Carries out file and folder operations through Win32, turning each path into wide text for the
// length of one call. Opening wraps the system handle in a heap record; reads, writes, seeks and
// time queries work on that record until closing releases both. Sequential transfers and seeks
// share the handle's file position. Folder, delete and attribute calls take a path and leave
// nothing open. Failure is reported as null, false or the missing marker, without the system's
// error code.
PlatFile* plat_file_open(const char* path, bool read, bool write, PlatDisposition disposition) {
    if (!path || (!read && !write)) return nullptr;
    WidePath wide(path);
    if (!wide.get()) return nullptr;
    DWORD access = 0;
    if (read) access |= GENERIC_READ;
    if (write) access |= GENERIC_WRITE;
    // The default opens an existing file or creates a new one and keeps existing content;
    // CREATE_ALWAYS empties a file that is there.
    DWORD creation = OPEN_ALWAYS;
    if (disposition == PlatDisposition::open_existing) creation = OPEN_EXISTING;
    if (disposition == PlatDisposition::create_always) creation = CREATE_ALWAYS;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    const HANDLE handle = CreateFileW(wide.get(), access, FILE_SHARE_READ, nullptr, creation,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // Also the result of a sharing conflict: only FILE_SHARE_READ is granted, so the open fails
    // while another handle has write access.
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = static_cast<PlatFile*>(heap_alloc(sizeof(PlatFile)));
    if (!file) {
        // No record will own the handle, so it must be closed here.
        CloseHandle(handle);
        return nullptr;
    }
    file->handle = handle;
    return file;
}

bool plat_file_read(PlatFile* file, void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer) return false;
    DWORD got = 0;
    const bool ok = ReadFile(file->handle, buffer, n, &got, nullptr) != 0;
    if (done) *done = got;
    // At the end of the file ReadFile succeeds with no bytes, so callers recognise the end by true
    // with *done at 0.
    return ok;
}

bool plat_file_read_at(PlatFile* file, u64 offset, void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer) return false;
    OVERLAPPED at = {};
    // The offset is split into 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // With an explicit offset, reading at or past the end fails with ERROR_HANDLE_EOF; this turns
    // it into success with *done at 0, as in plat_file_read. The handle is synchronous, so a
    // successful read also moves the file position.
    if (!ReadFile(file->handle, buffer, n, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    if (done) *done = got;
    return true;
}

bool plat_file_write(PlatFile* file, const void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer) return false;
    DWORD put = 0;
    const bool ok = WriteFile(file->handle, buffer, n, &put, nullptr) != 0;
    if (done) *done = put;
    // A short write counts as failure; *done still tells how much was written.
    return ok && put == n;
}

bool plat_file_seek(PlatFile* file, i64 distance, int origin, u64* new_position) {
    if (!file) return false;
    DWORD method;
    switch (origin) {
        case 0: method = FILE_BEGIN; break;
        case 1: method = FILE_CURRENT; break;
        case 2: method = FILE_END; break;
        // Any other origin is refused before method, which has no value yet, could be used.
        default: return false;
    }
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER position;
    // A negative result fails (ERROR_NEGATIVE_SEEK) and leaves the pointer alone.
    if (!SetFilePointerEx(file->handle, move, &position, method)) return false;
    // The position may lie beyond the end; the seek alone does not make the file longer.
    if (new_position) *new_position = static_cast<u64>(position.QuadPart);
    return true;
}

bool plat_file_size(PlatFile* file, u64* size) {
    if (!file) return false;
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file->handle, &value)) return false;
    if (size) *size = static_cast<u64>(value.QuadPart);
    return true;
}

// FlushFileBuffers needs write access, so a file opened only for reading gives false.
bool plat_file_flush(PlatFile* file) { return file && FlushFileBuffers(file->handle) != 0; }

void plat_file_close(PlatFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    heap_free(file);
}

bool plat_file_set_creation_time(PlatFile* file, FileTime time) {
    if (!file) return false;
    FILETIME created;
    created.dwLowDateTime = time.low;
    created.dwHighDateTime = time.high;
    // The null arguments leave the last-access and last-write times unchanged.
    return SetFileTime(file->handle, &created, nullptr, nullptr) != 0;
}

bool plat_file_modified_time(PlatFile* file, i64* unix_seconds) {
    if (!file || !unix_seconds) return false;
    FILETIME written;
    if (!GetFileTime(file->handle, nullptr, nullptr, &written)) return false;
    // 100-ns ticks since 1601-01-01; 11644473600 s lie between that and 1970-01-01.
    const u64 ticks = (static_cast<u64>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    *unix_seconds = static_cast<i64>(ticks / 10000000u) - 11644473600;
    // The division drops fractions: 116444736015000000 ticks are 11644473601 whole seconds, which
    // gives 1. The cast to signed comes before the subtraction, so times before 1970 come out
    // negative.
    return true;
}

bool plat_file_delete(const char* path) {
    WidePath wide(path);
    return wide.get() && DeleteFileW(wide.get()) != 0;
}

// False means that the path has no wide form. Once it has one the result is true, and a failed
// query is stored as PLAT_ATTR_MISSING; attributes must not be null.
bool plat_path_lookup(const char* path, u32* attributes) {
    WidePath wide(path);
    if (!wide.get()) return false;
    const DWORD found = GetFileAttributesW(wide.get());
    *attributes = found == INVALID_FILE_ATTRIBUTES ? PLAT_ATTR_MISSING : found;
    return true;
}

// Merges both outcomes of plat_path_lookup: an unusable path also reads as missing.
u32 plat_path_attributes(const char* path) {
    u32 attributes = PLAT_ATTR_MISSING;
    return plat_path_lookup(path, &attributes) ? attributes : PLAT_ATTR_MISSING;
}

namespace {

bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    WidePath wide(path);
    if (!wide.get()) return false;
    // Asks only for attributes and shares everything, so files in use elsewhere can usually be
    // identified too; the backup flag lets folders open.
    const HANDLE handle = CreateFileW(wide.get(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return ok;
}

}  // namespace

bool plat_same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    // Volume serial and file index identify the file itself, so two spellings or two hard links
    // compare equal. False can also mean that one of the paths could not be opened.
    return file_identity(a, &x) && file_identity(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool plat_create_directory(const char* path) {
    WidePath wide(path);
    // Creates only the last folder of the path: the parent must exist, and a folder already there
    // gives false.
    return wide.get() && CreateDirectoryW(wide.get(), nullptr) != 0;
}

bool plat_remove_directory(const char* path) {
    WidePath wide(path);
    // Succeeds only for an empty folder.
    return wide.get() && RemoveDirectoryW(wide.get()) != 0;
}
