/*
 * Shows the progress of a run on the terminal and sends messages to the terminal and an optional
 * log file. Callers report counts through the set_ methods, which only store them and mark the
 * display dirty; tick draws it, at a limited rate. ByteProgress turns file sizes and entry counts
 * into one figure in input bytes. A mutex guards the shared state, and methods ending in _locked
 * expect the caller to hold it. Lines are printed only after the display has been cleared, and the
 * next tick draws it again below them.
 */
#include "cli/reporter.h"

#include "cli/messages.h"
#include "cli/terminal_text.h"
#include "report/progress_sink.h"
#include "base/heap.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

constexpr u64 REDRAW_INTERVAL_MS = 100;
constexpr u32 MAX_BAR_WIDTH = 40;
constexpr u32 MIN_BAR_WIDTH = 5;

u32 digits_of(u32 value) {
    u32 n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// Keeps the figures behind the number from moving: with width 3, 7 becomes two spaces and "7". A
// value wider than width is written whole.
void append_padded(TextBuffer* out, u32 value, u32 width) {
    for (u32 d = digits_of(value); d < width; ++d) out->append_char(' ');
    out->append_u64(value);
}

void append_bar(TextBuffer* out, u64 done, u64 total, u32 width) {
    // The share is rounded down, so the last cell fills only when done reaches total: 37 of 100 at
    // width 40 fills 14 cells.
    const u32 filled = static_cast<u32>(share_of(done, total, width));
    out->append_char('[');
    for (u32 i = 0; i < width; ++i) out->append_char(i < filled ? '#' : '-');
    out->append_char(']');
}

// "12.3 MB" style: bytes in the largest unit that keeps the number below 1000.
void append_size(TextBuffer* out, u64 bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    u64 whole = bytes;
    u64 tenths = 0;
    int unit = 0;
    // 12345678 becomes 12345 with tenths 6, then 12 with tenths 3, shown as "12.3 MB"; 123456789
    // is shown as "123 MB". The limit on unit keeps the index inside the table, so huge values
    // stay in TB.
    while (whole >= 1000 && unit < 4) {
        tenths = (whole % 1000) / 100;
        whole /= 1000;
        ++unit;
    }
    out->append_u64(whole);
    if (unit > 0 && whole < 100) {
        out->append_char('.');
        out->append_u64(tenths);
    }
    out->append_char(' ');
    out->append(units[unit]);
}

// "1:05:09" or "4:07".
void append_duration(TextBuffer* out, u64 seconds) {
    const u64 hours = seconds / 3600;
    const u64 minutes = seconds / 60 % 60;
    const u64 rest = seconds % 60;
    if (hours > 0) {
        out->append_u64(hours);
        out->append_char(':');
        // Minutes get a leading zero only behind hours: 3909 seconds give 1, 5 and 9, shown as
        // "1:05:09".
        if (minutes < 10) out->append_char('0');
    }
    out->append_u64(minutes);
    out->append_char(':');
    if (rest < 10) out->append_char('0');
    out->append_u64(rest);
}

}  // namespace

u64 share_of(u64 value, u64 total, u64 scale) {
    // Tested before the clamp, so 0 of 0 is 0 and not the full scale.
    if (total == 0) return 0;
    if (value >= total) return scale;
    // The product can exceed 64 bits, so it is formed in 128. The quotient is below scale here and
    // fits again. The result is rounded down: 1 of 3 on a scale of 100 is 33.
    return static_cast<u64>(static_cast<unsigned __int128>(value) * scale / total);
}

// The sizes are borrowed, not copied: the array must stay valid until end_job has added them up.
void ByteProgress::begin_job(const u64* sizes, u32 count) {
    sizes_ = sizes;
    count_ = count;
    files_done_ = 0;
    files_bytes_ = 0;
    entries_done_start_ = entry_total_start_ = 0;
}

// Adds the sizes of the files finished since the last call; a lower files_done takes nothing back.
// The entry counts of this moment become the zero point for the next file's share.
void ByteProgress::files_changed(u32 files_done, u32 entries_done, u32 entry_total) {
    for (; files_done_ < files_done && files_done_ < count_; ++files_done_) files_bytes_ += sizes_[files_done_];
    entries_done_start_ = entries_done;
    entry_total_start_ = entry_total;
}

// The finished files count whole and the current one by its share of entries. With sizes 1000 and
// 4000, the first file done at 10 of 10 entries and now 15 of 30, this is 1000 + 4000 * 5 / 20 =
// 2000. If the total then grows to 50, the sum falls to 1500, but shown_ keeps the answer at 2000,
// so the bar does not run backwards.
u64 ByteProgress::done(u32 entries_done, u32 entry_total) {
    u64 done = base_ + files_bytes_;
    if (files_done_ < count_ && entry_total > entry_total_start_ && entries_done >= entries_done_start_) {
        const u64 file_entries = entry_total - entry_total_start_;
        done += share_of(entries_done - entries_done_start_, file_entries, sizes_[files_done_]);
    }
    if (done > total_) done = total_;
    if (done > shown_) shown_ = done;
    return shown_;
}

void ByteProgress::end_job() {
    // All files of the job are added, also those not reported as done, so the next job starts from
    // the full sum. This has to happen before count_ is cleared.
    for (u32 i = 0; i < count_; ++i) base_ += sizes_[i];
    sizes_ = nullptr;
    count_ = 0;
    files_done_ = 0;
    files_bytes_ = 0;
}

Reporter::~Reporter() {
    if (log_file_) plat_file_close(log_file_);
    plat_mutex_destroy(mutex_);
}

bool Reporter::open_log_file(const char* internal_path) {
    PlatLock lock(mutex_);
    if (log_file_) plat_file_close(log_file_);
    // If the file cannot be opened, log_file_ is null and later lines go to the terminal only.
    log_file_ = plat_file_open(internal_path, false, true, PlatDisposition::create_always);
    return log_file_ != nullptr;
}

bool Reporter::enable_display() {
    PlatLock lock(mutex_);
    display_ = console_is_terminal(ConsoleStream::error) &&
               console_enable_control_sequences(ConsoleStream::error);
    return display_;
}

void Reporter::write_log_file_locked(const char* utf8, size_t n) {
    if (!log_file_ || log_file_failed_) return;
    const size_t end_length = text_length(CONSOLE_LINE_END);
    u32 done = 0;
    // The length is checked before it is narrowed to 32 bits, and a partial write counts as a
    // failure.
    bool ok = n < U32_ALL && plat_file_write(log_file_, utf8, static_cast<u32>(n), &done) &&
              done == n;
    ok = ok && plat_file_write(log_file_, CONSOLE_LINE_END, static_cast<u32>(end_length), &done) &&
         done == end_length;
    if (!ok) {
        // Said once on the terminal; the exit status tells the rest.
        log_file_failed_ = true;
        TextBuffer line;
        line.append("rvconv: ");
        cli_format(&line, cli_tr("cannot write to the log file; log lines go to the terminal only"), {});
        print_line_locked(line.text(), line.length());
    }
}

// The display must go first: clearing it moves the cursor up by its own rows, which would be wrong
// with a line printed below it. dirty_ makes the next tick draw it again.
void Reporter::print_line_locked(const char* utf8, size_t n) {
    clear_display_locked();
    console_write(ConsoleStream::error, utf8, n);
    console_write_text(ConsoleStream::error, CONSOLE_LINE_END);
    dirty_ = true;
}

void Reporter::print_output_locked(const char* utf8, size_t n) {
    // Standard output may be the same terminal as the display on standard error, so the display is
    // cleared here too.
    clear_display_locked();
    TextBuffer line;
    line.append(utf8, n);
    line.append(CONSOLE_LINE_END);
    console_write(ConsoleStream::output, line.text(), line.length());
    dirty_ = true;
}

void Reporter::log(const Message* message, const char* detail) { log_line(message, detail, true, false); }

void Reporter::log_not_a_game_file(const Message* message, const char* detail, bool counts) {
    log_line(message, detail, counts, true);
}

void Reporter::log_line(const Message* message, const char* detail, bool counts, bool not_game_file) {
    TextBuffer line;
    cli_append_log_line(&line, message, detail);
    // The text is made before the lock is taken, so other threads do not wait for the formatting.
    PlatLock lock(mutex_);
    if (counts) ++lines_;
    if (not_game_file) ++not_game_files_;
    print_line_locked(line.text(), line.length());
    write_log_file_locked(line.text(), line.length());
}

bool Reporter::warning(const char* utf8) {
    TextBuffer line;
    line.append("rvconv: ");
    cli_format(&line, cli_tr("warning: %s"), {utf8});
    // A line that could not be made whole is neither counted nor printed; the caller learns it
    // from the result.
    if (line.failed()) return false;
    PlatLock lock(mutex_);
    ++lines_;
    print_line_locked(line.text(), line.length());
    write_log_file_locked(line.text(), line.length());
    return true;
}

void Reporter::problem(const char* utf8) {
    TextBuffer line;
    line.append("rvconv: ");
    append_safe_utf8(&line, utf8, false);
    PlatLock lock(mutex_);
    // Counted in lines_written, unlike a line of error().
    ++lines_;
    print_line_locked(line.text(), line.length());
    write_log_file_locked(line.text(), line.length());
}

void Reporter::error(const char* utf8) {
    TextBuffer line;
    line.append("rvconv: ");
    append_safe_utf8(&line, utf8, false);
    PlatLock lock(mutex_);
    print_line_locked(line.text(), line.length());
    write_log_file_locked(line.text(), line.length());
}

bool Reporter::report_line(const char* utf8) {
    TextBuffer line;
    if (!prepare_line(&line, utf8)) return false;
    put_line(line);
    return true;
}

// Does the part that can run out of memory ahead of time. The pack command prepares its summary
// this way and shows it with put_line once the pack has succeeded.
bool Reporter::prepare_line(TextBuffer* line, const char* utf8) {
    append_safe_utf8(line, utf8, false);
    return !line->failed();
}

void Reporter::put_line(const TextBuffer& line) {
    PlatLock lock(mutex_);
    clear_display_locked();
    console_write(ConsoleStream::output, line.text(), line.length());
    console_write(ConsoleStream::output, CONSOLE_LINE_END, text_length(CONSOLE_LINE_END));
    dirty_ = true;
    write_log_file_locked(line.text(), line.length());
}

void Reporter::note(const char* utf8) {
    PlatLock lock(mutex_);
    // Notes belong to the live display: without one they are dropped, and they do not go to the
    // log file.
    if (!display_) return;
    TextBuffer line;
    line.append("rvconv: ");
    line.append(utf8);
    print_line_locked(line.text(), line.length());
}

u32 Reporter::lines_written() {
    PlatLock lock(mutex_);
    return lines_;
}

bool Reporter::log_file_failed() {
    PlatLock lock(mutex_);
    return log_file_failed_;
}

void Reporter::set_verbose(const char* base_folder, const char* written_prefix) {
    PlatLock lock(mutex_);
    verbose_ = true;
    base_folder_.clear();
    base_folder_.append(base_folder);
    written_prefix_.clear();
    written_prefix_.append(written_prefix);
}

void Reporter::output_done(const char* internal_path, int outcome) {
    TextBuffer shown;
    // verbose_ and the base folder are read before the lock is taken, so set_verbose belongs
    // before the work starts.
    if (internal_path && outcome != SINK_OUTPUT_SKIPPED && verbose_) {
        // Below the output folder as the user named it; a path elsewhere is shown whole.
        const size_t base = base_folder_.length();
        // The separator test keeps a sibling out: with base "C:\out", "C:\out2\a.bmp" has the same
        // first six characters, but a '2' follows. The path must be longer than base, so that
        // character exists.
        const bool below = base > 0 && text_length(internal_path) > base &&
                           mem_compare(internal_path, base_folder_.text(), base) == 0 &&
                           internal_path[base] == '\\';
        if (below) {
            shown.append(written_prefix_.text(), written_prefix_.length());
            append_terminal_text(&shown, internal_path + base + 1, true);
        } else {
            append_terminal_text(&shown, internal_path, true);
        }
    }
    PlatLock lock(mutex_);
    if (outcome == SINK_OUTPUT_RENAMED) ++renamed_;
    if (outcome == SINK_OUTPUT_SKIPPED) ++skipped_;
    // Complete: a second Ctrl-C has nothing unfinished to name.
    prepare_note_locked(nullptr);
    if (shown.length() > 0) print_output_locked(shown.text(), shown.length());
}

void Reporter::set_destination(const char* internal_path) {
    PlatLock lock(mutex_);
    prepare_note_locked(internal_path);
}

const TextBuffer& Reporter::plain_note_locked() {
    // The note is kept and made again only when the display has been switched on or off, because
    // only with a display does it begin by erasing to the end of the screen. named_note_format_ is
    // filled here as well, so prepare_note_locked calls this before using it.
    if (plain_note_.length() == 0 || plain_note_display_ != display_) {
        plain_note_.clear();
        if (display_) plain_note_.append("\r\x1b[J");
        plain_note_.append("rvconv: ");
        cli_format(&plain_note_, cli_tr("stopped at once"), {});
        plain_note_.append(CONSOLE_LINE_END);
        named_note_format_ = cli_tr("stopped at once; this file was not finished and nothing of it was kept: %s");
        plain_note_display_ = display_;
        note_names_file_ = true;  // the note in place may be of the other display state
    }
    return plain_note_;
}

void Reporter::prepare_note_locked(const char* internal_path) {
    // The line names the file only if it is gone when the process ends: with several
    // workers it may have been completed after it was shown.
    const TextBuffer& plain = plain_note_locked();
    if (!internal_path) {
        // The same line for every entry: set only when the note in place names a file.
        if (note_names_file_) console_set_interrupt_note(plain.text());
        note_names_file_ = false;
        return;
    }
    TextBuffer named;
    if (display_) named.append("\r\x1b[J");
    named.append("rvconv: ");
    TextBuffer path;
    append_terminal_text(&path, internal_path, true);
    cli_format(&named, named_note_format_, {path.text()});
    named.append(CONSOLE_LINE_END);
    console_set_interrupt_note(named.text(), internal_path, plain.text());
    note_names_file_ = true;
}

void Reporter::begin(u32 file_total, u64 byte_total) {
    PlatLock lock(mutex_);
    file_total_ = file_total;
    bytes_.begin(byte_total);
    start_ms_ = console_ticks_ms();
    prepare_note_locked(nullptr);
    dirty_ = true;
}

void Reporter::begin_job(const u64* sizes, u32 count) {
    PlatLock lock(mutex_);
    bytes_.begin_job(sizes, count);
}


void Reporter::set_source(const char* internal_path) {
    TextBuffer shown;
    append_terminal_text(&shown, internal_path, true);
    PlatLock lock(mutex_);
    source_.clear();
    source_.append(shown.text(), shown.length());
    dirty_ = true;
}

void Reporter::set_files(u32 done, u32 total) {
    PlatLock lock(mutex_);
    files_done_ = done;
    // The entry counts last given to set_entries are taken as the end of the finished file, so
    // they must be up to date before this call.
    bytes_.files_changed(done, entries_done_, entry_total_);
    (void)total;  // the command's total was given to begin()
    dirty_ = true;
}

void Reporter::set_entries(u32 written, u32 done, u32 total) {
    PlatLock lock(mutex_);
    written_ = written;
    entries_done_ = done;
    entry_total_ = total;
    dirty_ = true;
}

void Reporter::end_job() {
    PlatLock lock(mutex_);
    bytes_.end_job();
    // The job's counts move into the bases and restart at 0, so the next job can report from zero
    // while the display shows sums over the whole command.
    files_base_ += files_done_;
    entries_done_base_ += entries_done_;
    entry_total_base_ += entry_total_;
    written_base_ += written_;
    files_done_ = entries_done_ = entry_total_ = written_ = 0;
    dirty_ = true;
}

void Reporter::tick() {
    PlatLock lock(mutex_);
    if (!display_) return;
    const u64 now = console_ticks_ms();
    if (!dirty_ && shown_lines_ > 0) return;
    // dirty_ stays set on this return, so a change that comes too early is drawn by a later tick.
    if (drawn_once_ && now - last_draw_ms_ < REDRAW_INTERVAL_MS) return;
    draw_display_locked();
    last_draw_ms_ = now;
    drawn_once_ = true;
    dirty_ = false;
}

void Reporter::clear_display_locked() {
    if (shown_lines_ == 0) return;
    // Rows the display takes now: on a terminal made narrower since the drawing, a terminal
    // that re-wraps its lines (most do) shows a long line in several rows.
    const u32 width = console_width(ConsoleStream::error);
    u32 rows = 0;
    for (u32 i = 0; i < shown_lines_; ++i) rows += terminal_rows(shown_columns_[i], width);
    TextBuffer out;
    out.append("\x1b[");
    out.append_u64(rows);
    out.append("A\r\x1b[J");
    console_write(ConsoleStream::error, out.text(), out.length());
    shown_lines_ = 0;
}

void Reporter::draw_display_locked() {
    clear_display_locked();
    const u32 width = console_width(ConsoleStream::error);
    const u32 columns = width > 1 ? width - 1 : 1;  // the last column would wrap on some terminals

    const u32 entries_done = entries_done_base_ + entries_done_;
    const u32 files_done = files_base_ + files_done_;
    const u32 written = written_base_ + written_;
    // Entry totals grow while archives are opened: the bar follows input bytes instead.
    const u64 bytes = bytes_.done(entries_done_, entry_total_);
    const u64 byte_total = bytes_.total();
    const u64 elapsed_ms = console_ticks_ms() - start_ms_;

    // Percentage, rate and time left, all in input bytes.
    TextBuffer figures;
    const u64 percent = share_of(bytes, byte_total, 100);
    append_padded(&figures, static_cast<u32>(percent), 3);
    figures.append("%");
    // In the first second a rate would jump about, and the test also keeps the divisor from being
    // 0.
    if (elapsed_ms >= 1000 && bytes > 0) {
        // Bytes per second; bytes * 1000 fits in 128 bits, the quotient in 64.
        const u64 rate = static_cast<u64>(static_cast<unsigned __int128>(bytes) * 1000 / elapsed_ms);
        figures.append("  ");
        append_size(&figures, rate);
        figures.append("/s");
        if (rate > 0 && bytes < byte_total) {
            TextBuffer left;
            // Rounded up, so the time left does not read 0:00 while bytes remain: 2500 bytes at
            // 1000 per second give 3 seconds.
            append_duration(&left, (byte_total - bytes + rate - 1) / rate);
            figures.append("  ");
            cli_format(&figures, cli_tr("%s left"), {left.text()});
        }
    }
    const u32 figure_columns = utf8_columns(figures.text(), figures.length());
    // The 3 columns are the two brackets and the space behind the bar. With 79 columns and 26 for
    // the figures, 50 are left and the bar is capped at 40; with 33 columns only 4 are left and
    // the bar is omitted.
    u32 bar = columns > figure_columns + 3 ? columns - figure_columns - 3 : 0;
    if (bar > MAX_BAR_WIDTH) bar = MAX_BAR_WIDTH;

    TextBuffer lines[DISPLAY_LINES];
    if (bar >= MIN_BAR_WIDTH) {
        append_bar(&lines[0], bytes, byte_total, bar);
        lines[0].append_char(' ');
    }
    lines[0].append(figures.text(), figures.length());
    TextBuffer counts[4];
    counts[0].append_u64(files_done);
    counts[1].append_u64(file_total_);
    counts[2].append_u64(entries_done);
    counts[3].append_u64(written);
    cli_format(&lines[1], cli_tr("files %s/%s  entries %s  written %s"),
               {counts[0].text(), counts[1].text(), counts[2].text(), counts[3].text()});
    // A long path is cut at its start, so the file name at its end stays visible.
    append_utf8_tail(&lines[2], source_.text(), columns);

    TextBuffer out;
    out.append("\r\x1b[J");
    for (u32 i = 0; i < DISPLAY_LINES; ++i) {
        // The first two lines keep their start; the source line is cut to keep its end.
        TextBuffer shown;
        append_utf8_head(&shown, lines[i].text(), columns);
        out.append(shown.text(), shown.length());
        out.append("\n");
        // The widths as drawn are kept, because clear_display_locked needs them to count rows
        // after a resize.
        shown_columns_[i] = utf8_columns(shown.text(), shown.length());
    }
    console_write(ConsoleStream::error, out.text(), out.length());
    shown_lines_ = DISPLAY_LINES;
}

void Reporter::finish() {
    PlatLock lock(mutex_);
    clear_display_locked();
    if (!display_ && !verbose_) return;
    TextBuffer numbers[5];
    // Base and current counts are added, so a job that was not closed by end_job is included.
    numbers[0].append_u64(files_base_ + files_done_);
    numbers[1].append_u64(file_total_);
    numbers[2].append_u64(entries_done_base_ + entries_done_);
    numbers[3].append_u64(written_base_ + written_);
    numbers[4].append_u64(renamed_);
    TextBuffer line;
    line.append("rvconv: ");
    cli_format(&line, cli_tr("files %s/%s, entries %s, files written %s (%s of them under another name)"),
               {numbers[0].text(), numbers[1].text(), numbers[2].text(), numbers[3].text(),
                numbers[4].text()});
    if (skipped_ > 0) {
        TextBuffer skipped;
        skipped.append_u64(skipped_);
        cli_format(&line, cli_tr(", skipped as already there %s"), {skipped.text()});
    }
    if (not_game_files_ > 0) {
        TextBuffer others;
        others.append_u64(not_game_files_);
        cli_format(&line, cli_tr(", not game files %s"), {others.text()});
    }
    console_write(ConsoleStream::error, line.text(), line.length());
    console_write_text(ConsoleStream::error, CONSOLE_LINE_END);
    // Later calls of tick and note do nothing, so no display appears below the final line.
    display_ = false;
}
