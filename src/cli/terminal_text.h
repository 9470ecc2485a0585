// Texts for the terminal: cp932 texts of the core and of game files as UTF-8 that cannot
// drive the terminal, and the columns UTF-8 text takes there.
#pragma once
#include "io/text_buffer.h"
#include "base/types.h"

// Appends a cp932 text converted for the terminal: UTF-8, as a path of the platform when
// as_path, with line breaks dropped and every other control character shown as %XX (texts
// come from game files and must not drive the terminal).
void append_terminal_text(TextBuffer* out, const char* cp932, bool as_path);
// Appends UTF-8 with control characters (C0, DEL, C1) shown as %XX.
void append_safe_utf8(TextBuffer* out, const char* utf8, bool drop_line_breaks);
// Rows a line of columns takes on a terminal of width columns (at least 1).
u32 terminal_rows(u32 columns, u32 width);
// Columns a UTF-8 text takes on a terminal (wide characters count 2).
u32 utf8_columns(const char* utf8, size_t n);
// Appends utf8 cut to at most columns, keeping its start.
void append_utf8_head(TextBuffer* out, const char* utf8, u32 columns);
// Appends utf8 cut to at most columns, keeping its end ("...data/sys.pac").
void append_utf8_tail(TextBuffer* out, const char* utf8, u32 columns);
