// The command line's messages in the user's language, on the catalogs of messages/: the
// core's messages by id, and the Japanese of the program's own, shown on the terminal as
// UTF-8. A text of the program without an entry is shown as it stands.
#pragma once
#include <initializer_list>

#include "io/text_buffer.h"
#include "messages/catalog.h"
#include "messages/message.h"
#include "pack/pack_message.h"

using CliLanguage = MessageLanguage;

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
// Appends a message of the core in the program's language as UTF-8 (a path shown in the
// platform's form).
void cli_append_core_message(TextBuffer* out, const Message& message);
// A log line of the job: the core message (may be null) and its detail (a path, may be
// null) in the language's layout, UTF-8.
void cli_append_log_line(TextBuffer* out, const Message* message, const char* detail);
// Appends ": " and the system's text for code (UTF-8), when there is one.
void cli_append_reason(TextBuffer* text, u32 code);
// Appends a message of the pack in the program's language as UTF-8, as cli_format shows a
// message of the program: paths and names as the terminal shows them, a core message in the
// language, the system's reason after ": ". The text is marked failed when a part of it
// could not be made.
void cli_append_pack_text(TextBuffer* out, const PackText& text);
