// The command line's messages in the user's language. The core's messages are Japanese
// (code page 932) and stay so in the core; the program's own are English. The catalogs of
// po/ (compiled into the program) give the English of the core's and the Japanese of the
// program's; a message without an entry is shown as it stands.
#pragma once
#include <initializer_list>

#include "cli/text_buffer.h"

struct CatalogEntry {
    const char* id;    // cp932, as the code has it
    const char* text;  // cp932
};

// The catalogs, generated from po/en.po and po/ja.po; each ends with {nullptr, nullptr}.
extern const CatalogEntry CATALOG_en[];
extern const CatalogEntry CATALOG_ja[];
// Every message the core can set and every message of the program (cli_tr), as found in
// the sources when the catalogs were compiled; each list ends with nullptr.
extern const char* const CLI_CORE_MESSAGES[];
extern const char* const CLI_OWN_MESSAGES[];

enum class CliLanguage { english, japanese };

// The language of everything the program prints; English until set.
void cli_set_language(CliLanguage language);
CliLanguage cli_language();

// The entry for id in the language's catalog, or null.
const char* cli_catalog_lookup(CliLanguage language, const char* id);
// A message of the program (English, ASCII) in the program's language, as cp932.
const char* cli_tr(const char* id);

// Appends a translated format (cp932) as UTF-8, each %s replaced by the next argument
// (UTF-8; control characters shown as %XX).
void cli_format(TextBuffer* out, const char* format, std::initializer_list<const char*> args);
// Appends a message of the core (cp932, as an ErrorRecord holds it) in the program's
// language as UTF-8. A path or value the core appended to a known message, and the
// purpose inside an out-of-memory message, are kept (a path shown in the platform's form).
void cli_append_core_message(TextBuffer* out, const char* message);
// A log line of the job: the core message and its detail (a path, may be null) in the
// language's layout, UTF-8.
void cli_append_log_line(TextBuffer* out, const char* message, const char* detail);
