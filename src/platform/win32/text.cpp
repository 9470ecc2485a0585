/*
 * Converts text between cp932, UTF-8 and UTF-16, and prepares wide paths for the file functions.
 * The shared converters are handed decode_cp932 or encode_cp932 to map one character at a time,
 * and UTF-8 is the middle step between cp932 and UTF-16 in both directions. Results are heap
 * blocks that the caller frees, or null on failure; a middle buffer is freed before its function
 * returns.
 */
#include <cwchar>

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

constexpr UINT CP932 = 932;
// Paths this long may not fit MAX_PATH (CreateDirectoryW allows 248 characters).
constexpr size_t LONG_PATH = 248;

// Succeeds only when the bytes make exactly one UTF-16 unit: invalid bytes give 0 because of
// MB_ERR_INVALID_CHARS, and two characters passed together give 2. On failure code_point is left
// untouched.
bool decode_cp932(const u8* bytes, u32 length, u32* code_point) {
    wchar_t wide[2];
    const int n = MultiByteToWideChar(CP932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                      static_cast<int>(length), wide, 2);
    if (n != 1) return false;
    *code_point = wide[0];
    return true;
}

bool encode_cp932(u32 code_point, u8* bytes, u32* length) {
    // The character must fit one UTF-16 unit, so the cast below cannot cut it; surrogate values
    // are not characters by themselves.
    if (code_point >= 0x10000 || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
    const wchar_t wide = static_cast<wchar_t>(code_point);
    char out[2];
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP932, WC_NO_BEST_FIT_CHARS, &wide, 1, out, 2, nullptr,
                                      &used_default);
    if (n <= 0 || used_default) return false;
    // Only exact mappings: the bytes must give the same character back.
    wchar_t back[2];
    if (MultiByteToWideChar(CP932, MB_ERR_INVALID_CHARS, out, n, back, 2) != 1 || back[0] != wide)
        return false;
    bytes[0] = static_cast<u8>(out[0]);
    if (n == 2) bytes[1] = static_cast<u8>(out[1]);
    *length = static_cast<u32>(n);
    return true;
}

// The length -1 makes both calls count the NUL, so "abc" needs 4 units and the result comes
// terminated.
wchar_t* wide_from_utf8(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(heap_alloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, n) != n) {
        heap_free(wide);
        return nullptr;
    }
    return wide;
}

bool is_absolute_wide(const wchar_t* path) {
    const wchar_t c = path[0];
    const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    // The tests stop at the first mismatch, so a short path is not read past its NUL. "C:name"
    // depends on the drive's current folder and does not count as absolute.
    if (letter && path[1] == L':' && path[2] == L'\\') return true;
    return path[0] == L'\\' && path[1] == L'\\';
}

// "\\?\C:\..." or "\\?\UNC\server\..." for a long absolute path. That form is taken
// literally by the system, so the path is completed (".", "..", '/') first.
wchar_t* long_form(wchar_t* path) {
    // This function owns path from here: it hands it back unchanged when no size can be had, and
    // otherwise frees it. The size returned here includes the NUL.
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return path;
    auto* full = static_cast<wchar_t*>(heap_alloc(needed * sizeof(wchar_t)));
    const DWORD written = full ? GetFullPathNameW(path, needed, full, nullptr) : 0;
    heap_free(path);
    // A successful call returns the length without the NUL, so it stays below needed; a larger
    // value means the buffer was too small and holds no usable path.
    if (written == 0 || written >= needed) {
        heap_free(full);
        return nullptr;
    }
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* rest = unc ? full + 1 : full;  // \\server -> \\?\UNC\server
    const size_t prefix_length = wcslen(prefix);
    const size_t rest_length = wcslen(rest);
    // For C:\a this is 4 + 4 + 1 = 9 units; the last is the NUL, copied along with rest.
    auto* result =
        static_cast<wchar_t*>(heap_alloc((prefix_length + rest_length + 1) * sizeof(wchar_t)));
    if (result) {
        mem_move(result, prefix, prefix_length * sizeof(wchar_t));
        mem_move(result + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    }
    heap_free(full);
    return result;
}

}  // namespace

PlatEncodeCp932 win32_cp932_encoder() { return encode_cp932; }

wchar_t* win32_wide_text(const char* cp932) {
    char* utf8 = plat_cp932_to_utf8_with(cp932, false, decode_cp932);
    if (!utf8) return nullptr;
    wchar_t* wide = wide_from_utf8(utf8);
    heap_free(utf8);
    return wide;
}

wchar_t* win32_wide_path(const char* internal_path) {
    wchar_t* wide = win32_wide_text(internal_path);
    if (!wide) return nullptr;
    const size_t length = wcslen(wide);
    const bool prefixed = length >= 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
                          wide[2] == L'?' && wide[3] == L'\\';
    // An absolute path of 247 characters passes unchanged, one of 248 is rewritten. A prefixed
    // path also begins with two backslashes, so it must be ruled out or it would get a second
    // prefix.
    if (length >= LONG_PATH && !prefixed && is_absolute_wide(wide)) return long_form(wide);
    return wide;
}

char* win32_utf8_from_wide(const wchar_t* wide) {
    if (!wide) return nullptr;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char* utf8 = static_cast<char*>(heap_alloc(static_cast<size_t>(n)));
    if (!utf8) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, n, nullptr, nullptr) != n) {
        heap_free(utf8);
        return nullptr;
    }
    return utf8;
}

char* win32_cp932_from_wide(const wchar_t* wide) {
    char* utf8 = win32_utf8_from_wide(wide);
    if (!utf8) return nullptr;
    char* text = plat_utf8_to_cp932_with(utf8, encode_cp932);
    heap_free(utf8);
    return text;
}

char* plat_utf8_to_cp932(const char* utf8) { return plat_utf8_to_cp932_with(utf8, encode_cp932); }

char* plat_cp932_to_utf8(const char* cp932) {
    return plat_cp932_to_utf8_with(cp932, false, decode_cp932);
}

char* plat_path_for_display(const char* internal_path) {
    return plat_cp932_to_utf8_with(internal_path, false, decode_cp932);
}

// A plain copy in the internal form; the change to UTF-16 is left to win32_wide_path.
char* plat_path_to_native(const char* internal_path) { return text_duplicate(internal_path); }

char* plat_path_from_native(const char* native_path) {
    char* text = plat_utf8_to_cp932_with(native_path, encode_cp932);
    // Done after the conversion: '/' (0x2F) is never the second byte of a cp932 character, so no
    // character is damaged.
    if (text) slashes_to_backslashes(text);
    return text;
}
