// The executable's path, the current folder, the temporary folder and the environment on
// POSIX, converted to the internal form (a text that cannot be represented in cp932 gives
// null), and the heap's handling of large blocks.
#include <errno.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdlib.h>
#include <unistd.h>

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Calls fill(buffer, size) with a growing heap buffer until the result fits; fill returns
// the length written, or -1 when the buffer was too small, or -2 on another failure.
template <typename Fill>
char* read_growing(Fill fill) {
    size_t size = 256;
    for (;;) {
        char* buffer = static_cast<char*>(heap_alloc(size));
        if (!buffer) return nullptr;
        const long n = fill(buffer, size);
        if (n >= 0) {
            buffer[n] = '\0';
            return buffer;
        }
        heap_free(buffer);
        if (n == -2 || size > (1u << 20)) return nullptr;
        size *= 2;
    }
}

char* internal_from_native_owned(char* native) {
    if (!native) return nullptr;
    char* internal = plat_path_from_native(native);
    heap_free(native);
    return internal;
}

}  // namespace

char* plat_executable_path() {
    char* native = read_growing([](char* buffer, size_t size) -> long {
        const ssize_t n = readlink("/proc/self/exe", buffer, size);
        if (n < 0) return -2;
        if (static_cast<size_t>(n) >= size) return -1;
        return static_cast<long>(n);
    });
    return internal_from_native_owned(native);
}

char* plat_current_directory() {
    char* native = read_growing([](char* buffer, size_t size) -> long {
        if (getcwd(buffer, size)) return static_cast<long>(text_length(buffer));
        return errno == ERANGE ? -1 : -2;
    });
    return internal_from_native_owned(native);
}

bool plat_set_current_directory(const char* path) {
    char* native = plat_path_to_native(path);
    if (!native) return false;
    const bool ok = chdir(native) == 0;
    heap_free(native);
    return ok;
}

char* plat_temp_directory() {
    const char* tmp = getenv("TMPDIR");
    if (!tmp || tmp[0] != '/') tmp = "/tmp";
    char* internal = plat_path_from_native(tmp);
    if (!internal) return nullptr;
    const size_t length = text_length(internal);
    if (length > 0 && sjis_find_last(internal, '\\') == static_cast<i32>(length) - 1) return internal;
    char* with_separator = static_cast<char*>(heap_realloc(internal, length + 2));
    if (!with_separator) {
        heap_free(internal);
        return nullptr;
    }
    with_separator[length] = '\\';
    with_separator[length + 1] = '\0';
    return with_separator;
}

char* plat_environment(const char* name) {
    if (!name) return nullptr;
    const char* value = getenv(name);
    // An empty value is "not set", as on Windows.
    if (!value || *value == '\0') return nullptr;
    return plat_utf8_to_cp932_with(value, posix_cp932_encoder());
}

void plat_heap_return_large_blocks() {
#ifdef __GLIBC__
    // A fixed threshold also ends the dynamic one.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
