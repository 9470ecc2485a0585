// Console services on Windows: the wide command line, WriteConsoleW for console windows
// (raw UTF-8 for files and pipes), the console's window size and the console control handler.
#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "base/heap.h"
#include "base/text.h"
#include "platform/common/boundary.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// Interrupts seen so far. The system calls on_control on a separate thread while the program polls
// console_interrupt_requested, hence the atomic; nothing here lowers it, so a request stays
// visible.
std::atomic<int> g_interrupts{0};

// The first Ctrl+C or Ctrl+Break is only counted, which lets the program stop by itself; the
// second ends the process. FALSE passes other events, such as closing the window, to the next
// handler.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // fetch_add returns the value before the addition: 0 for the first interrupt, which returns
    // here, and 1 for the second, which goes on to exit.
    if (g_interrupts.fetch_add(1) < 1) return TRUE;
    plat_output_remove_unfinished();
    static char note[CONSOLE_NOTE_MAX];
    const size_t n = console_interrupt_note_copy(note);
    if (n > 0) console_write(ConsoleStream::error, note, n);
    ExitProcess(CONSOLE_EXIT_INTERRUPTED);
    return TRUE;
}

HANDLE handle_of(ConsoleStream stream) {
    return GetStdHandle(stream == ConsoleStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on console handles, so a stream redirected to a file or pipe
    // gives false.
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 (n bytes) -> UTF-16 heap text; *length receives the count of wide characters.
wchar_t* wide_from_utf8(const char* utf8, int n, int* length) {
    *length = 0;
    if (n == 0) return nullptr;
    // The first call only measures. With an explicit byte count the result has no terminator, so
    // one more character is allocated and set below.
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8, n, nullptr, 0);
    if (count <= 0) return nullptr;
    wchar_t* wide = static_cast<wchar_t*>(heap_alloc(sizeof(wchar_t) * (static_cast<size_t>(count) + 1)));
    if (!wide) return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, utf8, n, wide, count);
    wide[count] = L'\0';
    *length = count;
    return wide;
}

bool is_absolute(const char* path) {
    const u8 c = static_cast<u8>(path[0]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Checked left to right, so a short text is not read past its end. "C:\x" and "\\server" are
    // absolute; "C:x" and "\x" are not.
    if (letter && path[1] == ':' && path[2] == '\\') return true;
    return path[0] == '\\' && path[1] == '\\';
}

}  // namespace

// The control handler runs on a thread of its own, so it may allocate. A path that cannot be
// checked counts as standing: the file is then not said to be gone.
bool console_note_file_stands(const char* native_path) {
    wchar_t* wide = win32_wide_path(native_path);
    const bool stands = !wide || GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    heap_free(wide);
    return stands;
}

bool console_arguments(int, char**, ConsoleArguments* out) {
    if (!out) return false;
    // Cleared first, so a failure to split the command line leaves an empty list.
    out->count = 0;
    out->texts = nullptr;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return false;
    // Leaves out the program name: argc 3 gives count 2, and text_of(0) reads argv[1].
    const u32 count = argc > 1 ? static_cast<u32>(argc - 1) : 0;
    const auto text_of = [](const void* source, u32 i) {
        return win32_utf8_from_wide(static_cast<wchar_t* const*>(source)[i + 1]);
    };
    const bool ok = console_arguments_fill(count, text_of, argv, out);
    // Only after the fill, because text_of reads the strings in this block.
    LocalFree(argv);
    return ok;
}

void console_write(ConsoleStream stream, const char* utf8, size_t n) {
    HANDLE handle = handle_of(stream);
    if (!handle || handle == INVALID_HANDLE_VALUE || n == 0) return;
    // The converter takes an int length, so larger texts go out as raw bytes below, as does text
    // whose conversion fails.
    if (is_console(handle) && n < 0x7FFFFFFF) {
        int length = 0;
        wchar_t* wide = wide_from_utf8(utf8, static_cast<int>(n), &length);
        if (wide) {
            const wchar_t* at = wide;
            while (length > 0) {
                DWORD done = 0;
                // A call may write only part of the text, so the loop advances by what was
                // written. No progress ends it, which prevents an endless loop.
                if (!WriteConsoleW(handle, at, static_cast<DWORD>(length), &done, nullptr) || done == 0)
                    break;
                at += done;
                length -= static_cast<int>(done);
            }
            heap_free(wide);
            // Returns even after a failed write; falling through would print again the part
            // already shown.
            return;
        }
    }
    while (n > 0) {
        // WriteFile takes a 32-bit count while n may be 64 bits wide, so output goes in pieces of
        // at most 1 GiB.
        const DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(handle, utf8, chunk, &done, nullptr) || done == 0) return;
        utf8 += done;
        n -= done;
    }
}

bool console_is_terminal(ConsoleStream stream) { return is_console(handle_of(stream)); }

u32 console_width(ConsoleStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle_of(stream), &info)) {
        // The visible window, not the scroll-back buffer. Both edges are inclusive: columns 0 to
        // 119 give 120.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<u32>(columns);
    }
    // Also reached for a redirected stream, which has no screen buffer.
    return 80;
}

bool console_prefers_japanese() {
    // Compares the primary language only, so the regional variant does not matter.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

bool console_enable_control_sequences(ConsoleStream stream) {
    HANDLE handle = handle_of(stream);
    DWORD mode = 0;
    if (!handle || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // Adds the flag to the current mode, so the other console settings are kept.
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Milliseconds since the system started, so only differences between two readings are useful.
u64 console_ticks_ms() { return GetTickCount64(); }

void console_install_interrupt_handler() { SetConsoleCtrlHandler(on_control, TRUE); }

bool console_interrupt_requested() { return g_interrupts.load() > 0; }

char* console_full_path(const char* internal_path) {
    if (!internal_path) return nullptr;
    // Returned as it stands: "." and ".." inside an absolute path are not resolved.
    if (is_absolute(internal_path)) return text_duplicate(internal_path);
    // The system resolves drive-relative forms ("\\x", "C:x") against its per-drive folders.
    wchar_t* wide = win32_wide_text(internal_path);
    if (!wide) return nullptr;
    char* result = nullptr;
    // With no buffer the call returns the size including the terminator; on success the second
    // call returns the length without it. "C:\a\b" gives needed 7, then n 6.
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed > 0) {
        wchar_t* full = static_cast<wchar_t*>(heap_alloc(sizeof(wchar_t) * (needed + 1)));
        if (full) {
            const DWORD n = GetFullPathNameW(wide, needed + 1, full, nullptr);
            // A larger n means that the path grew between the two calls, for instance through a
            // change of the current folder, and that the buffer was not filled.
            if (n > 0 && n <= needed) result = win32_cp932_from_wide(full);
            heap_free(full);
        }
    }
    heap_free(wide);
    return result;
}
