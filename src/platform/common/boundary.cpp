/*
 * Converts text between cp932 and UTF-8 and turns native directory entry names into search
 * results. Both converters walk their source one character at a time, pass ASCII through
 * themselves and leave the rest to the mapping function the caller supplies. They collect their
 * output in a zero-initialised PlatBuffer whose failure flag sticks, so only plat_buffer_finish
 * has to be checked, and it must be called to take or free the memory. Describing a name works on
 * fixed fields instead, where a lack of room makes the name unusable. The last two functions
 * examine search patterns.
 */
#include "platform/common/boundary.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
// Stands for a character without a cp932 form in the text patterns are matched against.
constexpr u8 UNMAPPED_MARK = 0x01;

void append_escaped(PlatBuffer* buffer, u8 byte) {
    const char escaped[3] = {'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 15]};
    plat_buffer_append(buffer, escaped, 3);
}

// Length of the cp932 character at text: 2 for a lead byte followed by a trail byte.
u32 cp932_char_length(const u8* text) {
    return static_cast<u32>(next_char(reinterpret_cast<const char*>(text), 0));
}

// Appends to a fixed field, keeping it NUL-terminated; false when the bytes do not fit.
bool field_append(char* field, size_t size, size_t* used, const void* bytes, size_t n) {
    // The >= keeps one byte for the NUL: a field of 4 takes at most 3 bytes. A refused append
    // changes nothing, so a later, shorter one may still succeed; the caller has to remember the
    // failure.
    if (*used + n >= size) return false;
    mem_move(field + *used, bytes, n);
    *used += n;
    field[*used] = '\0';
    return true;
}

}  // namespace

void plat_buffer_append(PlatBuffer* buffer, const void* bytes, size_t n) {
    // After one failure every later append does nothing, which lets callers append without
    // checking.
    if (buffer->failed || n == 0) return;
    // The extra 1 reserves the place where plat_buffer_finish writes the NUL, so finishing a
    // filled buffer needs no allocation.
    const u64 needed = u64{buffer->length} + n + 1;
    if (!heap_grow(&buffer->data, &buffer->capacity, needed,
                   heap_doubled_count(buffer->capacity, needed, 64))) {
        buffer->failed = true;
        return;
    }
    mem_move(buffer->data + buffer->length, bytes, n);
    buffer->length += n;
}

void plat_buffer_append_byte(PlatBuffer* buffer, u8 byte) { plat_buffer_append(buffer, &byte, 1); }

char* plat_buffer_finish(PlatBuffer* buffer) {
    // Nothing was appended, so there is no block yet. An empty text still gets one, because null
    // is the sign of failure.
    if (!buffer->failed && !buffer->data) {
        buffer->data = static_cast<char*>(heap_alloc(1));
        if (!buffer->data) buffer->failed = true;
        buffer->capacity = 1;
    }
    if (buffer->failed) {
        heap_free(buffer->data);
        *buffer = PlatBuffer{};
        return nullptr;
    }
    buffer->data[buffer->length] = '\0';
    // The block passes to the caller, and the buffer is reset so that it no longer refers to it.
    char* text = buffer->data;
    *buffer = PlatBuffer{};
    return text;
}

// The code point is not checked here. U+3042, for example, takes the three-byte branch and becomes
// E3 81 82.
void plat_utf8_append(PlatBuffer* buffer, u32 cp) {
    u8 bytes[4];
    size_t n = 0;
    if (cp < 0x80) {
        bytes[n++] = static_cast<u8>(cp);
    } else if (cp < 0x800) {
        bytes[n++] = static_cast<u8>(0xC0 | (cp >> 6));
        bytes[n++] = static_cast<u8>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        bytes[n++] = static_cast<u8>(0xE0 | (cp >> 12));
        bytes[n++] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = static_cast<u8>(0x80 | (cp & 0x3F));
    } else {
        bytes[n++] = static_cast<u8>(0xF0 | (cp >> 18));
        bytes[n++] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
        bytes[n++] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        bytes[n++] = static_cast<u8>(0x80 | (cp & 0x3F));
    }
    plat_buffer_append(buffer, bytes, n);
}

bool plat_utf8_next(const char** text, u32* code_point) {
    const u8* s = reinterpret_cast<const u8*>(*text);
    const u8 c = s[0];
    u32 cp;
    u32 n;
    u32 minimum;
    // A NUL counts as a valid character and is stepped over, so callers must test for the end of
    // the text first.
    if (c < 0x80) {
        cp = c;
        n = 1;
        minimum = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        n = 2;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        n = 3;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        n = 4;
        minimum = 0x10000;
    } else {
        return false;
    }
    for (u32 i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return false;  // also stops at the NUL
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 AF decodes to 0x2F, below the
    // minimum of 0x800, and is refused.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    *code_point = cp;
    *text += n;
    return true;
}

char* plat_cp932_to_utf8_with(const char* text, bool path_form, PlatDecodeCp932 decode) {
    if (!text) return nullptr;
    PlatBuffer out{};
    const u8* s = reinterpret_cast<const u8*>(text);
    while (*s != 0) {
        if (*s < 0x80) {
            plat_buffer_append_byte(&out, path_form && *s == '\\' ? '/' : *s);
            ++s;
            continue;
        }
        // Taking the pair whole keeps a trail byte out of the ASCII branch: in 83 5C the 5C is not
        // taken for a separator.
        const u32 length = cp932_char_length(s);
        u32 cp = 0;
        if (decode(s, length, &cp)) {
            plat_utf8_append(&out, cp);
        } else {
            for (u32 i = 0; i < length; ++i) append_escaped(&out, s[i]);
        }
        s += length;
    }
    return plat_buffer_finish(&out);
}

char* plat_utf8_to_cp932_with(const char* utf8, PlatEncodeCp932 encode) {
    if (!utf8) return nullptr;
    PlatBuffer out{};
    const char* s = utf8;
    while (*s != '\0') {
        u32 cp = 0;
        u8 bytes[2];
        u32 length = 0;
        if (!plat_utf8_next(&s, &cp)) {
            // Unlike the other direction, nothing is escaped here. Setting the flag makes
            // plat_buffer_finish free the partial text and return null.
            out.failed = true;
            break;
        }
        if (cp < 0x80) {
            bytes[0] = static_cast<u8>(cp);
            length = 1;
        } else if (!encode(cp, bytes, &length)) {
            out.failed = true;
            break;
        }
        plat_buffer_append(&out, bytes, length);
    }
    return plat_buffer_finish(&out);
}

void plat_describe_native_name(const char* utf8, bool reject_backslash, PlatEncodeCp932 encode,
                               PlatFindData* data, char* match_name, size_t match_size) {
    const size_t name_size = sizeof data->name;
    const size_t display_size = sizeof data->display_name;
    const size_t native_size = sizeof data->native_name;
    size_t name_used = 0;
    size_t display_used = 0;
    size_t match_used = 0;
    size_t native_used = 0;
    bool usable = true;
    bool fits = true;
    // Appending terminates a field only when it succeeds, so each one starts as an empty text.
    data->name[0] = '\0';
    data->display_name[0] = '\0';
    data->native_name[0] = '\0';
    match_name[0] = '\0';

    const char* s = utf8;
    while (*s != '\0') {
        const char* start = s;
        u32 cp = 0;
        u8 bytes[2];
        u32 length = 0;
        bool mapped;
        // A failed read does not advance, so one byte is consumed and decoding resumes at the
        // next. E3 81 followed by 'a' is shown as "%E3%81a" and matched as two marks and 'a'.
        if (!plat_utf8_next(&s, &cp)) {
            // A byte that is no UTF-8: shown escaped everywhere, matched as one character.
            const u8 byte = static_cast<u8>(*s++);
            const char escaped[3] = {'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 15]};
            usable = false;
            // &= does not short-circuit: the append still runs after an earlier field has
            // overflowed.
            fits &= field_append(data->native_name, native_size, &native_used, escaped, 3);
            fits &= field_append(data->display_name, display_size, &display_used, escaped, 3);
            fits &= field_append(match_name, match_size, &match_used, &UNMAPPED_MARK, 1);
            continue;
        }
        fits &= field_append(data->native_name, native_size, &native_used, start,
                             static_cast<size_t>(s - start));
        if (cp < 0x80) {
            bytes[0] = static_cast<u8>(cp);
            length = 1;
            // A refused '\' takes the unmapped path below and is displayed as %5C.
            mapped = !(reject_backslash && cp == '\\');
        } else {
            mapped = encode(cp, bytes, &length);
        }
        if (mapped) {
            fits &= field_append(data->name, name_size, &name_used, bytes, length);
            fits &= field_append(data->display_name, display_size, &display_used, bytes, length);
            fits &= field_append(match_name, match_size, &match_used, bytes, length);
        } else {
            usable = false;
            // The escapes show the UTF-8 source bytes, not the code point: U+00E9, when encode
            // refuses it, appears as "%C3%A9".
            for (const char* p = start; p < s; ++p) {
                const u8 byte = static_cast<u8>(*p);
                const char escaped[3] = {'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 15]};
                fits &= field_append(data->display_name, display_size, &display_used, escaped, 3);
            }
            fits &= field_append(match_name, match_size, &match_used, &UNMAPPED_MARK, 1);
        }
    }
    data->unusable = !usable || !fits;
    // The name may hold only the characters that were mapped and fitted, so it is emptied rather
    // than left to pass for another entry's. The other fields keep their text.
    if (data->unusable) data->name[0] = '\0';
}

size_t plat_pattern_start(const char* pattern) {
    const i32 slash = sjis_find_last(pattern, '\\');
    // "data\*.pac" has its '\' at 4 and gives 5; a pattern ending in '\' gives the index of its
    // NUL.
    return slash < 0 ? 0 : static_cast<size_t>(slash) + 1;
}

bool plat_has_wildcards(const char* text) {
    return sjis_find_first(text, '*') >= 0 || sjis_find_first(text, '?') >= 0;
}
