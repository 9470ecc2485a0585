// The executable's path, the current folder, the temporary folder and the environment on
// Windows. A text that cannot be represented in cp932 gives null.
#include "base/heap.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// Calls fill(buffer, size) with a growing buffer; fill returns the length written, or
// the size needed (>= size) when the buffer was too small, or 0 on failure.
template <typename Fill>
wchar_t* read_growing(Fill fill) {
    DWORD size = MAX_PATH;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto* buffer = static_cast<wchar_t*>(heap_alloc(size * sizeof(wchar_t)));
        if (!buffer) return nullptr;
        const DWORD n = fill(buffer, size);
        if (n > 0 && n < size) return buffer;
        heap_free(buffer);
        if (n == 0) return nullptr;
        size = n > size ? n + 1 : size * 2;
    }
    return nullptr;
}

char* internal_from_wide_owned(wchar_t* wide) {
    if (!wide) return nullptr;
    char* text = win32_cp932_from_wide(wide);
    heap_free(wide);
    return text;
}

}  // namespace

char* plat_executable_path() {
    wchar_t* wide = read_growing([](wchar_t* buffer, DWORD size) -> DWORD {
        // A result equal to the size means the path was cut.
        return GetModuleFileNameW(nullptr, buffer, size);
    });
    return internal_from_wide_owned(wide);
}

char* plat_current_directory() {
    wchar_t* wide = read_growing(
        [](wchar_t* buffer, DWORD size) -> DWORD { return GetCurrentDirectoryW(size, buffer); });
    return internal_from_wide_owned(wide);
}

bool plat_set_current_directory(const char* path) {
    wchar_t* wide = win32_wide_text(path);
    const bool ok = wide && SetCurrentDirectoryW(wide) != 0;
    heap_free(wide);
    return ok;
}

char* plat_temp_directory() {
    // GetTempPathW ends the folder with '\'.
    wchar_t* wide = read_growing(
        [](wchar_t* buffer, DWORD size) -> DWORD { return GetTempPathW(size, buffer); });
    return internal_from_wide_owned(wide);
}

char* plat_environment(const char* name) {
    wchar_t* wide_name = win32_wide_text(name);
    if (!wide_name) return nullptr;
    // An empty value gives 0 like a missing one: both are "not set".
    wchar_t* wide = read_growing([wide_name](wchar_t* buffer, DWORD size) -> DWORD {
        return GetEnvironmentVariableW(wide_name, buffer, size);
    });
    heap_free(wide_name);
    return internal_from_wide_owned(wide);
}

void plat_heap_return_large_blocks() {}
