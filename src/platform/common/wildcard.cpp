#include "base/text.h"
#include "platform/platform.h"

namespace {

constexpr size_t MAX_NAME = 1024;

// One character of a cp932 text: its first byte and its length (2 for a double-byte one).
struct Cp932Char {
    const u8* bytes;
    u32 length;
};

// Splits text into characters; false when it has max or more bytes.
bool split_chars(const char* text, Cp932Char* chars, size_t max, size_t* count) {
    const u8* s = reinterpret_cast<const u8*>(text);
    size_t n = 0;
    size_t bytes = 0;
    while (*s != 0) {
        const u32 length = static_cast<u32>(next_char(reinterpret_cast<const char*>(s), 0));
        bytes += length;
        if (bytes >= max) return false;
        chars[n++] = Cp932Char{s, length};
        s += length;
    }
    *count = n;
    return true;
}

u8 fold_ascii(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 'a' + 'A') : c; }

// Only single-byte ASCII letters are folded; a trail byte that looks like a letter belongs
// to its double-byte character and must match exactly.
bool chars_equal(Cp932Char a, Cp932Char b) {
    if (a.length != b.length) return false;
    if (a.length == 1) return fold_ascii(a.bytes[0]) == fold_ascii(b.bytes[0]);
    return a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1];
}

bool is_single(Cp932Char c, char ch) { return c.length == 1 && c.bytes[0] == static_cast<u8>(ch); }

}  // namespace

bool plat_wildcard_match(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    Cp932Char pat[MAX_NAME];
    Cp932Char str[MAX_NAME];
    size_t np = 0;
    size_t ns = 0;
    if (!split_chars(pattern, pat, MAX_NAME, &np) || !split_chars(name, str, MAX_NAME, &ns))
        return false;

    // Dynamic programming from the end: next[j] tells whether the pattern from character
    // i + 1 on matches the name from character j on; row is the same for i.
    bool next[MAX_NAME + 1];
    bool row[MAX_NAME + 1];
    for (size_t j = 0; j <= ns; ++j) next[j] = (j == ns);
    bool only_stars_after = true;  // the pattern after character i holds nothing but '*'
    for (size_t i = np; i-- > 0;) {
        const Cp932Char p = pat[i];
        if (is_single(p, '*')) {
            row[ns] = next[ns];
            for (size_t j = ns; j-- > 0;) row[j] = next[j] || row[j + 1];
        } else {
            for (size_t j = 0; j < ns; ++j) {
                const bool here = is_single(p, '?') || chars_equal(p, str[j]);
                row[j] = here && next[j + 1];
            }
            // A final ".", ".*", ".**" ... also matches a name without an extension.
            row[ns] = is_single(p, '.') && only_stars_after;
        }
        only_stars_after = only_stars_after && is_single(p, '*');
        for (size_t j = 0; j <= ns; ++j) next[j] = row[j];
    }
    return next[0];
}
