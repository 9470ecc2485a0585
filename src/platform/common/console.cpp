// The console services that do not depend on the system.
#include <atomic>

#include "base/heap.h"
#include "base/text.h"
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

// A note has three texts: the line, the native path of the file it names (empty for none)
// and the line written when that file still stands after the unfinished outputs were
// removed. There are two notes: a change writes the one not in use and then makes it the
// one in use, so the handler finds a whole note even when it interrupts the change on the
// thread that makes it. Each note has a sequence count, odd while it is written; the
// handler reads again when a change overtook its read. Everything is lock-free, and the
// bytes are atomics too, so that an overlapping read is no data race.
struct NoteText {
    std::atomic<size_t> length;
    std::atomic<char> bytes[CONSOLE_NOTE_MAX];
};
struct Note {
    std::atomic<u32> sequence;
    NoteText line;
    NoteText path;
    NoteText otherwise;
};
Note g_notes[2];
std::atomic<u32> g_note_in_use{0};
static_assert(std::atomic<u32>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<char>::is_always_lock_free);
constexpr int NOTE_READ_ATTEMPTS = 1000;

// Cut to the room there is; false when the text did not fit.
bool store(NoteText* note, const char* text) {
    const size_t full = text ? text_length(text) : 0;
    const size_t n = full > CONSOLE_NOTE_MAX ? CONSOLE_NOTE_MAX : full;
    for (size_t i = 0; i < n; ++i) note->bytes[i].store(text[i], std::memory_order_relaxed);
    note->length.store(n);
    return n == full;
}

// Acquire loads: the sequence count is read again only after the bytes.
size_t load(const NoteText& note, char* out) {
    const size_t n = note.length.load();
    for (size_t i = 0; i < n && i < CONSOLE_NOTE_MAX; ++i) out[i] = note.bytes[i].load(std::memory_order_acquire);
    return n < CONSOLE_NOTE_MAX ? n : CONSOLE_NOTE_MAX;
}

}  // namespace

void console_set_interrupt_note(const char* utf8, const char* internal_path, const char* otherwise) {
    // The native form is made before the note starts to change: it allocates.
    char* native = internal_path ? plat_path_to_native(internal_path) : nullptr;
    const u32 next = 1 - g_note_in_use.load();
    Note& note = g_notes[next];
    note.sequence.fetch_add(1);
    store(&note.line, utf8);
    // A file whose path does not fit, or has no native form, is not named.
    const bool named = native && store(&note.path, native) && native[0] != '\0';
    if (!named) {
        store(&note.path, nullptr);
        store(&note.line, internal_path ? otherwise : utf8);
    }
    store(&note.otherwise, otherwise);
    note.sequence.fetch_add(1);
    g_note_in_use.store(next);
    heap_free(native);
}

size_t console_interrupt_note_copy(char* out) {
    for (int attempt = 0; attempt < NOTE_READ_ATTEMPTS; ++attempt) {
        const Note& note = g_notes[g_note_in_use.load()];
        const u32 before = note.sequence.load();
        if (before & 1) continue;
        char path[CONSOLE_NOTE_MAX + 1];
        const size_t path_length = load(note.path, path);
        path[path_length] = '\0';
        // A named file that still stands was completed (or could not be removed): the line
        // would say otherwise, so the other one is written.
        const bool stands = path_length > 0 && console_note_file_stands(path);
        const size_t n = load(stands ? note.otherwise : note.line, out);
        if (note.sequence.load() == before) return n;
    }
    return 0;
}
