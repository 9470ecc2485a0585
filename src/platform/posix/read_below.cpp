// Reading below a folder on POSIX: each name is looked at with fstatat(AT_SYMLINK_NOFOLLOW)
// and opened with openat(O_NOFOLLOW) from the descriptor of the folder before it; the file
// opened is checked to be the plain file that was looked at.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// A descriptor closed at the end of its scope (-1: none, or one the caller does not own).
struct Descriptor {
    int fd = -1;
    bool owned = false;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (owned) ::close(fd);
    }
    void take(int other) {
        if (owned) ::close(fd);
        fd = other;
        owned = true;
    }
};

PlatReadOpen kind_of(const struct stat& st, bool last) {
    if (S_ISLNK(st.st_mode)) return PlatReadOpen::link;
    if (S_ISDIR(st.st_mode)) return last ? PlatReadOpen::folder : PlatReadOpen::opened;
    if (S_ISREG(st.st_mode)) return last ? PlatReadOpen::opened : PlatReadOpen::missing;
    return last ? PlatReadOpen::special : PlatReadOpen::missing;
}

int open_at(int dir_fd, const char* name, int flags) {
    return posix_open([&] { return openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC); });
}

}  // namespace

PlatReadOpen plat_file_open_below(PlatDir* dir, const char* relative, PlatFile** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!dir || !relative || !out) {
        *error = EINVAL;
        return PlatReadOpen::failed;
    }
    NativePath native(relative);
    if (!native) {
        *error = ENOMEM;
        return PlatReadOpen::failed;
    }
    Descriptor current;
    current.fd = dir->fd;
    char* name = native.get();
    for (;;) {
        char* slash = name;
        while (*slash != '\0' && *slash != '/') ++slash;
        const bool last = *slash == '\0';
        *slash = '\0';
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (name[0] == '\0' || dots) {
            *error = EINVAL;
            return PlatReadOpen::failed;
        }
        struct stat st;
        if (fstatat(current.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            if (code == ENOENT || code == ENOTDIR) return PlatReadOpen::missing;
            *error = static_cast<PlatError>(code);
            return PlatReadOpen::failed;
        }
        const PlatReadOpen kind = kind_of(st, last);
        if (kind != PlatReadOpen::opened) return kind;
        // O_NONBLOCK: should a FIFO have taken the name meanwhile, the open does not wait.
        const int fd = open_at(current.fd, name, last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            const int code = errno;
            if (code == ELOOP || code == ENOTDIR) return PlatReadOpen::link;
            if (code == ENOENT) return PlatReadOpen::missing;
            *error = static_cast<PlatError>(code);
            return PlatReadOpen::failed;
        }
        current.take(fd);
        struct stat opened;
        // What was opened must be what was looked at: else the name was swapped meanwhile.
        if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
            (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
            return PlatReadOpen::link;
        if (!last) {
            name = slash + 1;
            continue;
        }
        if (fcntl(fd, F_SETFL, O_RDONLY) != 0) {
            *error = static_cast<PlatError>(errno);
            return PlatReadOpen::failed;
        }
        auto* file = static_cast<PlatFile*>(heap_alloc(sizeof(PlatFile)));
        if (!file) {
            *error = ENOMEM;
            return PlatReadOpen::failed;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        file->fd = fd;
        current.owned = false;
        *out = file;
        return PlatReadOpen::opened;
    }
}
