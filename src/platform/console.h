// Console services of the command-line program: its arguments, standard output and error,
// the terminal behind them, and Ctrl-C. Texts handed in and out are UTF-8; the program turns
// them into code page 932 (paths through plat_path_from_native) and back.
#pragma once
#include "base/types.h"

enum class ConsoleStream { output, error };

// Lines the program writes end like the platform's own text files.
#ifdef _WIN32
inline constexpr const char* CONSOLE_LINE_END = "\r\n";
#else
inline constexpr const char* CONSOLE_LINE_END = "\n";
#endif

// Exit status of a process ended by Ctrl-C.
inline constexpr int CONSOLE_EXIT_INTERRUPTED = 130;

// The program's arguments after the program name, as UTF-8 heap texts. POSIX: argv as
// given (file names are taken to be UTF-8). Windows: argc and argv are ignored; the wide
// command line is split by the system's rules and converted, so no character is lost to
// the ANSI code page.
struct ConsoleArguments {
    u32 count;
    char** texts;
};
bool console_arguments(int argc, char** argv, ConsoleArguments* out);
void console_arguments_free(ConsoleArguments* arguments);

// Writes n bytes of UTF-8. A Windows console receives them as wide text; a file or pipe
// receives the UTF-8 bytes. Failures are ignored: there is nowhere left to report them.
void console_write(ConsoleStream stream, const char* utf8, size_t n);
// Writes a NUL-terminated text.
void console_write_text(ConsoleStream stream, const char* utf8);

// True when the stream is an interactive terminal (a console window on Windows).
bool console_is_terminal(ConsoleStream stream);
// Columns of the terminal behind the stream; 80 when it cannot be told.
u32 console_width(ConsoleStream stream);
// Makes the terminal interpret the cursor-movement and erase sequences the progress display
// uses (ESC [ n A, ESC [ 2 K). False when it cannot (not a terminal, a "dumb" terminal, a
// console without virtual-terminal processing).
bool console_enable_control_sequences(ConsoleStream stream);

// True when the user's messages are to be Japanese. POSIX: from the environment values
// alone (console_japanese_from_values); no locale needs to be installed. Windows: the
// user's UI language.
bool console_prefers_japanese();
// The usual precedence of the messages category: the first of LC_ALL, LC_MESSAGES and LANG
// that is set names the locale; "C" and "POSIX" (with or without a code set) mean no
// translation and LANGUAGE is then ignored; otherwise the first entry of the ':'-list
// LANGUAGE that is Japanese or English decides, and without one the locale's language.
// Null or "" means not set.
bool console_japanese_from_values(const char* language, const char* lc_all,
                                  const char* lc_messages, const char* lang);

// Milliseconds of a monotonic clock (for pacing redraws).
u64 console_ticks_ms();

// From now on the first Ctrl-C (POSIX: also SIGTERM or SIGHUP) only sets the flag below; a
// second one removes the unfinished outputs (plat_output_remove_unfinished) and ends the
// process at once with CONSOLE_EXIT_INTERRUPTED. POSIX: SIGPIPE and SIGXFSZ are ignored, so
// a closed pipe or a file-size limit is a failed write, not the end of the process.
void console_install_interrupt_handler();
bool console_interrupt_requested();
// The line (UTF-8, line end included) the second Ctrl-C writes to standard error before the
// process ends; null or "" for none. A line that names an output file as discarded gives its
// internal path: when that file still stands after the unfinished outputs were removed (it
// was completed meanwhile), the line otherwise is written instead. Safe against a Ctrl-C
// arriving while it changes: the handler then writes the note before the change. Calls
// must not overlap (the command line makes them under one lock). Longer texts are cut to
// CONSOLE_NOTE_MAX bytes.
inline constexpr size_t CONSOLE_NOTE_MAX = 2048;
void console_set_interrupt_note(const char* utf8, const char* internal_path = nullptr,
                                const char* otherwise = nullptr);

// An internal path made absolute against the current folder: drive, UNC and (POSIX) root
// paths are copied, anything else is appended to plat_current_directory(). Heap text, or
// null when out of memory or the current folder is not available. Not normalised.
char* console_full_path(const char* internal_path);
