// What both backends share: the character walk over cp932 texts with %XX escaping, strict
// UTF-8, the description of native names and the status of directory searches, the
// console's argument list, the record a new thread starts from, the output stage's test
// hook and the names of its temporaries. Each backend supplies the per-character mapping of
// code page 932.
#pragma once
#include "base/types.h"
#include "platform/console.h"
#include "platform/platform.h"

// Decodes one non-ASCII cp932 character (1 or 2 bytes) to a code point; false when code
// page 932 gives it none.
using PlatDecodeCp932 = bool (*)(const u8* bytes, u32 length, u32* code_point);
// Encodes one code point (>= 0x80) as cp932 bytes (1 or 2); false unless code page 932
// holds it exactly, that is, decoding the bytes gives the same code point back.
using PlatEncodeCp932 = bool (*)(u32 code_point, u8* bytes, u32* length);

// A growable heap byte buffer that remembers an allocation failure.
struct PlatBuffer {
    char* data;
    size_t length;
    size_t capacity;
    bool failed;
};
void plat_buffer_append(PlatBuffer* buffer, const void* bytes, size_t n);
void plat_buffer_append_byte(PlatBuffer* buffer, u8 byte);
// The NUL-terminated heap text, or null after a failure (the buffer is freed either way).
char* plat_buffer_finish(PlatBuffer* buffer);

// Appends code_point as UTF-8.
void plat_utf8_append(PlatBuffer* buffer, u32 code_point);
// Reads one strictly valid UTF-8 sequence at *text (no overlong forms, no surrogates, at
// most U+10FFFF) and advances past it; false (nothing advanced) otherwise.
bool plat_utf8_next(const char** text, u32* code_point);

// cp932 -> UTF-8. A character that does not decode is written as %XX per byte (upper-case
// hex); a lead byte and a trail byte always travel together, so the trail byte of an
// invalid pair is escaped too and never read as '\'. With path_form a '\' becomes '/'.
char* plat_cp932_to_utf8_with(const char* text, bool path_form, PlatDecodeCp932 decode);
// UTF-8 -> cp932, null when the text is not valid UTF-8 or a character has no exact cp932
// form (or out of memory).
char* plat_utf8_to_cp932_with(const char* utf8, PlatEncodeCp932 encode);

// Fills data from a native directory entry name (UTF-8): name, unusable, native_name and
// display_name; is_directory and is_link are left alone. A name is unusable when it is not
// valid UTF-8, a character has no exact cp932 form, it contains a '\' (reject_backslash)
// or it does not fit. match_name (match_size bytes) receives the text to match patterns
// against: the cp932 name, with 0x01 for every character that has no cp932 form, so that
// only '*' and '?' match those.
void plat_describe_native_name(const char* utf8, bool reject_backslash, PlatEncodeCp932 encode,
                               PlatFindData* data, char* match_name, size_t match_size);

// Splits "folder\pattern" after its last '\' (double-byte aware): the index where the
// pattern starts (0 when there is no folder part).
size_t plat_pattern_start(const char* pattern);
// True when the text holds '*' or '?' outside double-byte characters.
bool plat_has_wildcards(const char* text);

// Records the calling thread's search outcome for plat_find_status; true when it is
// "found".
bool plat_find_set_status(PlatFindStatus status);
// The checks plat_find_first makes before it reads anything: false (status set) for a
// missing argument, or for a pattern whose last part is empty or has part_size bytes or
// more. Otherwise *start is where the last part begins.
bool plat_find_check_pattern(const char* pattern, const PlatFindData* data, size_t part_size,
                             size_t* start);

// The argument list's text i (0-based, after the program name) as a UTF-8 heap text, or
// null when it cannot be made.
using PlatArgumentText = char* (*)(const void* source, u32 i);
// Fills out with count texts from text_of(source, i); false, with nothing kept and out
// left alone, when the list or one of its texts cannot be made.
bool console_arguments_fill(u32 count, PlatArgumentText text_of, const void* source,
                            ConsoleArguments* out);

// Calls the hook of plat_output_set_test_hook, when there is one, with the component
// about to be created.
void plat_output_call_test_hook(const char* component);

// An output's temporary is named "rvconv-unfinished-", 16 lower-case hex digits and a suffix
// of each backend's (U+00A4, which no cp932 name can hold, and ".tmp"). Writes the part
// before the suffix for bits into out (PLAT_TEMP_STEM_ROOM bytes, NUL-terminated) and returns
// its length.
inline constexpr char PLAT_TEMP_PREFIX[] = "rvconv-unfinished-";
inline constexpr size_t PLAT_TEMP_STEM_ROOM = sizeof PLAT_TEMP_PREFIX + 16;
size_t plat_temp_stem(char* out, u64 bits);

// What plat_thread_start hands to the new thread.
struct PlatThreadStart {
    void (*entry)(void* argument);
    void* argument;
};
// A heap record of entry and argument, or null when memory runs out.
PlatThreadStart* plat_thread_start_record(void (*entry)(void* argument), void* argument);
// Frees the record, then runs its entry on the calling thread.
void plat_thread_run(void* record);

// The second Ctrl-C's note (console_set_interrupt_note): copies it into out (room for
// CONSOLE_NOTE_MAX bytes) and returns its length; 0 when there is none, or when changes
// kept overtaking the read. Async-signal-safe.
size_t console_interrupt_note_copy(char* out);
// Whether anything stands at the native path (a link is not followed). Async-signal-safe.
bool console_note_file_stands(const char* native_path);
