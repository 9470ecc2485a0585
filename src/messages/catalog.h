// The message catalogs of both front ends, compiled in from po/*.po (cmake/po_catalog.cmake),
// and the translation of the core's messages. The core's texts and the dialog's own texts
// are Japanese (code page 932) and are shown as they stand under a Japanese user language;
// po/en.po gives their English. The command line's own texts are English; po/ja.po gives
// their Japanese. Everything here is cp932 in and cp932 out: each front end converts for
// its own screen.
#pragma once
#include <cstddef>

enum class MessageLanguage { english, japanese };

struct CatalogEntry {
    const char* id;    // cp932, as the code has it
    const char* text;  // cp932
};

// The catalogs, generated from po/en.po and po/ja.po; each ends with {nullptr, nullptr}.
// The dialog's own texts are the entries of the context "dialog" (msgctxt), kept apart so
// that they never take part in matching the core's messages.
extern const CatalogEntry CATALOG_en[];
extern const CatalogEntry CATALOG_ja[];
extern const CatalogEntry DIALOG_CATALOG_en[];
extern const CatalogEntry DIALOG_CATALOG_ja[];
// As found in the sources when the catalogs were compiled, each list ended by nullptr:
// every message the core can set, every message of the command line (cli_tr) and every
// text of the dialog (the non-ASCII literals of src/ui and its resource script).
extern const char* const CORE_MESSAGES[];
extern const char* const CLI_MESSAGES[];
extern const char* const DIALOG_MESSAGES[];

// The entry for id in the catalog, or null.
const char* catalog_lookup(const CatalogEntry* catalog, const char* id);
// The entry for id in the language's main catalog (core and command line), or null.
const char* message_lookup(MessageLanguage language, const char* id);

// The parts a translated message of the core is made of, in order.
enum class MessagePiece {
    text,    // a text of the catalog (or of the message, when the catalog has none)
    format,  // a literal part of a translated format around its values
    value,   // a number the core put into a format
    path,    // a path (or value) the core appended to a known text
};
// Receives one part: n bytes of cp932 (not NUL-terminated).
using MessagePieceFn = void (*)(void* user, MessagePiece kind, const char* cp932, size_t n);

// Hands the message of the core (cp932, as an ErrorRecord holds it) in the language to fn,
// part by part. A path or value the core appended to a known message, and the purpose
// inside an out-of-memory message, are kept; a known reason after an appended path is
// translated too. A message the catalog does not know is one text part, as it stands.
void message_translate(MessageLanguage language, const char* message, MessagePieceFn fn,
                       void* user);
