// Everything rvconv writes to standard error while it works: the job's log lines (also
// copied to the --log file), its own warnings and errors, and the live progress display.
// The sink's callbacks run on the worker thread and the display is redrawn from the main
// thread, so every member function takes the one lock.
#pragma once
#include "cli/text_buffer.h"
#include "io/types.h"
#include "platform/platform.h"

struct PlatFile;

class Reporter {
public:
    Reporter() = default;
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Creates (or empties) the log file at an internal path; false when it cannot.
    bool open_log_file(const char* internal_path);
    // Turns the live display on: only when standard error is a terminal that understands the
    // display's control sequences. False when it stays off.
    bool enable_display();
    bool display_enabled() const { return display_; }

    // One log line of the job (cp932 texts): the message, then the detail in parentheses
    // when there is one, the detail shown as a path of the platform.
    void log(const char* message, const char* detail);
    // A warning of the program itself (UTF-8); counted and logged like a log line.
    void warning(const char* utf8);
    // An error of the program itself (UTF-8), "rvconv: " in front; copied to the log file
    // but not counted (the caller decides the exit status).
    void error(const char* utf8);
    // A note for the person at the terminal (UTF-8); shown only with the display.
    void note(const char* utf8);
    // Lines counted by log and warning.
    u32 lines_written();
    bool log_file_failed();

    // Progress of the current job; the totals run on across several jobs of one command.
    void begin(u32 file_total);
    void set_source(const char* internal_path);
    void set_files(u32 done, u32 total);
    void set_entries(u32 written, u32 done, u32 total);
    // The current job is over: its counters become the base of the next job's.
    void end_job();
    // Redraws the display when it has changed and has not been drawn for 100 ms.
    void tick();
    // Removes the display and, when it was on, prints a one-line summary.
    void finish();

private:
    void print_line_locked(const char* utf8, size_t n);
    void write_log_file_locked(const char* utf8, size_t n);
    void clear_display_locked();
    void draw_display_locked();

    PlatMutex* mutex_ = plat_mutex_create();
    PlatFile* log_file_ = nullptr;
    bool log_file_failed_ = false;
    bool display_ = false;
    u32 lines_ = 0;
    u32 shown_lines_ = 0;  // lines of the display now on the screen
    bool dirty_ = false;
    u64 last_draw_ms_ = 0;
    bool drawn_once_ = false;

    // Counters of the jobs already ended, and of the current one.
    u32 file_total_ = 0;
    u32 files_base_ = 0;
    u32 entries_done_base_ = 0;
    u32 entry_total_base_ = 0;
    u32 written_base_ = 0;
    u32 files_done_ = 0;
    u32 entries_done_ = 0;
    u32 entry_total_ = 0;
    u32 written_ = 0;
    TextBuffer source_;  // UTF-8, display form
};

// Appends a cp932 text converted for the terminal: UTF-8, as a path of the platform when
// as_path, with line breaks dropped and every other control character shown as %XX (texts
// come from game files and must not drive the terminal).
void append_terminal_text(TextBuffer* out, const char* cp932, bool as_path);
// Appends UTF-8 with control characters (C0, DEL, C1) shown as %XX.
void append_safe_utf8(TextBuffer* out, const char* utf8, bool drop_line_breaks);
// Columns a UTF-8 text takes on a terminal (wide characters count 2).
u32 utf8_columns(const char* utf8, size_t n);
