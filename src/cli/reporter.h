// Everything rvconv writes to standard error while it works: the job's log lines (also
// copied to the --log file), its own warnings and errors, and the live progress display.
// The sink's callbacks run on the worker thread and the display is redrawn from the main
// thread, so every member function takes the one lock.
#pragma once
#include "io/text_buffer.h"
#include "base/types.h"
#include "messages/message.h"
#include "platform/platform.h"

struct PlatFile;

// How much of a command's input is done, in bytes, for the progress display: the files of
// ended jobs, the finished files of the current job, and of the file being converted the
// share of its entries done so far. Archives found inside it add entries and so can lower
// that share: what done() returns never decreases.
class ByteProgress {
public:
    void begin(u64 total) {
        total_ = total;
        base_ = shown_ = 0;
    }
    // The current job's input sizes, in its order (borrowed until end_job).
    void begin_job(const u64* sizes, u32 count);
    // The job's file counter changed (the entry counters at that moment are the new file's
    // starting point).
    void files_changed(u32 files_done, u32 entries_done, u32 entry_total);
    u64 done(u32 entries_done, u32 entry_total);
    void end_job();
    u64 total() const { return total_; }

private:
    u64 total_ = 0;
    u64 base_ = 0;   // bytes of ended jobs
    u64 shown_ = 0;  // the largest value done() returned
    const u64* sizes_ = nullptr;
    u32 count_ = 0;
    u32 files_done_ = 0;
    u64 files_bytes_ = 0;  // bytes of the current job's finished files
    u32 entries_done_start_ = 0;
    u32 entry_total_start_ = 0;
};

// value * scale / total without overflow (0 for a total of 0, at most scale).
u64 share_of(u64 value, u64 total, u64 scale);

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
    // False when the lock could not be made (out of memory): fine for a caller on one thread
    // only, but a sign that the command cannot go on.
    bool has_lock() const { return mutex_ != nullptr; }

    // One log line of the job (cp932 texts of the core) in the user's language: the
    // message, then the detail shown as a path of the platform.
    void log(const Message* message, const char* detail);
    // The log line of an input that is no game file (shown as log does): counted in the
    // summary, and among the lines that decide the exit status only when counts.
    void log_not_a_game_file(const Message* message, const char* detail, bool counts);
    // A warning of the program itself (UTF-8); counted and logged like a log line. False when
    // the line could not be made (out of memory): nothing was shown.
    bool warning(const char* utf8);
    // A problem of the program itself that is no warning, such as an input that cannot be
    // opened (UTF-8, "rvconv: " in front); counted and logged like a log line.
    void problem(const char* utf8);
    // An error of the program itself (UTF-8), "rvconv: " in front; copied to the log file
    // but not counted (the caller decides the exit status).
    void error(const char* utf8);
    // A line of the command's own report (UTF-8) on standard output, copied to the log file;
    // not counted. False when the line could not be made (out of memory): nothing was shown.
    bool report_line(const char* utf8);
    // The same in two steps, for a line that must be shown without allocating at that point:
    // prepare_line makes it (false when out of memory), put_line shows it.
    static bool prepare_line(TextBuffer* line, const char* utf8);
    void put_line(const TextBuffer& line);
    // A note for the person at the terminal (UTF-8); shown only with the display.
    void note(const char* utf8);
    // Lines counted by log and warning.
    u32 lines_written();
    bool log_file_failed();

    // -v: each complete output file's path on standard output, and the summary even when
    // the display is off. Written paths are shown below written_prefix (UTF-8, the output
    // folder as the user gave it, "" for the current folder) in place of base_folder (the
    // internal full path of the output folder).
    void set_verbose(const char* base_folder, const char* written_prefix);
    // What became of one output file (a SinkOutput value; path null for a skipped one).
    void output_done(const char* internal_path, int outcome);
    // The output file now being written: the second Ctrl-C names it.
    void set_destination(const char* internal_path);

    // Progress of the current job; the totals run on across several jobs of one command.
    // bytes: the size of all inputs of the command, known before it starts.
    void begin(u32 file_total, u64 byte_total);
    // The sizes of the current job's inputs, in their order (borrowed until end_job).
    void begin_job(const u64* sizes, u32 count);
    void set_source(const char* internal_path);
    void set_files(u32 done, u32 total);
    void set_entries(u32 written, u32 done, u32 total);
    // The current job is over: its counters become the base of the next job's.
    void end_job();
    // Redraws the display when it has changed and has not been drawn for 100 ms.
    void tick();
    // Removes the display and, when it was on, prints a one-line summary.
    void finish();

    // The display's lines as drawn, for tests of the terminal handling.
    static constexpr u32 DISPLAY_LINES = 3;

private:
    void log_line(const Message* message, const char* detail, bool counts, bool not_game_file);
    void print_line_locked(const char* utf8, size_t n);
    void print_output_locked(const char* utf8, size_t n);
    void write_log_file_locked(const char* utf8, size_t n);
    void clear_display_locked();
    void draw_display_locked();
    void prepare_note_locked(const char* internal_path);
    const TextBuffer& plain_note_locked();

    PlatMutex* mutex_ = plat_mutex_create();
    PlatFile* log_file_ = nullptr;
    bool log_file_failed_ = false;
    bool display_ = false;
    // The second Ctrl-C's line without a file and the one naming it, looked up once for each
    // state of the display, and whether the note in place names a file.
    TextBuffer plain_note_;
    const char* named_note_format_ = nullptr;  // the line naming a file, in the user's language
    bool plain_note_display_ = false;
    bool note_names_file_ = true;
    u32 lines_ = 0;
    u32 shown_lines_ = 0;  // lines of the display now on the screen
    // Columns each shown line takes: after the terminal has become narrower it wraps into
    // more rows, all of which a redraw must clear.
    u32 shown_columns_[DISPLAY_LINES] = {};
    bool verbose_ = false;
    TextBuffer base_folder_;     // internal
    TextBuffer written_prefix_;  // UTF-8
    u32 renamed_ = 0;
    u32 not_game_files_ = 0;
    u32 skipped_ = 0;
    ByteProgress bytes_;
    u64 start_ms_ = 0;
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
