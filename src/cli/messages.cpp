#include "cli/messages.h"

#include "cli/terminal_text.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "platform/platform.h"

namespace {

CliLanguage g_language = CliLanguage::english;

const CatalogEntry* catalog_of(CliLanguage language) {
    return language == CliLanguage::japanese ? CATALOG_ja : CATALOG_en;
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
// program's own and never match a message of the core.
bool is_core_text(const char* text) {
    for (const char* at = text; *at != '\0'; ++at)
        if (static_cast<u8>(*at) >= 0x80) return true;
    return false;
}

bool has_placeholder(const char* text) {
    for (const char* at = text; *at != '\0'; ++at)
        if (at[0] == '%' && (at[1] == 's' || (at[1] == 'l' && at[2] == 'u'))) return true;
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
        if (f[0] == '%' && f[1] == 'l' && f[2] == 'u') {
            const char* start = t;
            while (*t >= '0' && *t <= '9') ++t;
            if (t == start || n == MAX_CAPTURES) return -1;
            captures[n++] = Capture{start, static_cast<size_t>(t - start)};
            f += 3;
        } else if (f[0] == '%' && f[1] == 's') {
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

void append_utf8_of(TextBuffer* out, const char* cp932, size_t n) {
    HeapBlock<char> piece(n + 1);
    if (!piece) return;
    mem_move(piece.get(), cp932, n);
    piece.get()[n] = '\0';
    append_terminal_text(out, piece.get(), false);
}

// A text of the core (no appended data): its translation, else itself.
void append_core_text(TextBuffer* out, const char* cp932, size_t n) {
    HeapBlock<char> piece(n + 1);
    if (!piece) return;
    mem_move(piece.get(), cp932, n);
    piece.get()[n] = '\0';
    const char* translated = cli_catalog_lookup(g_language, piece.get());
    append_terminal_text(out, translated ? translated : piece.get(), false);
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

// A message made from one of the core's formats ("...%s...%lu...") and nothing else, in the
// language, with its values; false when no format gives the whole message.
bool append_format_message(TextBuffer* out, const char* message) {
    // The core's messages are the ids of the English catalog, whatever the language.
    for (const CatalogEntry* e = CATALOG_en; e->id; ++e) {
        if (!is_core_text(e->id) || !has_placeholder(e->id)) continue;
        Capture captures[MAX_CAPTURES];
        const int n = match_format(e->id, message, captures);
        if (n < 0) continue;
        // The captures go into the translated format in order; a %s capture is a text of the
        // core itself (the purpose of an allocation).
        const char* format = g_language == CliLanguage::english ? e->text : e->id;
        HeapBlock<char> utf8(plat_cp932_to_utf8(format));
        if (!utf8) return true;
        int k = 0;
        for (const char* at = utf8.get(); *at != '\0'; ++at) {
            const bool text_mark = at[0] == '%' && at[1] == 's';
            const bool number_mark = at[0] == '%' && at[1] == 'l' && at[2] == 'u';
            if ((text_mark || number_mark) && k < n) {
                if (text_mark)
                    append_core_text(out, captures[k].start, captures[k].length);
                else
                    append_utf8_of(out, captures[k].start, captures[k].length);
                ++k;
                at += text_mark ? 1 : 2;
            } else {
                out->append_char(*at);
            }
        }
        return true;
    }
    return false;
}

}  // namespace

void cli_set_language(CliLanguage language) { g_language = language; }
CliLanguage cli_language() { return g_language; }

const char* cli_catalog_lookup(CliLanguage language, const char* id) {
    if (!id) return nullptr;
    for (const CatalogEntry* e = catalog_of(language); e->id; ++e)
        if (same(e->id, id)) return e->text;
    return nullptr;
}

const char* cli_tr(const char* id) {
    const char* translated = cli_catalog_lookup(g_language, id);
    return translated ? translated : id;
}

void cli_format(TextBuffer* out, const char* format, std::initializer_list<const char*> args) {
    HeapBlock<char> utf8(plat_cp932_to_utf8(format ? format : ""));
    if (!utf8) {
        out->mark_failed();  // out of memory: a message without its words must not be shown
        return;
    }
    const char* const* next = args.begin();
    for (const char* at = utf8.get(); *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's') {
            if (next != args.end()) {
                if (*next) append_safe_utf8(out, *next, true);
                ++next;
            }
            ++at;
        } else {
            out->append_char(*at);
        }
    }
}

void cli_append_core_message(TextBuffer* out, const char* message) {
    if (!message) return;
    if (append_format_message(out, message)) return;
    // A message made from a format may carry a note of the core after it (that nothing of the
    // output was kept): the format's text, then the note, both in the language.
    const CatalogEntry* note = core_suffix(message);
    if (note && text_length(note->id) < text_length(message)) {
        HeapBlock<char> head(text_duplicate_prefix(message, text_length(message) - text_length(note->id)));
        if (head && append_format_message(out, head.get())) {
            append_terminal_text(out, g_language == CliLanguage::english ? note->text : note->id, false);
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
        append_terminal_text(out, message, false);
        return;
    }
    const char* known = g_language == CliLanguage::english ? prefix->text : prefix->id;
    append_terminal_text(out, known, false);
    // What the core appended to the text: a path (or a value, which shows the same), and
    // after it perhaps a known reason or note of the core, shown in the language.
    const char* rest = message + text_length(prefix->id);
    if (*rest == '\0') return;
    const CatalogEntry* suffix = core_suffix(rest);
    if (!suffix) {
        append_terminal_text(out, rest, true);
        return;
    }
    HeapBlock<char> path(text_duplicate_prefix(rest, text_length(rest) - text_length(suffix->id)));
    if (path) append_terminal_text(out, path.get(), true);
    append_terminal_text(out, g_language == CliLanguage::english ? suffix->text : suffix->id, false);
}

void cli_append_log_line(TextBuffer* out, const char* message, const char* detail) {
    TextBuffer text;
    cli_append_core_message(&text, message);
    if (!detail) {
        out->append(text.text(), text.length());
        return;
    }
    TextBuffer path;
    append_terminal_text(&path, detail, true);
    cli_format(out, cli_tr("%s(%s)"), {text.text(), path.text()});
}
