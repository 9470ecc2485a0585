// Console services on POSIX: file descriptors 1 and 2, the terminal's window size and SIGINT.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/heap.h"
#include "base/text.h"
#include "platform/common/boundary.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// Lock-free, so the signal handler may touch it.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The first signal asks the job to stop; the second ends the process at once, after
// removing what unfinished outputs have on disk (both steps are async-signal-safe).
void on_interrupt(int) {
    if (g_interrupts.fetch_add(1) < 1) return;
    // The unfinished outputs first: the note below may block on a terminal.
    plat_output_remove_unfinished();
    char note[CONSOLE_NOTE_MAX];
    const size_t n = console_interrupt_note_copy(note);
    for (size_t done = 0; done < n;) {
        const ssize_t step = write(STDERR_FILENO, note + done, n - done);
        if (step <= 0) break;
        done += static_cast<size_t>(step);
    }
    _exit(CONSOLE_EXIT_INTERRUPTED);
}

int descriptor(ConsoleStream stream) {
    return stream == ConsoleStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool console_note_file_stands(const char* native_path) {
    struct stat st;
    return lstat(native_path, &st) == 0;
}

bool console_arguments(int argc, char** argv, ConsoleArguments* out) {
    if (!out) return false;
    out->count = 0;
    out->texts = nullptr;
    const u32 count = argc > 1 ? static_cast<u32>(argc - 1) : 0;
    const auto text_of = [](const void* source, u32 i) {
        return text_duplicate(static_cast<char* const*>(source)[i + 1]);
    };
    return console_arguments_fill(count, text_of, argv, out);
}

void console_write(ConsoleStream stream, const char* utf8, size_t n) {
    const int fd = descriptor(stream);
    while (n > 0) {
        const ssize_t done = write(fd, utf8, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;
        }
        utf8 += done;
        n -= static_cast<size_t>(done);
    }
}

bool console_is_terminal(ConsoleStream stream) { return isatty(descriptor(stream)) == 1; }

u32 console_width(ConsoleStream stream) {
    winsize size{};
    if (ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = getenv("COLUMNS")) {
        const long value = strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000) return static_cast<u32>(value);
    }
    return 80;
}

bool console_enable_control_sequences(ConsoleStream stream) {
    if (!console_is_terminal(stream)) return false;
    const char* term = getenv("TERM");
    return !(term && strcmp(term, "dumb") == 0);
}

bool console_prefers_japanese() {
    return console_japanese_from_values(getenv("LANGUAGE"), getenv("LC_ALL"),
                                        getenv("LC_MESSAGES"), getenv("LANG"));
}

u64 console_ticks_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1000000;
}

void console_install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // One signal at a time: a second one waits until the first handler has counted.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A closed pipe or a file-size limit makes the write fail, which is reported like any
    // other write error, instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool console_interrupt_requested() { return g_interrupts.load() > 0; }

char* console_full_path(const char* internal_path) {
    if (!internal_path) return nullptr;
    if (internal_path[0] == '\\') return text_duplicate(internal_path);
    char* current = plat_current_directory();
    if (!current) return nullptr;
    const size_t a = text_length(current);
    const size_t b = text_length(internal_path);
    char* full = static_cast<char*>(heap_alloc(a + 1 + b + 1));
    if (full) {
        mem_move(full, current, a);
        size_t at = a;
        // The root "\" already ends with a separator.
        if (a == 0 || sjis_find_last(current, '\\') != static_cast<i32>(a) - 1) full[at++] = '\\';
        mem_move(full + at, internal_path, b);
        full[at + b] = '\0';
    }
    heap_free(current);
    return full;
}
