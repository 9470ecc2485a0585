#include "messages/catalog.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "io/types.h"

namespace {

const CatalogEntry* catalog_of(MessageLanguage language) {
    return language == MessageLanguage::japanese ? CATALOG_ja : CATALOG_en;
}

bool same(const char* a, const char* b) {
    const size_t n = text_length(a);
    return n == text_length(b) && mem_compare(a, b, n) == 0;
}

bool starts_with(const char* text, const char* prefix) {
    const size_t n = text_length(prefix);
    return text_length(text) >= n && mem_compare(text, prefix, n) == 0;
}

// The core's messages are Japanese: the catalog's ASCII entries (the line layout) are the
// command line's own and never match a message of the core.
bool is_core_text(const char* text) {
    for (const char* at = text; *at != '\0'; ++at)
        if (static_cast<u8>(*at) >= 0x80) return true;
    return false;
}

bool is_text_mark(const char* at) { return at[0] == '%' && at[1] == 's'; }
bool is_number_mark(const char* at) { return at[0] == '%' && at[1] == 'l' && at[2] == 'u'; }

bool has_placeholder(const char* text) {
    for (const char* at = text; *at != '\0'; ++at)
        if (is_text_mark(at) || is_number_mark(at)) return true;
    return false;
}

struct Capture {
    const char* start;
    size_t length;
};
constexpr int MAX_CAPTURES = 8;

// Matches text against a format of the core ("...%s...%lu..."): %lu takes digits, %s the
// shortest run up to the next literal part. The captures point into text.
int match_format(const char* format, const char* text, Capture* captures) {
    int n = 0;
    const char* f = format;
    const char* t = text;
    while (*f != '\0') {
        if (is_number_mark(f)) {
            const char* start = t;
            while (*t >= '0' && *t <= '9') ++t;
            if (t == start || n == MAX_CAPTURES) return -1;
            captures[n++] = Capture{start, static_cast<size_t>(t - start)};
            f += 3;
        } else if (is_text_mark(f)) {
            f += 2;
            // The literal part that follows, up to the next placeholder or the end.
            size_t literal = 0;
            while (f[literal] != '\0' && f[literal] != '%') ++literal;
            const char* start = t;
            while (*t != '\0' && (literal == 0 ? false : mem_compare(t, f, literal) != 0)) ++t;
            if (literal == 0) t += text_length(t);
            if (n == MAX_CAPTURES || (literal > 0 && *t == '\0')) return -1;
            captures[n++] = Capture{start, static_cast<size_t>(t - start)};
        } else {
            if (*f != *t) return -1;
            ++f;
            ++t;
        }
    }
    return *t == '\0' ? n : -1;
}

void give_text(MessagePieceFn fn, void* user, const char* text) {
    fn(user, MessagePiece::text, text, text_length(text));
}

// A text of the core captured from a message (no appended data): its translation, else
// itself.
void give_core_text(MessageLanguage language, MessagePieceFn fn, void* user, const char* cp932,
                    size_t n) {
    for (const CatalogEntry* e = catalog_of(language); e->id; ++e)
        if (text_length(e->id) == n && mem_compare(e->id, cp932, n) == 0) {
            give_text(fn, user, e->text);
            return;
        }
    fn(user, MessagePiece::text, cp932, n);
}

// The longest core text of the catalog that ends text (a reason or a note the core put
// after a path), or null.
const CatalogEntry* core_suffix(const char* text) {
    const size_t n = text_length(text);
    const CatalogEntry* found = nullptr;
    for (const CatalogEntry* e = CATALOG_en; e->id; ++e) {
        const size_t m = text_length(e->id);
        if (!is_core_text(e->id) || has_placeholder(e->id) || m == 0 || m > n) continue;
        if (mem_compare(text + n - m, e->id, m) != 0) continue;
        if (!found || m > text_length(found->id)) found = e;
    }
    return found;
}

// A format of the catalog with the captures in its placeholders, in order; a %s capture is
// a text of the core itself (the purpose of an allocation).
void give_format(MessageLanguage language, const char* format, const Capture* captures, int n,
                 MessagePieceFn fn, void* user) {
    int k = 0;
    const char* literal = format;
    const char* at = format;
    while (*at != '\0') {
        const bool text_mark = is_text_mark(at);
        const bool number_mark = is_number_mark(at);
        if (!(text_mark || number_mark) || k >= n) {
            ++at;
            continue;
        }
        if (at > literal) fn(user, MessagePiece::format, literal, static_cast<size_t>(at - literal));
        if (text_mark)
            give_core_text(language, fn, user, captures[k].start, captures[k].length);
        else
            fn(user, MessagePiece::value, captures[k].start, captures[k].length);
        ++k;
        at += text_mark ? 2 : 3;
        literal = at;
    }
    if (at > literal) fn(user, MessagePiece::format, literal, static_cast<size_t>(at - literal));
}

// A message made from one of the core's formats ("...%s...%lu...") and nothing else, in the
// language, with its values; false when no format gives the whole message.
bool give_format_message(MessageLanguage language, const char* message, MessagePieceFn fn,
                         void* user) {
    // The core's messages are the ids of the English catalog, whatever the language.
    for (const CatalogEntry* e = CATALOG_en; e->id; ++e) {
        if (!is_core_text(e->id) || !has_placeholder(e->id)) continue;
        Capture captures[MAX_CAPTURES];
        const int n = match_format(e->id, message, captures);
        if (n < 0) continue;
        give_format(language, language == MessageLanguage::english ? e->text : e->id, captures, n,
                    fn, user);
        return true;
    }
    return false;
}

}  // namespace

const char* catalog_lookup(const CatalogEntry* catalog, const char* id) {
    if (!catalog || !id) return nullptr;
    for (const CatalogEntry* e = catalog; e->id; ++e)
        if (same(e->id, id)) return e->text;
    return nullptr;
}

const char* message_lookup(MessageLanguage language, const char* id) {
    return catalog_lookup(catalog_of(language), id);
}

void message_translate(MessageLanguage language, const char* message, MessagePieceFn fn,
                       void* user) {
    if (!message || !fn) return;
    const bool english = language == MessageLanguage::english;
    if (give_format_message(language, message, fn, user)) return;
    // A message made from a format may carry a note of the core after it (that nothing of the
    // output was kept): the format's text, then the note, both in the language.
    const CatalogEntry* note = core_suffix(message);
    if (note && text_length(note->id) < text_length(message)) {
        HeapBlock<char> head(text_duplicate_prefix(message, text_length(message) - text_length(note->id)));
        if (head && give_format_message(language, head.get(), fn, user)) {
            give_text(fn, user, english ? note->text : note->id);
            return;
        }
    }
    // The core's messages are the ids of the English catalog, whatever the language.
    const CatalogEntry* prefix = nullptr;
    for (const CatalogEntry* e = CATALOG_en; e->id; ++e) {
        if (!is_core_text(e->id) || has_placeholder(e->id)) continue;
        if (starts_with(message, e->id) && (!prefix || text_length(e->id) > text_length(prefix->id)))
            prefix = e;
    }
    if (!prefix) {
        give_text(fn, user, message);
        return;
    }
    give_text(fn, user, english ? prefix->text : prefix->id);
    // What the core appended to the text: a path (or a value, which shows the same), and
    // after it perhaps a known reason or note of the core, shown in the language.
    const char* rest = message + text_length(prefix->id);
    if (*rest == '\0') return;
    const CatalogEntry* suffix = core_suffix(rest);
    const size_t path_length = text_length(rest) - (suffix ? text_length(suffix->id) : 0);
    if (path_length > 0) fn(user, MessagePiece::path, rest, path_length);
    if (suffix) give_text(fn, user, english ? suffix->text : suffix->id);
}
