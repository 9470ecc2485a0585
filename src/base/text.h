// Code page 932 text helpers. Every search for '\', '/', '.' and ';' in paths and names
// goes through sjis_find_first / sjis_find_last: a trail byte 0x5C is not a separator.
#pragma once
#include "base/types.h"

inline bool sjis_is_lead(u8 c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool sjis_is_trail(u8 c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Index just past the character at text[i]: a lead byte followed by a trail byte is one
// character, so a trail byte 0x5C is never taken for a separator; a lone lead byte before
// the NUL is a single byte.
inline size_t next_char(const char* text, size_t i) {
    return sjis_is_lead(static_cast<u8>(text[i])) && sjis_is_trail(static_cast<u8>(text[i + 1])) ? i + 2 : i + 1;
}

// Index of the first / last single-byte character ch in a NUL-terminated text, or -1.
// A lead byte followed by a trail byte is stepped over as one character.
i32 sjis_find_first(const char* text, char ch);
i32 sjis_find_last(const char* text, char ch);

// In the part after the last '\', overwrites everything from the last '.' on with
// extension, or appends it when there is no '.'; a null extension cuts the extension off.
// The buffer must have room.
void replace_extension(char* path, const char* extension);
// Turns every '/' into '\' (bytes inside double-byte characters included: 0x2F is never
// a trail byte).
void slashes_to_backslashes(char* text);

size_t text_length(const char* text);  // 0 for null
// Heap copy of a text (null for null text or out of memory).
char* text_duplicate(const char* text);
// Heap copy of the first n bytes of text (null when out of memory).
char* text_duplicate_prefix(const char* text, size_t n);
// Heap text a + b; null when out of memory or when it would not fit in 32 bits.
char* text_join(const char* a, const char* b);
