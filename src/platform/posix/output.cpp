// Output files on POSIX: folders opened one component at a time with O_NOFOLLOW; data written
// to an unnamed file (O_TMPFILE) that linkat gives its name once complete, failing when the
// name exists. Where the file system has no unnamed files, an exclusive named temporary takes
// the data and is linked from its descriptor as well, or (without /proc) renamed without
// replacing. Outputs in flight are listed in a fixed table of slots that a signal handler
// can walk.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/heap.h"
#include "base/text.h"
#include "platform/common/boundary.h"
#include "platform/common/unfinished_outputs.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Bytes of a native name: NAME_MAX and its NUL. A longer name fails in the system anyway.
constexpr size_t NAME_ROOM = 256;
// The temporary's suffix in UTF-8.
constexpr char TEMP_SUFFIX[] = "\xC2\xA4.tmp";
constexpr size_t TEMP_ROOM = PLAT_TEMP_STEM_ROOM + sizeof TEMP_SUFFIX;
constexpr int TEMP_ATTEMPTS = 16;

// A named temporary, for the exit path of a second signal.
struct UnfinishedNames {
    int dir_fd;
    char temp[TEMP_ROOM];
};

UnfinishedOutputs<UnfinishedNames> g_unfinished;

// A native name for one component: valid and not a way to another folder.
char* native_component(const char* name, PlatError* error) {
    char* native = plat_path_to_native(name);
    if (!native) {
        *error = ENOMEM;
        return nullptr;
    }
    const bool dots = strcmp(native, ".") == 0 || strcmp(native, "..") == 0;
    const bool too_long = text_length(native) >= NAME_ROOM;
    if (native[0] == '\0' || dots || too_long || strchr(native, '/')) {
        *error = too_long ? ENAMETOOLONG : EINVAL;
        heap_free(native);
        return nullptr;
    }
    return native;
}

// The entries that show something stands at a name opened without following links.
bool is_taken_error(int code) { return code == EEXIST || code == ELOOP || code == ENOTDIR; }

// The process is ending on a second signal and removes this output's names: wait for it.
[[noreturn]] void wait_for_exit() {
    for (;;) pause();
}

// Temporary names: a per-process random start, then a counter, mixed so that names of
// concurrent processes differ in every digit. O_EXCL makes them safe; the randomness only
// keeps attempts from colliding.
u64 temp_seed() {
    static const u64 seed = [] {
        u64 bits = 0;
        if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            bits = static_cast<u64>(now.tv_nsec) ^ static_cast<u64>(now.tv_sec) << 30 ^
                   static_cast<u64>(getpid()) << 40;
        }
        return bits;
    }();
    return seed;
}

void make_temp_name(char* out) {
    static std::atomic<u64> counter{0};
    u64 bits = temp_seed() + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    bits ^= bits >> 31;
    bits *= 0xBF58476D1CE4E5B9ull;
    bits ^= bits >> 29;
    size_t at = plat_temp_stem(out, bits);
    for (const char* p = TEMP_SUFFIX; *p; ++p) out[at++] = *p;
    out[at] = '\0';
}

int open_excl(int dir_fd, const char* name) {
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    return posix_open([&] { return openat(dir_fd, name, flags, 0666); });
}

}  // namespace

struct PlatOutput {
    PlatFile file;
    int dir_fd;  // the folder of a named temporary, borrowed from its PlatDir
    int slot;    // -1 when no slot was free
    bool named;  // a named temporary (no unnamed files here)
    char temp[TEMP_ROOM];
};

char* plat_error_text(PlatError code) {
    char buffer[256];
    // The GNU form: returns the text, which may or may not be in buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    char* cp932 = plat_utf8_to_cp932(text);
    if (cp932) return cp932;
    char fallback[32];
    snprintf(fallback, sizeof fallback, "error %u", static_cast<unsigned>(code));
    return text_duplicate(fallback);
}

PlatError plat_error_out_of_memory() { return ENOMEM; }

bool plat_error_means_unwritable(PlatError code) {
    switch (static_cast<int>(code)) {
        case EACCES: case EPERM: case EROFS: case ENOSPC: case EDQUOT: return true;
        default: return false;
    }
}

bool plat_error_is_volume_wide(PlatError code) {
    switch (static_cast<int>(code)) {
        case EROFS: case ENOSPC: case EDQUOT: return true;
        default: return false;
    }
}

PlatDir* plat_dir_open(const char* path, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    char* native = path ? plat_path_to_native(path) : nullptr;
    if (!native) {
        *error = path ? ENOMEM : EINVAL;
        return nullptr;
    }
    const int fd = posix_open([&] { return ::open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    *error = fd < 0 ? static_cast<PlatError>(errno) : 0;
    heap_free(native);
    if (fd < 0) return nullptr;
    auto* dir = static_cast<PlatDir*>(heap_alloc(sizeof(PlatDir)));
    if (!dir) {
        ::close(fd);
        *error = ENOMEM;
        return nullptr;
    }
    dir->fd = fd;
    return dir;
}

PlatTake plat_dir_open_below(PlatDir* parent, const char* name, PlatDir** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!parent || !name || !out) {
        *error = EINVAL;
        return PlatTake::failed;
    }
    char* native = native_component(name, error);
    if (!native) return PlatTake::failed;
    auto* dir = static_cast<PlatDir*>(heap_alloc(sizeof(PlatDir)));
    if (!dir) {
        heap_free(native);
        *error = ENOMEM;
        return PlatTake::failed;
    }
    plat_output_call_test_hook(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent->fd, native, flags);
    // Missing: make it; someone else making it first is as good. Either way it is opened
    // again without following a link, so what is used is a folder, whoever made it.
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(parent->fd, native, 0777) == 0 || errno == EEXIST)
            fd = openat(parent->fd, native, flags);
    }
    const int code = fd < 0 ? errno : 0;
    heap_free(native);
    if (fd < 0) {
        heap_free(dir);
        *error = static_cast<PlatError>(code);
        return is_taken_error(code) ? PlatTake::taken : PlatTake::failed;
    }
    dir->fd = fd;
    *out = dir;
    return PlatTake::done;
}

void plat_dir_close(PlatDir* dir) {
    if (!dir) return;
    ::close(dir->fd);
    heap_free(dir);
}

bool plat_dir_try_write(PlatDir* dir, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = dir ? 0 : EINVAL;
    if (!dir) return false;
    char temp[TEMP_ROOM];
    int fd = -1;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS && fd < 0; ++attempt) {
        make_temp_name(temp);
        fd = open_excl(dir->fd, temp);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = static_cast<PlatError>(errno);
        return false;
    }
    ::close(fd);
    unlinkat(dir->fd, temp, 0);
    return true;
}

PlatError plat_last_error() { return static_cast<PlatError>(errno); }

PlatTake plat_dir_probe_name(PlatDir* dir, const char* name, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!dir || !name) {
        *error = EINVAL;
        return PlatTake::failed;
    }
    char* native = native_component(name, error);
    if (!native) return PlatTake::failed;
    plat_output_call_test_hook(name);
    struct stat st;
    const int code = fstatat(dir->fd, native, &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : errno;
    heap_free(native);
    if (code == ENOENT) return PlatTake::done;
    *error = static_cast<PlatError>(code);
    return is_taken_error(code) ? PlatTake::taken : PlatTake::failed;
}

namespace {

// The file system has no unnamed files (or refuses them here): a named temporary instead.
bool no_unnamed_files(int code) {
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOENT;
}

// A named temporary in dir, listed for the exit path before it exists (the output's slot is
// busy).
bool create_named(PlatOutput* output, int dir_fd, int* code) {
    output->named = true;
    output->dir_fd = dir_fd;
    int fd = -1;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS && fd < 0; ++attempt) {
        if (attempt > 0 && !g_unfinished.withdraw(output->slot)) wait_for_exit();
        make_temp_name(output->temp);
        if (output->slot >= 0) {
            UnfinishedNames& names = g_unfinished.names(output->slot);
            names.dir_fd = dir_fd;
            mem_move(names.temp, output->temp, sizeof output->temp);
            g_unfinished.make_live(output->slot);
        }
        fd = open_excl(dir_fd, output->temp);
        *code = fd < 0 ? errno : 0;
        if (fd < 0 && *code != EEXIST) break;
    }
    if (fd < 0) {
        if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
        return false;
    }
    output->file.fd = fd;
    return true;
}

// Whether linkat may take a descriptor itself (AT_EMPTY_PATH needs a privilege most users
// lack): tried until it is refused once.
std::atomic<bool> g_link_empty_path{true};

// Links the open file under name in dir_fd, never replacing: 0, or the errno.
int link_descriptor(int fd, int dir_fd, const char* name) {
    if (g_link_empty_path.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
        g_link_empty_path.store(false, std::memory_order_relaxed);
    }
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, dir_fd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Whether name in dir_fd is the open file itself (not what a co-user put at the temporary's
// name before it was moved).
bool names_the_file(int dir_fd, const char* name, int fd) {
    struct stat at_name;
    struct stat file;
    return fstatat(dir_fd, name, &at_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &file) == 0 &&
           at_name.st_dev == file.st_dev && at_name.st_ino == file.st_ino;
}

// A named temporary under name without /proc: renamed without replacing or, where the file
// system cannot do that, linked and unlinked. 0, or the errno.
int move_named(const PlatOutput* output, int dir_fd, const char* name) {
    int code = 0;
    if (renameat2(output->dir_fd, output->temp, dir_fd, name, RENAME_NOREPLACE) != 0) {
        code = errno;
        if (code != EINVAL && code != ENOSYS) return code;
        if (linkat(output->dir_fd, output->temp, dir_fd, name, 0) != 0) return errno;
        code = 0;
    }
    if (!names_the_file(dir_fd, name, output->file.fd)) {
        unlinkat(dir_fd, name, 0);
        return ELOOP;
    }
    return 0;
}

// Closes the file and frees the output, whose slot is busy.
void free_output(PlatOutput* output) {
    ::close(output->file.fd);
    g_unfinished.release(output->slot);
    heap_free(output);
}

}  // namespace

PlatTake plat_output_create(PlatDir* dir, PlatOutput** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!dir || !out) {
        *error = EINVAL;
        return PlatTake::failed;
    }
    auto* output = static_cast<PlatOutput*>(heap_alloc(sizeof(PlatOutput)));
    if (!output) {
        *error = ENOMEM;
        return PlatTake::failed;
    }
    output->named = false;
    output->dir_fd = -1;
    output->temp[0] = '\0';
    // Listed for the exit path even without a temporary: it must never be published after
    // the exit path has run.
    output->slot = g_unfinished.claim();
    if (output->slot >= 0) g_unfinished.names(output->slot).temp[0] = '\0';
    const int flags = O_RDWR | O_TMPFILE | O_CLOEXEC;
    const int fd = posix_open([&] { return openat(dir->fd, ".", flags, 0666); });
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        output->file.fd = fd;
        g_unfinished.make_live(output->slot);
    } else if (!no_unnamed_files(code) || !create_named(output, dir->fd, &code)) {
        g_unfinished.release(output->slot);
        heap_free(output);
        *error = static_cast<PlatError>(code);
        return PlatTake::failed;
    }
    *out = output;
    return PlatTake::done;
}

PlatFile* plat_output_file(PlatOutput* output) { return output ? &output->file : nullptr; }

PlatTake plat_output_publish(PlatOutput* output, PlatDir* dir, const char* name,
                             const FileTime* creation_time, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!output || !dir || !name) {
        *error = EINVAL;
        return PlatTake::failed;
    }
    // POSIX file systems keep no settable creation time.
    (void)creation_time;
    char* native = native_component(name, error);
    if (!native) return PlatTake::failed;
    plat_output_call_test_hook(name);
    if (!g_unfinished.begin_publish(output->slot)) wait_for_exit();
    int code = link_descriptor(output->file.fd, dir->fd, native);
    if (code == ENOENT && output->named) code = move_named(output, dir->fd, native);
    // The temporary goes while the exit path waits for this output.
    if (code == 0 && output->named) unlinkat(output->dir_fd, output->temp, 0);
    g_unfinished.end_publish(output->slot);
    heap_free(native);
    if (code != 0) {
        g_unfinished.make_live(output->slot);
        *error = static_cast<PlatError>(code);
        // Neither call follows or replaces what stands at the name: only EEXIST says taken.
        return code == EEXIST ? PlatTake::taken : PlatTake::failed;
    }
    free_output(output);
    return PlatTake::done;
}

void plat_output_discard(PlatOutput* output) {
    if (!output) return;
    if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
    if (output->named) unlinkat(output->dir_fd, output->temp, 0);
    free_output(output);
}

void plat_output_remove_unfinished() {
    const timespec moment{0, 1000000};
    // An output being published is complete: waited for up to about three seconds.
    g_unfinished.remove_live(
        [](const UnfinishedNames& names) {
            if (names.temp[0] != '\0') unlinkat(names.dir_fd, names.temp, 0);
        },
        [&] { nanosleep(&moment, nullptr); }, 3000);
}
