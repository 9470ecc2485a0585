// The dialog's texts in the user's language. The dialog's own texts are Japanese (cp932) and
// are shown exactly as they stand when the Windows UI language is Japanese; under any other
// language they are shown in English, from the context "dialog" of po/en.po. The core's
// messages come by id and are shown in the same language from the catalogs of messages/ (the
// Japanese of po/ja.po byte for byte). A text without an entry is shown as it stands.
#pragma once
#include <windows.h>

#include "messages/catalog.h"
#include "messages/message.h"

// Japanese when the user's Windows UI language is Japanese, else English.
MessageLanguage ui_user_language();
// The dialog's language: ui_user_language() until set (the tests set it).
MessageLanguage ui_language();
void ui_set_language(MessageLanguage language);

// A text of the dialog (Japanese, as the code and the resource script have it) in the
// dialog's language. Never null for a non-null text.
const char* ui_tr(const char* japanese);

// A log line in the dialog's language: the message (a text of the dialog, or one in the
// dialog's language already; may be null) and the path it concerns (may be null), laid out
// as "message(detail)" in Japanese and "message: detail" in English. Heap text, or null when
// both are null or memory runs out.
char* ui_log_line(const char* message, const char* detail);
// The same for a message of the core (may be null).
char* ui_message_line(const Message* message, const char* detail);
// A message of the core in the dialog's language; heap text, or null when memory runs out.
char* ui_message_text(const Message& message);

// Gives the window's caption and every child control's text in the dialog's language
// (the texts of the resource template).
void ui_translate_window(HWND window);
