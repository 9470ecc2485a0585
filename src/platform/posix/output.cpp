// Output files on POSIX: folders opened one component at a time with O_NOFOLLOW, names taken
// with O_CREAT|O_EXCL|O_NOFOLLOW, data written to an exclusive temporary that renameat puts
// onto the reserved name. Outputs in flight are listed in a fixed table of slots that a
// signal handler can walk.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "io/heap.h"
#include "io/text.h"
#include "platform/common/boundary.h"
#include "platform/common/unfinished_outputs.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Bytes of a native name: NAME_MAX and its NUL. A longer name fails in the system anyway.
constexpr size_t NAME_ROOM = 256;
// "rvconv-unfinished-" + 16 hex digits + U+00A4 (no cp932 form) + ".tmp".
constexpr char TEMP_PREFIX[] = "rvconv-unfinished-";
constexpr char TEMP_SUFFIX[] = "\xC2\xA4.tmp";
constexpr size_t TEMP_ROOM = sizeof TEMP_PREFIX + 16 + sizeof TEMP_SUFFIX;
constexpr int TEMP_ATTEMPTS = 16;

// One output's names, for the exit path of a second signal.
struct UnfinishedNames {
    int dir_fd;
    char name[NAME_ROOM];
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
    static const char HEX[] = "0123456789abcdef";
    size_t at = 0;
    for (const char* p = TEMP_PREFIX; *p; ++p) out[at++] = *p;
    for (int i = 15; i >= 0; --i) out[at++] = HEX[(bits >> (4 * i)) & 15];
    for (const char* p = TEMP_SUFFIX; *p; ++p) out[at++] = *p;
    out[at] = '\0';
}

int open_excl(int dir_fd, const char* name) {
    int fd;
    do {
        fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

struct PlatOutput {
    PlatFile file;  // the temporary
    int dir_fd;     // borrowed from the PlatDir
    int slot;       // -1 when no slot was free
    char name[NAME_ROOM];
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
    int fd;
    do {
        fd = ::open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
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

PlatTake plat_output_create(PlatDir* dir, const char* name, PlatOutput** out, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (out) *out = nullptr;
    if (!dir || !name || !out) {
        *error = EINVAL;
        return PlatTake::failed;
    }
    char* native = native_component(name, error);
    if (!native) return PlatTake::failed;
    auto* output = static_cast<PlatOutput*>(heap_alloc(sizeof(PlatOutput)));
    if (!output) {
        heap_free(native);
        *error = ENOMEM;
        return PlatTake::failed;
    }
    output->dir_fd = dir->fd;
    mem_move(output->name, native, text_length(native) + 1);
    heap_free(native);
    make_temp_name(output->temp);

    // The slot is live before either name exists, so an exit at any later point finds them;
    // the reserved name counts only once this output has made it.
    output->slot = g_unfinished.claim();
    if (output->slot >= 0) {
        UnfinishedNames& names = g_unfinished.names(output->slot);
        names.dir_fd = dir->fd;
        mem_move(names.name, output->name, sizeof output->name);
        mem_move(names.temp, output->temp, sizeof output->temp);
        g_unfinished.make_live(output->slot);
    }

    plat_output_call_test_hook(name);
    const int reserved = open_excl(dir->fd, output->name);
    int code = reserved < 0 ? errno : 0;
    int fd = -1;
    if (reserved >= 0) {
        g_unfinished.set_owns_name(output->slot);
        ::close(reserved);
        for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
            if (attempt > 0) {
                if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
                make_temp_name(output->temp);
                if (output->slot >= 0) {
                    mem_move(g_unfinished.names(output->slot).temp, output->temp, sizeof output->temp);
                    g_unfinished.make_live(output->slot);
                }
            }
            fd = open_excl(dir->fd, output->temp);
            code = fd < 0 ? errno : 0;
            if (fd >= 0 || code != EEXIST) break;
        }
        if (fd < 0) unlinkat(dir->fd, output->name, 0);
    }
    if (fd < 0) {
        if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
        g_unfinished.release(output->slot);
        heap_free(output);
        *error = static_cast<PlatError>(code);
        if (reserved < 0 && is_taken_error(code)) return PlatTake::taken;
        return PlatTake::failed;
    }
    output->file.fd = fd;
    *out = output;
    return PlatTake::done;
}

PlatFile* plat_output_file(PlatOutput* output) { return output ? &output->file : nullptr; }

bool plat_output_publish(PlatOutput* output, const FileTime* creation_time, PlatError* error) {
    PlatError ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    if (!output) {
        *error = EINVAL;
        return false;
    }
    // POSIX file systems keep no settable creation time.
    (void)creation_time;
    // Renamed while the slot is live: a second signal meanwhile still finds the temporary.
    const bool renamed = renameat(output->dir_fd, output->temp, output->dir_fd, output->name) == 0;
    const int code = renamed ? 0 : errno;
    if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
    if (!renamed) {
        *error = static_cast<PlatError>(code);
        unlinkat(output->dir_fd, output->temp, 0);
        unlinkat(output->dir_fd, output->name, 0);
    }
    ::close(output->file.fd);
    g_unfinished.release(output->slot);
    heap_free(output);
    return renamed;
}

void plat_output_discard(PlatOutput* output) {
    if (!output) return;
    ::close(output->file.fd);
    unlinkat(output->dir_fd, output->temp, 0);
    unlinkat(output->dir_fd, output->name, 0);
    if (!g_unfinished.withdraw(output->slot)) wait_for_exit();
    g_unfinished.release(output->slot);
    heap_free(output);
}

void plat_output_remove_unfinished() {
    g_unfinished.remove_live([](const UnfinishedNames& names, bool owns_name) {
        unlinkat(names.dir_fd, names.temp, 0);
        if (owns_name) unlinkat(names.dir_fd, names.name, 0);
    });
}
