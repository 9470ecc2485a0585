/*
 * Turns texts into UTF-8 that a terminal displays without obeying it, and measures or cuts UTF-8
 * by the columns it takes. Converted text passes through append_safe_utf8, which works byte by
 * byte. Measuring and cutting share utf8_step and code_point_columns, so a cut falls between
 * sequences and agrees with the measured width. Nothing is kept between calls: results go to the
 * end of the caller's buffer.
 */
#include "cli/terminal_text.h"

#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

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
    // A sequence cut off by the end of the text counts as one stray byte, so the loop below never
    // reads past n.
    if (length > n) length = 1;
    // The mask strips the length bits from the lead byte: for three bytes 0x7F >> 3 is 0x0F, so
    // 0xE3 contributes 3.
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

}  // namespace

u32 terminal_rows(u32 columns, u32 width) {
    if (width == 0 || columns <= width) return 1;
    // Rounds up: 81 columns at width 80 give (81 + 79) / 80 = 2 rows.
    return (columns + width - 1) / width;
}

void append_safe_utf8(TextBuffer* out, const char* utf8, bool drop_line_breaks) {
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    for (size_t i = 0; bytes[i] != '\0'; ++i) {
        const u8 b = bytes[i];
        if (b < 0x20 || b == 0x7F) {
            if (drop_line_breaks && (b == '\r' || b == '\n')) continue;
            // Reading bytes[i + 1] is within bounds because b is not the terminator. U+0085
            // arrives as C2 85 and comes out as %C2%85.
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
    HeapBlock<char> utf8(as_path ? plat_path_for_display(cp932) : plat_cp932_to_utf8(cp932));
    if (!utf8) {
        out->append("?");
        return;
    }
    // In a path a line break stays visible as %0A, since it belongs to the name; in a message it
    // is dropped.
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

void append_utf8_head(TextBuffer* out, const char* utf8, u32 columns) {
    const size_t n = text_length(utf8);
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    u32 used = 0;
    size_t at = 0;
    while (at < n) {
        u32 cp = 0;
        const size_t step = utf8_step(bytes + at, n - at, &cp);
        // A wide character that would cross the limit is left out whole, so the result can be one
        // column short.
        if (used + code_point_columns(cp) > columns) break;
        used += code_point_columns(cp);
        at += step;
    }
    out->append(utf8, at);
}

void append_utf8_tail(TextBuffer* out, const char* utf8, u32 columns) {
    const size_t n = text_length(utf8);
    const u8* bytes = reinterpret_cast<const u8*>(utf8);
    u32 total = utf8_columns(utf8, n);
    if (total <= columns) {
        out->append(utf8, n);
        return;
    }
    // Below 4 there is no room for text beside the dots, so nothing is appended; this also keeps
    // columns - 3 from wrapping.
    if (columns < 4) return;
    size_t at = 0;
    // With 10 narrow characters and a limit of 8, five are skipped and the dots plus the last five
    // fill the 8 columns.
    while (at < n && total > columns - 3) {
        u32 cp = 0;
        const size_t step = utf8_step(bytes + at, n - at, &cp);
        total -= code_point_columns(cp);
        at += step;
    }
    out->append("...");
    out->append(utf8 + at, n - at);
}
