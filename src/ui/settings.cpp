/*
 * Turns the dialog's remembered choices into a small ini text and back. Loading clears the
 * settings, reads the file into heap text and walks it line by line; each key and value inside the
 * program's section goes to one dispatcher, which stores only what it can validate. The parser
 * works on spans pointing into the loaded text, so that text must outlive the parse. Saving
 * formats the whole text first and compares it with the file. A DialogSettings must go through
 * settings_init before any other call, because clearing and replacing free the folder pointers it
 * holds.
 */
#include "ui/settings.h"

#include <cstdio>

#include "report/progress_sink.h"
#include "io/file_stream.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"
#include "ui/text_builder.h"

namespace {

constexpr const char* SETTINGS_EXTENSION = ".ini";
// The section and key names must stay in lower case here: span_is folds only the file's side
// before it compares.
constexpr const char* SECTION = "rvconv-gui";
constexpr const char* HEADER = "; rvconv-gui: settings of the dialog, written when it closes (UTF-8)\r\n";

constexpr const char* KEY_OPEN_FOLDER = "open_folder";
constexpr const char* KEY_BATCH_FOLDER = "batch_folder";
constexpr const char* KEY_OUTPUT_FOLDER = "output_folder";
constexpr const char* KEY_IMAGE_FORMAT = "image_format";
constexpr const char* KEY_PNG_LEVEL = "png_level";
constexpr const char* KEY_INCLUDE_SUBFOLDERS = "include_subfolders";

// A settings file is a few hundred bytes; anything much larger is not one.
constexpr u32 SETTINGS_MAX_FILE_SIZE = 64 * 1024;
// Longer folders cannot be opened by the pickers anyway.
constexpr size_t SETTINGS_MAX_FOLDER = 32767;

// The names of the image formats, indexed by ImageFormatChoice.
constexpr const char* IMAGE_FORMAT_NAMES[IMAGE_FORMAT_PNG_FOR_ALPHA + 1] = {"bmp", "png",
                                                                      "png-for-alpha"};

// A part of the text: [begin, begin + length).
struct Span {
    const char* begin;
    size_t length;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Narrows the view without touching the text. For a span of blanks alone the first loop uses up
// the whole length, so the second has nothing left to index.
Span trimmed(Span span) {
    while (span.length > 0 && is_blank(span.begin[0])) {
        ++span.begin;
        --span.length;
    }
    while (span.length > 0 && is_blank(span.begin[span.length - 1])) --span.length;
    return span;
}

// ASCII letters folded, as ini readers compare names.
bool span_is(Span span, const char* word) {
    const size_t length = text_length(word);
    // Equal lengths are required first, so a mere prefix does not match and the loop stays inside
    // both texts.
    if (span.length != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = span.begin[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

i32 image_format_of(Span value) {
    for (i32 i = IMAGE_FORMAT_ALL_BMP; i <= IMAGE_FORMAT_PNG_FOR_ALPHA; ++i)
        if (span_is(value, IMAGE_FORMAT_NAMES[i])) return i;
    return SETTING_UNSET;
}

// One digit from first to last, or SETTING_UNSET.
i32 digit_of(Span value, char first, char last) {
    // The length test makes "10" invalid instead of letting it pass as 1.
    if (value.length != 1 || value.begin[0] < first || value.begin[0] > last) return SETTING_UNSET;
    return value.begin[0] - '0';
}

// A folder value: UTF-8 in the file, cp932 in the dialog. Empty, too long or without a
// cp932 form: left as it was.
void take_folder(char** slot, Span value) {
    if (value.length == 0 || value.length > SETTINGS_MAX_FOLDER) return;
    HeapBlock<char> utf8(value.length + 1);
    if (!utf8) return;
    // The span ends in the middle of the file's text, while the conversion takes a NUL-terminated
    // string, hence this copy.
    mem_move(utf8.get(), value.begin, value.length);
    utf8[value.length] = '\0';
    HeapBlock<char> folder;
    folder.reset(plat_utf8_to_cp932(utf8.get()));
    // settings_set_folder makes its own copy, so both temporary blocks can be freed on return.
    if (folder) settings_set_folder(slot, folder.get());
}

// Unknown keys are ignored. When a key is repeated, the last valid value wins, since an invalid
// one stores nothing.
void take_value(DialogSettings* settings, Span key, Span value) {
    i32 number = SETTING_UNSET;
    if (span_is(key, KEY_OPEN_FOLDER)) {
        take_folder(&settings->open_folder, value);
    } else if (span_is(key, KEY_BATCH_FOLDER)) {
        take_folder(&settings->batch_folder, value);
    } else if (span_is(key, KEY_OUTPUT_FOLDER)) {
        take_folder(&settings->output_folder, value);
    } else if (span_is(key, KEY_IMAGE_FORMAT)) {
        // The result goes through number first, so that a bad value does not overwrite an earlier
        // good one with SETTING_UNSET.
        if ((number = image_format_of(value)) != SETTING_UNSET) settings->image_format = number;
    } else if (span_is(key, KEY_PNG_LEVEL)) {
        if ((number = digit_of(value, '0', '9')) != SETTING_UNSET) settings->png_level = number;
    } else if (span_is(key, KEY_INCLUDE_SUBFOLDERS)) {
        if ((number = digit_of(value, '0', '1')) != SETTING_UNSET)
            settings->include_subfolders = number;
    }
}

void append_folder(TextBuilder& text, const char* key, const char* folder) {
    if (!folder || !*folder) return;
    HeapBlock<char> utf8;
    utf8.reset(plat_cp932_to_utf8(folder));
    // A folder that cannot be converted is left out like an unset one, and the other settings are
    // still written.
    if (!utf8) return;
    text.append(key);
    text.append("=");
    text.append(utf8.get());
    text.append("\r\n");
}

void append_number(TextBuilder& text, const char* key, i32 value) {
    // The longest line, include_subfolders with one digit, takes 23 bytes with CR LF and the NUL.
    char line[64];
    std::snprintf(line, sizeof line, "%s=%d\r\n", key, static_cast<int>(value));
    text.append(line);
}

// The whole file as a NUL-terminated heap text, or null.
char* read_file(const char* path, u32* length) {
    Stream* stream = file_stream_create();
    char* text = nullptr;
    u64 size = 0;
    if (stream && stream->open(stream, path, STREAM_READ, STREAM_OPEN_EXISTING) &&
        stream_size64(stream, &size) && size <= SETTINGS_MAX_FILE_SIZE) {
        // The size is at most 64 KiB here, so the casts lose nothing; the extra byte holds the
        // NUL.
        text = static_cast<char*>(heap_alloc(static_cast<size_t>(size) + 1));
        if (text && stream_read_exact(stream, text, static_cast<u32>(size))) {
            text[size] = '\0';
            *length = static_cast<u32>(size);
        } else {
            heap_free(text);
            text = nullptr;
        }
    }
    stream_destroy(stream);
    return text;
}

}  // namespace

// Overwrites the folder pointers without freeing them, so it suits fresh storage only; a struct
// already in use goes through settings_clear.
void settings_init(DialogSettings* settings) {
    if (!settings) return;
    *settings = DialogSettings{nullptr, nullptr, nullptr, SETTING_UNSET, SETTING_UNSET, SETTING_UNSET};
}

void settings_clear(DialogSettings* settings) {
    if (!settings) return;
    heap_free(settings->open_folder);
    heap_free(settings->batch_folder);
    heap_free(settings->output_folder);
    // Resetting the pointers after the frees makes a second clear harmless.
    settings_init(settings);
}

bool settings_set_folder(char** slot, const char* folder) {
    if (!slot) return false;
    char* copy = nullptr;
    // The copy is made before the old text is freed: a failed allocation keeps the old folder, and
    // folder may even be *slot itself.
    if (folder && *folder && !(copy = text_duplicate(folder))) return false;
    heap_free(*slot);
    *slot = copy;
    return true;
}

void settings_parse(DialogSettings* settings, const char* text, size_t length) {
    if (!settings || !text) return;
    const char* end = text + length;
    // end was computed before this step, so skipping the mark does not shift the limit.
    if (length >= 3 && mem_compare(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    // Keys above the first section header are ignored.
    bool in_section = false;
    while (text < end) {
        const char* line_end = text;
        while (line_end < end && *line_end != '\n' && *line_end != '\0') ++line_end;
        Span line{text, static_cast<size_t>(line_end - text)};
        // The CR has to go before trimming, because is_blank knows only space and tab and would
        // stop at it.
        if (line.length > 0 && line.begin[line.length - 1] == '\r') --line.length;
        line = trimmed(line);
        if (line.length >= 2 && line.begin[0] == '[' && line.begin[line.length - 1] == ']') {
            // Any other header, "[]" included, switches reading off again; a later header with the
            // right name switches it back on.
            in_section = span_is(trimmed(Span{line.begin + 1, line.length - 2}), SECTION);
        } else if (in_section && line.length > 0 && line.begin[0] != ';' && line.begin[0] != '#') {
            // Only the first '=' separates, so "open_folder=C:\a=b" keeps the folder C:\a=b.
            size_t equals = 0;
            while (equals < line.length && line.begin[equals] != '=') ++equals;
            if (equals < line.length)
                take_value(settings, trimmed(Span{line.begin, equals}),
                           trimmed(Span{line.begin + equals + 1, line.length - equals - 1}));
        }
        // A NUL inside the given length ends the text; whatever follows it is not read.
        if (line_end < end && *line_end == '\0') break;
        text = line_end + 1;
    }
}

char* settings_format(const DialogSettings* settings) {
    if (!settings) return nullptr;
    TextBuilder text;
    text.append(HEADER);
    text.append("[");
    text.append(SECTION);
    text.append("]\r\n");
    append_folder(text, KEY_OPEN_FOLDER, settings->open_folder);
    append_folder(text, KEY_BATCH_FOLDER, settings->batch_folder);
    append_folder(text, KEY_OUTPUT_FOLDER, settings->output_folder);
    // The range check also protects the table index below: SETTING_UNSET is -1 and must not reach
    // it.
    if (settings->image_format >= IMAGE_FORMAT_ALL_BMP &&
        settings->image_format <= IMAGE_FORMAT_PNG_FOR_ALPHA) {
        text.append(KEY_IMAGE_FORMAT);
        text.append("=");
        text.append(IMAGE_FORMAT_NAMES[settings->image_format]);
        text.append("\r\n");
    }
    if (settings->png_level >= 0 && settings->png_level <= 9)
        append_number(text, KEY_PNG_LEVEL, settings->png_level);
    if (settings->include_subfolders == 0 || settings->include_subfolders == 1)
        append_number(text, KEY_INCLUDE_SUBFOLDERS, settings->include_subfolders);
    // No append above is checked; release gives null if one of them failed.
    return text.release();
}

char* settings_file_path() {
    HeapBlock<char> executable;
    executable.reset(plat_executable_path());
    if (!executable) return nullptr;
    const size_t length = text_length(executable.get());
    // There is room for the full path plus the extension, whether or not something is replaced:
    // "rvconv-gui.exe" gets 14 + 4 + 1 = 19 bytes, though "rvconv-gui.ini" needs 15.
    char* path = static_cast<char*>(heap_alloc(length + text_length(SETTINGS_EXTENSION) + 1));
    if (path) {
        mem_move(path, executable.get(), length + 1);
        replace_extension(path, SETTINGS_EXTENSION);
    }
    return path;
}

bool settings_load(DialogSettings* settings, const char* path) {
    if (!settings) return false;
    settings_clear(settings);
    u32 length = 0;
    HeapBlock<char> text;
    text.reset(path ? read_file(path, &length) : nullptr);
    // settings were already cleared, so after a failure no values from an earlier load remain.
    if (!text) return false;
    settings_parse(settings, text.get(), length);
    return true;
}

bool settings_save(const DialogSettings* settings, const char* path) {
    HeapBlock<char> text;
    text.reset(settings_format(settings));
    if (!text || !path) return false;
    const size_t length = text_length(text.get());
    u32 old_length = 0;
    HeapBlock<char> old;
    old.reset(read_file(path, &old_length));
    // Lengths are compared first, so mem_compare stays inside both blocks. A missing, unreadable
    // or oversized old file gives null and is written anew.
    if (old && old_length == length && mem_compare(old.get(), text.get(), length) == 0) return true;

    Stream* stream = file_stream_create();
    // The flush belongs to the result, so a write that fails only at that point is reported too.
    bool saved = stream && stream->open(stream, path, STREAM_WRITE, STREAM_CREATE_ALWAYS) &&
                 stream_write_exact(stream, text.get(), static_cast<u32>(length)) &&
                 stream->flush(stream) != 0;
    stream_destroy(stream);
    return saved;
}
