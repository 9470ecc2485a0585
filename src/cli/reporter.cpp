#include "cli/reporter.h"

#include "io/heap.h"
#include "io/text.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

constexpr u64 REDRAW_INTERVAL_MS = 100;
constexpr u32 DISPLAY_LINES = 3;
constexpr u32 MAX_BAR_WIDTH = 40;
constexpr u32 MIN_BAR_WIDTH = 5;

const char HEX[] = "0123456789ABCDEF";

void append_escaped_byte(TextBuffer* out, u8 b) {
    out->append_char('%');
    out->append_char(HEX[b >> 4]);
    out->append_char(HEX[b & 15]);
}

// Length of the UTF-8 sequence at text (1 for a stray byte) and its code point.
size_t utf8_step(const u8* text, size_t n, u32* code_point) {
    const u8 b = text[0];
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (length > n) length = 1;
    u32 cp = length == 1 ? b : b & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            *code_point = b;
            return 1;
        }
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    *code_point = cp;
    return length;
}

u32 code_point_columns(u32 cp) {
    if (cp < 0x80) return 1;
    if (cp >= 0xFF61 && cp <= 0xFF9F) return 1;  // half-width katakana
    // Everything else of code page 932 is wide or of ambiguous width; counting it as two
    // columns keeps a display line from wrapping on any terminal.
    return 2;
}

u32 digits_of(u32 value) {
    u32 n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

void append_padded(TextBuffer* out, u32 value, u32 width) {
    for (u32 d = digits_of(value); d < width; ++d) out->append_char(' ');
    out->append_u64(value);
}

void append_bar(TextBuffer* out, u32 done, u32 total, u32 width) {
    const u32 filled = total == 0 ? 0 : static_cast<u32>(static_cast<u64>(width) *
                                                         (done < total ? done : total) / total);
    out->append_char('[');
    for (u32 i = 0; i < width; ++i) out->append_char(i < filled ? '#' : '-');
    out->append_char(']');
}

// Appends text cut to at most columns, keeping its end ("...data/sys.pac").
void append_tail(TextBuffer* out, const char* utf8, u32 columns) {
    const size_t n = text_length(utf8);
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    u32 total = utf8_columns(utf8, n);
    if (total <= columns) {
        out->append(utf8, n);
        return;
    }
    if (columns < 4) return;
    size_t at = 0;
    while (at < n && total > columns - 3) {
        u32 cp = 0;
        const size_t step = utf8_step(bytes + at, n - at, &cp);
        total -= code_point_columns(cp);
        at += step;
    }
    out->append("...");
    out->append(utf8 + at, n - at);
}

}  // namespace

void append_safe_utf8(TextBuffer* out, const char* utf8, bool drop_line_breaks) {
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    for (size_t i = 0; bytes[i] != '\0'; ++i) {
        const u8 b = bytes[i];
        if (b < 0x20 || b == 0x7F) {
            if (drop_line_breaks && (b == '\r' || b == '\n')) continue;
            append_escaped_byte(out, b);
        } else if (b == 0xC2 && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F) {
            // C1 control characters (U+0080-U+009F).
            append_escaped_byte(out, b);
            append_escaped_byte(out, bytes[++i]);
        } else {
            out->append_char(static_cast<char>(b));
        }
    }
}

void append_terminal_text(TextBuffer* out, const char* cp932, bool as_path) {
    HeapText utf8(as_path ? plat_path_for_display(cp932) : plat_cp932_to_utf8(cp932));
    if (!utf8) {
        out->append("?");
        return;
    }
    append_safe_utf8(out, utf8.get(), !as_path);
}

u32 utf8_columns(const char* utf8, size_t n) {
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    u32 columns = 0;
    for (size_t at = 0; at < n;) {
        u32 cp = 0;
        at += utf8_step(bytes + at, n - at, &cp);
        columns += code_point_columns(cp);
    }
    return columns;
}

Reporter::~Reporter() {
    if (log_file_) plat_file_close(log_file_);
    plat_mutex_destroy(mutex_);
}

bool Reporter::open_log_file(const char* internal_path) {
    PlatLock lock(mutex_);
    if (log_file_) plat_file_close(log_file_);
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
    bool ok = n < 0xFFFFFFFFu && plat_file_write(log_file_, utf8, static_cast<u32>(n), &done) &&
              done == n;
    ok = ok && plat_file_write(log_file_, CONSOLE_LINE_END, static_cast<u32>(end_length), &done) &&
         done == end_length;
    if (!ok) {
        // Said once on the terminal; the exit status tells the rest.
        log_file_failed_ = true;
        static const char MESSAGE[] =
            "rvconv: cannot write to the log file; log lines go to the terminal only";
        print_line_locked(MESSAGE, sizeof MESSAGE - 1);
    }
}

void Reporter::print_line_locked(const char* utf8, size_t n) {
    clear_display_locked();
    console_write(ConsoleStream::error, utf8, n);
    console_write_text(ConsoleStream::error, CONSOLE_LINE_END);
    dirty_ = true;
}

void Reporter::log(const char* message, const char* detail) {
    TextBuffer line;
    if (message) append_terminal_text(&line, message, false);
    if (detail) {
        line.append_char('(');
        append_terminal_text(&line, detail, true);
        line.append_char(')');
    }
    PlatLock lock(mutex_);
    ++lines_;
    print_line_locked(line.text(), line.length());
    write_log_file_locked(line.text(), line.length());
}

void Reporter::warning(const char* utf8) {
    TextBuffer line;
    line.append("rvconv: warning: ");
    append_safe_utf8(&line, utf8, false);
    PlatLock lock(mutex_);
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

void Reporter::note(const char* utf8) {
    PlatLock lock(mutex_);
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

void Reporter::begin(u32 file_total) {
    PlatLock lock(mutex_);
    file_total_ = file_total;
    dirty_ = true;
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
    if (drawn_once_ && now - last_draw_ms_ < REDRAW_INTERVAL_MS) return;
    draw_display_locked();
    last_draw_ms_ = now;
    drawn_once_ = true;
    dirty_ = false;
}

void Reporter::clear_display_locked() {
    if (shown_lines_ == 0) return;
    TextBuffer out;
    out.append("\x1b[");
    out.append_u64(shown_lines_);
    out.append("A\r\x1b[J");
    console_write(ConsoleStream::error, out.text(), out.length());
    shown_lines_ = 0;
}

void Reporter::draw_display_locked() {
    const u32 width = console_width(ConsoleStream::error);
    const u32 columns = width > 1 ? width - 1 : 1;  // the last column would wrap on some terminals

    const u32 entries_done = entries_done_base_ + entries_done_;
    const u32 entry_total = entry_total_base_ + entry_total_;
    const u32 files_done = files_base_ + files_done_;
    const u32 written = written_base_ + written_;

    TextBuffer entry_counts;
    append_padded(&entry_counts, entries_done, digits_of(entry_total));
    entry_counts.append_char('/');
    entry_counts.append_u64(entry_total);
    entry_counts.append("  written ");
    entry_counts.append_u64(written);
    TextBuffer file_counts;
    append_padded(&file_counts, files_done, digits_of(file_total_));
    file_counts.append_char('/');
    file_counts.append_u64(file_total_);

    const u32 label = 8;  // "entries "
    const u32 counts = static_cast<u32>(entry_counts.length()) + 1;
    u32 bar = columns > label + counts + 2 ? columns - label - counts - 2 : 0;
    if (bar > MAX_BAR_WIDTH) bar = MAX_BAR_WIDTH;

    TextBuffer lines[DISPLAY_LINES];
    lines[0].append("entries ");
    lines[1].append("files   ");
    if (bar >= MIN_BAR_WIDTH) {
        append_bar(&lines[0], entries_done, entry_total, bar);
        append_bar(&lines[1], files_done, file_total_, bar);
        lines[0].append_char(' ');
        lines[1].append_char(' ');
    }
    lines[0].append(entry_counts.text(), entry_counts.length());
    lines[1].append(file_counts.text(), file_counts.length());
    append_tail(&lines[2], source_.text(), columns);

    TextBuffer out;
    if (shown_lines_ > 0) {
        out.append("\x1b[");
        out.append_u64(shown_lines_);
        out.append("A");
    }
    out.append("\r\x1b[J");
    for (const TextBuffer& line : lines) {
        // The first two lines are ASCII; the source line is already cut to fit.
        const size_t n = line.length() > columns && &line != &lines[2] ? columns : line.length();
        out.append(line.text(), n);
        out.append("\n");
    }
    console_write(ConsoleStream::error, out.text(), out.length());
    shown_lines_ = DISPLAY_LINES;
}

void Reporter::finish() {
    PlatLock lock(mutex_);
    clear_display_locked();
    if (!display_) return;
    TextBuffer line;
    line.append("rvconv: ");
    line.append_u64(files_base_ + files_done_);
    line.append_char('/');
    line.append_u64(file_total_);
    line.append(" files, ");
    line.append_u64(entries_done_base_ + entries_done_);
    line.append(" entries, ");
    line.append_u64(written_base_ + written_);
    line.append(" files written");
    console_write(ConsoleStream::error, line.text(), line.length());
    console_write_text(ConsoleStream::error, CONSOLE_LINE_END);
    display_ = false;
}
