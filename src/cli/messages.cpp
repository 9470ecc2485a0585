/*
 * Turns message ids, core messages, pack messages and system error codes into UTF-8 text for the
 * terminal, appended to a buffer that the caller owns. One language setting, shared by the whole
 * program, picks the catalog for lookups and rendering, so it has to be set before text is made.
 * Catalog words arrive as cp932 and are converted, while arguments go through append_terminal_text
 * or append_safe_utf8. Core and pack messages are delivered part by part, and a pack message may
 * hold either kind inside it.
 */
#include "cli/messages.h"

#include "cli/terminal_text.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

CliLanguage g_language = CliLanguage::english;

// One part of a translated message of the core, for the terminal.
void append_piece(void* user, MessagePiece kind, const char* cp932, size_t n) {
    auto* out = static_cast<TextBuffer*>(user);
    // The part comes as a pointer and a length; the calls below take no length, so they need a
    // terminated copy.
    HeapBlock<char> piece(text_duplicate_prefix(cp932, n));
    if (!piece) return;
    if (kind == MessagePiece::format) {
        // The catalog's own words: no game text in them to make safe.
        HeapBlock<char> utf8(plat_cp932_to_utf8(piece.get()));
        if (utf8) out->append(utf8.get(), text_length(utf8.get()));
        return;
    }
    append_terminal_text(out, piece.get(), kind == MessagePiece::path);
}

// The parts of a pack's message, each argument made as the command line shows it and then
// put where its %s stands as cli_format puts an argument.
class TerminalParts final : public PackTextParts {
public:
    explicit TerminalParts(TextBuffer* out) : out_(out) {}
    void words(const char* cp932, size_t n) override {
        HeapBlock<char> piece(text_duplicate_prefix(cp932, n));
        // A failed copy and a failed conversion both leave null here, so one check marks the text
        // failed for either.
        HeapBlock<char> utf8(piece ? plat_cp932_to_utf8(piece.get()) : nullptr);
        if (!utf8) {
            out_->mark_failed();
            return;
        }
        out_->append(utf8.get(), text_length(utf8.get()));
    }
    void argument(const PackArg& arg) override {
        // The argument is finished in its own buffer, then escaped as one string. A null pointer
        // for its kind adds nothing, not even the quotes.
        TextBuffer shown;
        switch (arg.kind) {
            case PackArgKind::path:
                if (!arg.text) return;
                append_terminal_text(&shown, arg.text, true);
                break;
            case PackArgKind::quoted:
                if (!arg.text) return;
                shown.append_char('\'');
                append_terminal_text(&shown, arg.text, true);
                shown.append_char('\'');
                break;
            case PackArgKind::plain:
                if (!arg.text) return;
                shown.append(arg.text);
                break;
            case PackArgKind::core:
                if (!arg.core) return;
                cli_append_core_message(&shown, *arg.core);
                break;
            case PackArgKind::message:
                if (!arg.nested) return;
                // Recursion: the nested message gets its own TerminalParts, writing into shown.
                cli_append_pack_text(&shown, *arg.nested);
                break;
        }
        // The failed state belongs to the local buffer and would be lost with it unless carried
        // over.
        if (shown.failed()) out_->mark_failed();
        append_safe_utf8(out_, shown.text(), true);
    }
    void reason(u32 code) override { cli_append_reason(out_, code); }

private:
    TextBuffer* out_;
};

}  // namespace

void cli_append_pack_text(TextBuffer* out, const PackText& text) {
    TerminalParts parts(out);
    pack_text_walk(g_language, text, &parts);
}

void cli_set_language(CliLanguage language) { g_language = language; }
CliLanguage cli_language() { return g_language; }

const char* cli_catalog_lookup(CliLanguage language, const char* id) {
    return message_lookup(language, id);
}

const char* cli_tr(const char* id) {
    const char* translated = cli_catalog_lookup(g_language, id);
    return translated ? translated : id;
}

void cli_format(TextBuffer* out, const char* format, std::initializer_list<const char*> args) {
    HeapBlock<char> utf8(plat_cp932_to_utf8(format ? format : ""));
    if (!utf8) {
        out->mark_failed();  // out of memory: a message without its words must not be shown
        return;
    }
    const char* const* next = args.begin();
    for (const char* at = utf8.get(); *at != '\0'; ++at) {
        // Bytes of a multi-byte UTF-8 character are 0x80 or above, so none can pass for '%'. A
        // null argument prints nothing but uses up its %s; a %s beyond the last argument also
        // prints nothing.
        if (at[0] == '%' && at[1] == 's') {
            if (next != args.end()) {
                if (*next) append_safe_utf8(out, *next, true);
                ++next;
            }
            ++at;
        } else {
            out->append_char(*at);
        }
    }
}

void cli_append_core_message(TextBuffer* out, const Message& message) {
    message_render(g_language, message, append_piece, out);
}

void cli_append_log_line(TextBuffer* out, const Message* message, const char* detail) {
    TextBuffer text;
    if (message) cli_append_core_message(&text, *message);
    if (!detail) {
        out->append(text.text(), text.length());
        return;
    }
    TextBuffer path;
    append_terminal_text(&path, detail, true);
    // With the untranslated layout, message M and path p give "M(p)"; a null message gives "(p)".
    cli_format(out, cli_tr("%s(%s)"), {text.text(), path.text()});
}

void cli_append_reason(TextBuffer* text, u32 code) {
    // Code 0 means there is no reason, so not even the ": " is written.
    if (!code) return;
    HeapBlock<char> reason(plat_error_text(code));
    if (!reason) return;
    text->append(": ");
    append_terminal_text(text, reason.get(), false);
}
