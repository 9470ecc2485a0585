// The pack's messages by id: every line the pack mode gives (what changed, warnings,
// refusals, the summary) is a PackText, a message id with its arguments, and the text of
// an id in a language is looked up here. Both front ends show the same words: English is
// each id's text, Japanese its entry in po/ja.po. Everything is cp932.
#pragma once
#include <initializer_list>

#include "base/types.h"
#include "messages/catalog.h"
#include "messages/message.h"

// One id per message; the English text of each is in pack_message.cpp (pack_english).
enum class PackMessage : u16 {
    // What happened to an entry (events kept, same, replaced, added).
    same,             // "same    %s"                      entry
    keep_no_file,     // "keep    %s (no file: ...)"       entry
    replace,          // "replace %s <- %s"                entry, file
    add_from,         // "add     %s <- %s"                entry, file
    add,              // "add     %s"                      file (the pgd and bgm forms)
    wrote,            // "wrote %s bytes to '%s': %s kept, %s replaced, %s added"
    would_write,      // the same with dry_run
    // Warnings and information.
    offset_from_name, // "%s: offset %s,%s taken from the name (--offset gives another)"
    left_out_link,
    left_out_special,
    unmatched_file,
    picture_size_differs,
    depth_not_kept,
    empty_entry_skipped,
    // Refusals.
    incomplete_request,        // a request without its form's files or without one output
    out_of_memory,
    file_out_of_memory,        // "%s: out of memory"
    interrupted,               // "interrupted; nothing was written to '%s'"
    interrupted_plain,         // "interrupted"
    folder_not_a_folder,       // "not a folder: %s" (quoted)
    cannot_create_folder,      // "cannot create the folder %s" (quoted), the reason
    not_a_folder,
    cannot_be_read,            // "%s: cannot be read"
    cannot_open_original,
    cannot_read_original,      // "cannot read the original"
    file_cannot_read_original, // "%s: cannot read the original"
    changed_no_plain_file,
    damaged,                   // "%s: %s" (file, the decoder's description: a core message)
    not_a_pac_top,
    not_a_pac,
    not_a_game_file,           // "%s: neither a PAC archive nor a PGD or BGM file"
    no_file_for_lone,          // "%s: holds no file converted from %s; nothing is packed"
    output_exists,
    no_free_name,              // "%s: the name and its candidates with 1 to 9 leading underscores are taken"
    cannot_open_output_folder,
    cannot_create_output,
    cannot_write_output,       // "cannot write the output: %s"
    cannot_write_output_plain, // "cannot write the output"
    cannot_open_file,          // "cannot open: %s"
    cannot_read_file,          // "cannot read: %s"
    file_changed,              // "the file changed while packing: %s"
    no_file_belongs,
    both_differ,
    not_a_picture,             // "%s: cannot be read as a BMP or PNG image"
    not_a_pgd_picture,         // "%s: cannot be read as a BMP, PNG or TGA image"
    bad_png,                   // "%s: cannot be read as a PNG image: %s"
    bad_bmp,                   // "%s: cannot be read as a BMP image: %s"
    cannot_encode_bmp,
    empty_file_entry,          // "%s: is empty; an archive entry cannot be"
    empty_input,               // "%s: is empty"
    not_audio,
    larger_than_4gib,
    too_large,                 // "%s: too large (or out of memory)"
    too_large_bgm,
    too_large_pgd,
    rebuilt_exceeds_4gib,
    archive_exceeds_4gib,
    no_files,
    too_many_entries,
    entry_name_too_long,
    no_cp932_name,
    names_meet,
    verify_out_of_memory,
    verify_cannot_read,
    verify_differs,
    verify_entry_differs,
    // Details inside a refusal (PackArgKind::message).
    png_claims_too_much,
    bmp_truncated,
    bmp_signature,
    bmp_header_size,
    bmp_width,
    bmp_height,
    bmp_planes,
    bmp_bit_count,
    bmp_compression,
    bmp_mask,
    bmp_pixel_data,
    bmp_run_length,
    bmp_run_length_data,
    bmp_too_large,
};
inline constexpr u32 PACK_MESSAGE_COUNT = static_cast<u32>(PackMessage::bmp_too_large) + 1;

struct PackText;

enum class PackArgKind : u8 {
    path,     // a path or an entry name (cp932 internal form, '\' separators)
    quoted,   // a path shown between single quotes
    plain,    // a value to show as it stands: a number, "640 x 480", a library's own words
    core,     // a message of the core (by id, as an ErrorRecord holds it), shown in the
              // language
    message,  // a nested message of the pack
};
struct PackArg {
    PackArgKind kind;
    const char* text;        // path, plain
    const PackText* nested;  // message
    const Message* core;     // core
};

inline constexpr u32 PACK_MAX_ARGS = 5;
// A message and its arguments, each %s of the message's text taking the next one. reason:
// a system error code whose text follows the message after ": " (0: none). Everything is
// borrowed: a PackText given to a callback is valid during the call only.
struct PackText {
    PackMessage id = PackMessage::out_of_memory;
    u32 count = 0;
    PackArg args[PACK_MAX_ARGS] = {};
    u32 reason = 0;
};
// id with up to PACK_MAX_ARGS arguments (more are dropped).
PackText pack_text(PackMessage id, std::initializer_list<PackArg> args = {}, u32 reason = 0);

// The arguments of a PackText.
inline PackArg pack_arg_path(const char* cp932) { return PackArg{PackArgKind::path, cp932, nullptr, nullptr}; }
inline PackArg pack_arg_quoted(const char* cp932) { return PackArg{PackArgKind::quoted, cp932, nullptr, nullptr}; }
inline PackArg pack_arg_plain(const char* text) { return PackArg{PackArgKind::plain, text, nullptr, nullptr}; }
inline PackArg pack_arg_core(const Message* message) { return PackArg{PackArgKind::core, nullptr, nullptr, message}; }
inline PackArg pack_arg_message(const PackText* nested) { return PackArg{PackArgKind::message, nullptr, nested, nullptr}; }

// The English text of id (ASCII, the catalog key).
const char* pack_message_english(PackMessage id);
// The text of id in the language (cp932): the English, or its entry in po/ja.po.
const char* pack_message_format(MessageLanguage language, PackMessage id);

// The parts of a shown message, in order: the message's own words, then each argument where
// its %s stands (a nested message is handed over as an argument: its receiver shows it with
// pack_text_walk again), then the reason's code.
class PackTextParts {
public:
    virtual void words(const char* cp932, size_t n) = 0;
    virtual void argument(const PackArg& arg) = 0;
    virtual void reason(u32 code) = 0;

protected:
    ~PackTextParts() = default;
};
void pack_text_walk(MessageLanguage language, const PackText& text, PackTextParts* parts);

// The whole message as one cp932 text (heap; null when out of memory): paths as they stand,
// core messages translated, nested messages in place, the reason as the system words it.
char* pack_text_render(MessageLanguage language, const PackText& text);
