// Files and folders on POSIX. Paths arrive in the internal form and are converted with
// plat_path_to_native; drive and UNC paths have no native form, so they simply fail.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/heap.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Each read or write call moves at most this much (Linux moves at most ~2 GiB per call).
constexpr size_t MAX_TRANSFER = 1u << 30;

}  // namespace

PlatFile* plat_file_open(const char* path, bool read, bool write, PlatDisposition disposition) {
    if (!path || (!read && !write)) return nullptr;
    NativePath native(path);
    if (!native.get()) return nullptr;
    int flags = read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    if (disposition == PlatDisposition::create_always) flags |= O_CREAT | O_TRUNC;
    if (disposition == PlatDisposition::open_always) flags |= O_CREAT;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below anyway.
    flags |= O_CLOEXEC | O_NONBLOCK;
    const int fd = posix_open([&] { return ::open(native.get(), flags, 0666); });
    if (fd < 0) return nullptr;
    struct stat st;
    // Only plain files: a folder, device or FIFO is no file in the Windows sense. F_SETFL
    // ignores the access mode and creation bits, so the open flags without O_NONBLOCK are
    // exactly the status flags wanted, with no F_GETFL to ask for them.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The hint steers read-ahead only, which a file opened for writing alone never uses.
    if (read) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto* file = static_cast<PlatFile*>(heap_alloc(sizeof(PlatFile)));
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    return file;
}

namespace {

// Reads n bytes in chunks through read_chunk(out, chunk, total) (read or pread at the offset
// plus total), again after a signal, until n or the end of the file.
template <typename ReadChunk>
bool read_all(u8* out, u32 n, u32* done, ReadChunk read_chunk) {
    size_t total = 0;
    while (total < n) {
        const size_t chunk = n - total < MAX_TRANSFER ? n - total : MAX_TRANSFER;
        const ssize_t got = read_chunk(out + total, chunk, total);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done) *done = static_cast<u32>(total);
            return false;
        }
        if (got == 0) break;  // end of file
        total += static_cast<size_t>(got);
    }
    if (done) *done = static_cast<u32>(total);
    return true;
}

}  // namespace

bool plat_file_read(PlatFile* file, void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer) return false;
    return read_all(static_cast<u8*>(buffer), n, done, [file](u8* at, size_t chunk, size_t) {
        return ::read(file->fd, at, chunk);
    });
}

bool plat_file_read_at(PlatFile* file, u64 offset, void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer || offset > static_cast<u64>(INT64_MAX) - n) return false;
    return read_all(static_cast<u8*>(buffer), n, done, [file, offset](u8* at, size_t chunk, size_t total) {
        return ::pread(file->fd, at, chunk, static_cast<off_t>(offset + total));
    });
}

bool plat_file_write(PlatFile* file, const void* buffer, u32 n, u32* done) {
    if (done) *done = 0;
    if (!file || !buffer) return false;
    const u8* in = static_cast<const u8*>(buffer);
    size_t total = 0;
    while (total < n) {
        const size_t chunk = n - total < MAX_TRANSFER ? n - total : MAX_TRANSFER;
        const ssize_t put = ::write(file->fd, in + total, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (done) *done = static_cast<u32>(total);
            return false;
        }
        total += static_cast<size_t>(put);
    }
    if (done) *done = static_cast<u32>(total);
    return true;
}

bool plat_file_seek(PlatFile* file, i64 distance, int origin, u64* new_position) {
    if (!file) return false;
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return false;
    }
    // lseek refuses a negative result and then leaves the position alone.
    const off_t position = lseek(file->fd, static_cast<off_t>(distance), whence);
    if (position < 0) return false;
    if (new_position) *new_position = static_cast<u64>(position);
    return true;
}

bool plat_file_size(PlatFile* file, u64* size) {
    if (!file) return false;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return false;
    if (size) *size = static_cast<u64>(st.st_size);
    return true;
}

bool plat_file_modified_time(PlatFile* file, i64* unix_seconds) {
    if (!file || !unix_seconds) return false;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return false;
    *unix_seconds = static_cast<i64>(st.st_mtime);
    return true;
}

// Writes go straight to the kernel (no buffering in user space), so nothing is left to push
// out. Forcing every output file to disk would cost one disk sync per extracted entry, which a
// game of thousands of entries cannot afford and no archiver does.
bool plat_file_flush(PlatFile* file) { return file != nullptr; }

void plat_file_close(PlatFile* file) {
    if (!file) return;
    ::close(file->fd);  // not retried on EINTR: the descriptor is released either way
    heap_free(file);
}

bool plat_file_set_creation_time(PlatFile* file, FileTime time) {
    // POSIX file systems keep no settable creation time (the birth time is read-only), so
    // there is nothing to do.
    (void)time;
    return file != nullptr;
}

bool plat_file_delete(const char* path) {
    NativePath native(path);
    return native.get() && ::unlink(native.get()) == 0;
}

bool plat_path_lookup(const char* path, u32* attributes) {
    NativePath native(path);
    if (!native.get()) return false;
    struct stat st;
    if (lstat(native.get(), &st) != 0) {
        *attributes = PLAT_ATTR_MISSING;
    } else if (S_ISLNK(st.st_mode)) {
        // Like a Windows symbolic link: the reparse bit, plus the folder bit for a link to a
        // folder.
        struct stat target;
        const bool to_folder = stat(native.get(), &target) == 0 && S_ISDIR(target.st_mode);
        *attributes = PLAT_ATTR_REPARSE | (to_folder ? PLAT_ATTR_DIRECTORY : 0);
    } else {
        *attributes = S_ISDIR(st.st_mode) ? PLAT_ATTR_DIRECTORY : PLAT_ATTR_NORMAL;
    }
    return true;
}

u32 plat_path_attributes(const char* path) {
    u32 attributes = PLAT_ATTR_MISSING;
    return plat_path_lookup(path, &attributes) ? attributes : PLAT_ATTR_MISSING;
}

bool plat_same_file(const char* a, const char* b) {
    NativePath first(a);
    NativePath second(b);
    struct stat x;
    struct stat y;
    return first.get() && second.get() && stat(first.get(), &x) == 0 && stat(second.get(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool plat_create_directory(const char* path) {
    NativePath native(path);
    return native.get() && ::mkdir(native.get(), 0777) == 0;
}

bool plat_remove_directory(const char* path) {
    NativePath native(path);
    return native.get() && ::rmdir(native.get()) == 0;
}
