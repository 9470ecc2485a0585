// The console services that do not depend on the system.
#include <atomic>

#include "io/heap.h"
#include "io/text.h"
#include "platform/common/boundary.h"
#include "platform/console.h"

bool console_arguments_fill(u32 count, PlatArgumentText text_of, const void* source,
                            ConsoleArguments* out) {
    char** texts = static_cast<char**>(heap_alloc(sizeof(char*) * (count + 1)));
    if (!texts) return false;
    mem_fill(texts, 0, sizeof(char*) * (count + 1));
    for (u32 i = 0; i < count; ++i) {
        texts[i] = text_of(source, i);
        if (!texts[i]) {
            ConsoleArguments partial{i, texts};
            console_arguments_free(&partial);
            return false;
        }
    }
    out->count = count;
    out->texts = texts;
    return true;
}

void console_arguments_free(ConsoleArguments* arguments) {
    if (!arguments || !arguments->texts) return;
    for (u32 i = 0; i < arguments->count; ++i) heap_free(arguments->texts[i]);
    heap_free(arguments->texts);
    arguments->texts = nullptr;
    arguments->count = 0;
}

void console_write_text(ConsoleStream stream, const char* utf8) {
    console_write(stream, utf8, text_length(utf8));
}

namespace {

bool is_set(const char* value) { return value && value[0] != '\0'; }

// The language part of a locale or LANGUAGE entry ("ja_JP.UTF-8" -> "ja"), compared.
bool language_is(const char* entry, size_t n, const char* language) {
    size_t i = 0;
    for (; language[i] != '\0'; ++i)
        if (i >= n || entry[i] != language[i]) return false;
    return i == n || entry[i] == '_' || entry[i] == '.' || entry[i] == '@' || entry[i] == ':';
}

}  // namespace

bool console_japanese_from_values(const char* language, const char* lc_all,
                                  const char* lc_messages, const char* lang) {
    const char* locale = is_set(lc_all) ? lc_all : is_set(lc_messages) ? lc_messages : lang;
    if (!is_set(locale)) return false;
    const size_t n = text_length(locale);
    if (language_is(locale, n, "C") || language_is(locale, n, "POSIX")) return false;
    if (is_set(language)) {
        for (const char* entry = language; *entry != '\0';) {
            size_t length = 0;
            while (entry[length] != '\0' && entry[length] != ':') ++length;
            if (language_is(entry, length, "ja")) return true;
            if (language_is(entry, length, "en")) return false;
            entry += length;
            if (*entry == ':') ++entry;
        }
    }
    return language_is(locale, n, "ja");
}

namespace {

// A sequence lock: odd while the note changes. Lock-free, so the handler may read it.
std::atomic<u32> g_note_generation{0};
std::atomic<size_t> g_note_length{0};
char g_note[CONSOLE_NOTE_MAX];
static_assert(std::atomic<u32>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);

}  // namespace

void console_set_interrupt_note(const char* utf8) {
    size_t n = text_length(utf8);
    if (n > CONSOLE_NOTE_MAX) n = CONSOLE_NOTE_MAX;
    g_note_generation.fetch_add(1);
    for (size_t i = 0; i < n; ++i) g_note[i] = utf8[i];
    g_note_length.store(n);
    g_note_generation.fetch_add(1);
}

size_t console_interrupt_note_copy(char* out) {
    const u32 before = g_note_generation.load();
    if (before & 1) return 0;
    const size_t n = g_note_length.load();
    for (size_t i = 0; i < n && i < CONSOLE_NOTE_MAX; ++i) out[i] = g_note[i];
    return g_note_generation.load() == before ? n : 0;
}
