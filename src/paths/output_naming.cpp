#include "paths/output_naming.h"

#include "base/text.h"

#include <cstdint>
#include <initializer_list>

namespace {

bool is_forbidden_byte(u8 c) {
    if (c < 0x20) return true;
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return false;
    }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(const char* text, size_t n, const char* upper) {
    for (size_t i = 0; i < n; ++i)
        if (upper[i] == '\0' || ascii_upper(text[i]) != upper[i]) return false;
    return upper[n] == '\0';
}

// The names Windows opens as devices whatever folder or extension they carry.
bool is_device_name(const char* stem, size_t n) {
    for (const char* name : {"CON", "PRN", "AUX", "NUL"})
        if (equals_upper(stem, n, name)) return true;
    if (n == 4 && stem[3] >= '1' && stem[3] <= '9')
        return equals_upper(stem, 3, "COM") || equals_upper(stem, 3, "LPT");
    return false;
}

struct Writer {
    char* dst;
    size_t length = 0;
    void put(char c) {
        if (dst) dst[length] = c;
        ++length;
    }
};

// One component text[start, end) of make_portable_components.
void write_portable_component(const char* text, size_t start, size_t end, Writer& out) {
    // '.' and ' ' are never part of a double-byte character, so byte scans are exact here.
    size_t run = end;  // start of the '.' / ' ' run that ends the component
    while (run > start && (text[run - 1] == '.' || text[run - 1] == ' ')) --run;
    size_t stem_end = start;
    while (stem_end < run && text[stem_end] != '.') ++stem_end;

    // Where '_' goes when the part before the first '.' is a device name.
    size_t mark = end;
    bool device = false;
    if (stem_end < run) {
        // Windows ignores spaces before the extension as well ("NUL .txt").
        size_t stem = stem_end;
        while (stem > start && text[stem - 1] == ' ') --stem;
        device = is_device_name(text + start, stem - start);
        mark = stem_end;
    } else {
        // No '.' before the final run: a replaced run leaves the name ending in '_'.
        device = run == end && is_device_name(text + start, end - start);
    }

    for (size_t i = start; i < end;) {
        const size_t next = next_char(text, i);
        if (device && i == mark) out.put('_');
        if (next == i + 2) {
            out.put(text[i]);
            out.put(text[i + 1]);
        } else if (i >= run || is_forbidden_byte(static_cast<u8>(text[i]))) {
            out.put('_');
        } else {
            out.put(text[i]);
        }
        i = next;
    }
    if (device && mark == end) out.put('_');
}

}  // namespace

size_t make_portable_components(const char* text, char* dst) {
    Writer out{dst};
    if (!text) {
        out.put('\0');
        return 0;
    }
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (text[end] != '\0' && text[end] != '\\') end = next_char(text, end);
        write_portable_component(text, start, end, out);
        if (text[end] == '\0') break;
        out.put('\\');
        start = end + 1;
    }
    const size_t length = out.length;
    out.put('\0');
    return length;
}
