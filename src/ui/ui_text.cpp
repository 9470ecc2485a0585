/*
 * Decides the language the dialog speaks and brings its texts into it. Every lookup and layout
 * asks ui_language, which settles the choice on first use and keeps it in two file-level variables
 * unless ui_set_language has set it. The Japanese text itself is the catalog key, and a text
 * without an entry passes through unchanged. The line functions collect their pieces in a
 * TextBuilder and hand over its heap text, which the caller must free.
 */
#include "ui/ui_text.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/win32/wide_text.h"
#include "ui/text_builder.h"

namespace {

bool g_language_set = false;
MessageLanguage g_language = MessageLanguage::japanese;

// Receives the rendered message piece by piece. It cannot report a failure, but the builder
// remembers one and release then gives null.
void append_piece(void* user, MessagePiece, const char* cp932, size_t n) {
    static_cast<TextBuilder*>(user)->append(cp932, n);
}

// The layout of a log line: "message(detail)" in Japanese, "message: detail" in English, the
// detail alone in parentheses without a message.
char* laid_out(TextBuilder& line, bool has_message, const char* detail) {
    if (detail) {
        const bool japanese = ui_language() == MessageLanguage::japanese;
        line.append(japanese || !has_message ? "(" : ": ");
        line.append(detail);
        if (japanese || !has_message) line.append(")");
    }
    return line.release();
}

BOOL CALLBACK translate_child(HWND child, LPARAM) {
    const int length = GetWindowTextLengthW(child);
    // Returning TRUE keeps the enumeration going, so one control without text or memory does not
    // stop the others from being translated.
    if (length <= 0) return TRUE;
    HeapBlock<wchar_t> text(static_cast<size_t>(length) + 1);
    if (!text || GetWindowTextW(child, text.get(), length + 1) <= 0) return TRUE;
    HeapBlock<char> cp932(plat_cp932_from_wide(text.get()));
    if (!cp932) return TRUE;
    const char* translated = ui_tr(cp932.get());
    // ui_tr returns its own argument when it has no translation, so equal pointers mean there is
    // nothing to write.
    if (translated != cp932.get()) {
        const WideText wide(translated);
        if (wide.get()) SetWindowTextW(child, wide.get());
    }
    return TRUE;
}

}  // namespace

MessageLanguage ui_user_language() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? MessageLanguage::japanese
                                                                      : MessageLanguage::english;
}

MessageLanguage ui_language() {
    if (!g_language_set) {
        g_language = ui_user_language();
        g_language_set = true;
    }
    return g_language;
}

void ui_set_language(MessageLanguage language) {
    g_language = language;
    g_language_set = true;
}

const char* ui_tr(const char* japanese) {
    if (!japanese || ui_language() == MessageLanguage::japanese) return japanese;
    const char* own = catalog_lookup(DIALOG_CATALOG_en, japanese);
    return own ? own : japanese;
}

char* ui_log_line(const char* message, const char* detail) {
    if (!message && !detail) return nullptr;
    TextBuilder line;
    // A message already in English has no catalog entry and comes through as it is.
    if (message) line.append(ui_tr(message));
    return laid_out(line, message != nullptr, detail);
}

char* ui_message_line(const Message* message, const char* detail) {
    if (!message && !detail) return nullptr;
    TextBuilder line;
    // An empty text keeps the line (and the builder) alive: the detail follows.
    line.append("");
    if (message) message_render(ui_language(), *message, append_piece, &line);
    return laid_out(line, message != nullptr, detail);
}

char* ui_message_text(const Message& message) {
    TextBuilder line;
    line.append("");
    message_render(ui_language(), message, append_piece, &line);
    return line.release();
}

void ui_translate_window(HWND window) {
    if (ui_language() == MessageLanguage::japanese) return;
    EnumChildWindows(window, translate_child, 0);
}
