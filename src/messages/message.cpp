/*
 * Turns a message into text, and into a flat run of bytes and back. Rendering walks the catalog
 * text once and hands each part to a callback; message_text runs that walk twice, first to count
 * the bytes and then to copy them, so both passes must yield the same parts. Packing rests on a
 * like agreement: message_packed_size, message_pack and message_unpack must follow one layout, and
 * a change to one needs the same change in the others. An unpacked message borrows its texts from
 * the packed bytes, which must outlive it.
 */
#include "messages/message.h"

#include "base/heap.h"
#include "base/text.h"
#include "messages/catalog.h"

namespace {

constexpr u32 ID_COUNT = static_cast<u32>(MessageId::count);

const char* const* texts_of(MessageLanguage language) {
    return language == MessageLanguage::japanese ? CORE_TEXTS_ja : CORE_TEXTS_en;
}

// The tests run left to right and stop at the first mismatch, so a '%' at the very end of a text
// is not read past its terminator. No trail byte of code page 932 is '%', so a plain byte walk
// cannot find a mark inside a character.
bool is_text_mark(const char* at) { return at[0] == '%' && at[1] == 's'; }
bool is_number_mark(const char* at) { return at[0] == '%' && at[1] == 'l' && at[2] == 'u'; }

// A text ends in a separator when an appended path may follow it directly. No trail byte of
// code page 932 is ' ' or '/'.
bool ends_separated(const char* text) {
    const size_t n = text_length(text);
    return n > 0 && (text[n - 1] == ' ' || text[n - 1] == '/');
}

// An empty text gives no piece at all, so a callback never gets a zero length from here.
void give(MessagePieceFn fn, void* user, MessagePiece kind, const char* text) {
    const size_t n = text_length(text);
    if (n > 0) fn(user, kind, text, n);
}

void give_number(MessagePieceFn fn, void* user, u64 value) {
    // Twenty digits hold the greatest u64, 18446744073709551615.
    char digits[20];
    size_t count = 0;
    // Digits are filled in from the right end: 42 puts '2' at index 19 and '4' at 18, and the
    // piece starts at 18 with a count of 2. The body runs before the test so that 0 gives "0" and
    // not an empty piece.
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // The digits live in this call's frame, so fn must use or copy them before it returns.
    fn(user, MessagePiece::value, digits + sizeof digits - count, count);
}

// An argument in a placeholder of the text.
void give_placed(MessageLanguage language, const MessageArg& arg, MessagePieceFn fn, void* user) {
    switch (arg.kind) {
        case MessageArgKind::number: give_number(fn, user, arg.number); break;
        case MessageArgKind::path: give(fn, user, MessagePiece::path, arg.text); break;
        case MessageArgKind::text: give(fn, user, MessagePiece::text, arg.text); break;
        case MessageArgKind::message:
            // The other message's text goes out as it stands in the catalog: it is not rendered in
            // turn, so a placeholder within it would show literally.
            give(fn, user, MessagePiece::text, message_id_text(language, arg.message));
            break;
    }
}

// An argument appended after the text: paths and texts as a path is shown, a message (a
// reason) in the language.
void give_appended(MessageLanguage language, const MessageArg& arg, MessagePieceFn fn, void* user) {
    switch (arg.kind) {
        case MessageArgKind::number: give_number(fn, user, arg.number); break;
        case MessageArgKind::path:
        case MessageArgKind::text: give(fn, user, MessagePiece::path, arg.text); break;
        case MessageArgKind::message:
            give(fn, user, MessagePiece::text, message_id_text(language, arg.message));
            break;
    }
}

void count_piece(void* user, MessagePiece, const char*, size_t n) {
    *static_cast<size_t*>(user) += n;
}

// The next free byte of the buffer. No end is kept: message_text sized the buffer with count_piece
// over the same message.
struct TextFill {
    char* at;
};
void fill_piece(void* user, MessagePiece, const char* cp932, size_t n) {
    auto* fill = static_cast<TextFill*>(user);
    mem_move(fill->at, cp932, n);
    fill->at += n;
}

// Copies the value's bytes in the machine's own order and moves at past them. A byte copy is
// needed because values lie unaligned: after the 4-byte header and a kind byte, a number starts at
// offset 5.
template <typename T>
void put(u8*& at, T value) {
    mem_move(at, &value, sizeof value);
    at += sizeof value;
}
// The mirror of put: T must be the type that was written there, or all later reads start at the
// wrong byte.
template <typename T>
T get(const u8*& at) {
    T value{};
    mem_move(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

}  // namespace

Message message_make(MessageId id, std::initializer_list<MessageArg> args) {
    Message message;
    message.id = id;
    for (const MessageArg& arg : args) {
        if (message.arg_count == MESSAGE_MAX_ARGS) break;
        message.args[message.arg_count++] = arg;
    }
    return message;
}

bool message_add_note(Message* message, MessageId note) {
    if (!message || message->note_count == MESSAGE_MAX_NOTES) return false;
    message->notes[message->note_count++] = note;
    return true;
}

const char* message_id_text(MessageLanguage language, MessageId id) {
    const u32 index = static_cast<u32>(id);
    // An id read back by message_unpack is a bare number, so it is checked before it indexes the
    // table.
    return index < ID_COUNT ? texts_of(language)[index] : "";
}

void message_render(MessageLanguage language, const Message& message, MessagePieceFn fn,
                    void* user) {
    if (!fn || message.id == MessageId::none) return;
    const char* text = message_id_text(language, message.id);
    u32 next = 0;
    // literal marks where the text not yet handed out begins. "Read %lu of %s." goes out as "Read
    // ", the number, " of ", the argument and ".".
    const char* literal = text;
    const char* at = text;
    while (*at != '\0') {
        const bool text_mark = is_text_mark(at);
        const bool number_mark = is_number_mark(at);
        if (!text_mark && !number_mark) {
            ++at;
            continue;
        }
        if (at > literal)
            fn(user, MessagePiece::format, literal, static_cast<size_t>(at - literal));
        // A missing argument leaves its placeholder empty.
        if (next < message.arg_count) give_placed(language, message.args[next++], fn, user);
        // Steps over "%s" or "%lu". Only the catalog text is scanned, so a "%s" inside an
        // argument, such as a path, stays as it is.
        at += text_mark ? 2 : 3;
        literal = at;
    }
    // A text without placeholders is one text of the catalog; around them, its literal parts.
    const MessagePiece rest = literal == text ? MessagePiece::text : MessagePiece::format;
    if (at > literal) fn(user, rest, literal, static_cast<size_t>(at - literal));
    // next now stands at the first argument no placeholder took. With arguments A and B, the text
    // "Cannot open " gives "Cannot open A: B", and "Cannot open" gives "Cannot open: A: B".
    for (bool first = true; next < message.arg_count; ++next, first = false) {
        if (!first || !ends_separated(text)) fn(user, MessagePiece::path, ": ", 2);
        give_appended(language, message.args[next], fn, user);
    }
    // No separator is put before a note, so any space or line break must be part of the note's own
    // text.
    for (u32 i = 0; i < message.note_count; ++i)
        give(fn, user, MessagePiece::text, message_id_text(language, message.notes[i]));
}

char* message_text(MessageLanguage language, const Message& message) {
    size_t length = 0;
    message_render(language, message, count_piece, &length);
    // The extra byte is for the terminator. MessageId::none renders nothing and so gives an empty
    // heap text, which keeps null for a failed allocation alone.
    char* text = static_cast<char*>(heap_alloc(length + 1));
    if (!text) return nullptr;
    TextFill fill{text};
    message_render(language, message, fill_piece, &fill);
    *fill.at = '\0';
    return text;
}

size_t message_packed_size(const Message& message) {
    // The header: two bytes of id, then one byte each for the argument and note counts. A message
    // with one number and one note takes 4 + 1 + 8 + 2 = 15 bytes.
    size_t size = sizeof(u16) + 2;
    for (u32 i = 0; i < message.arg_count; ++i) {
        const MessageArg& arg = message.args[i];
        size += 1;
        switch (arg.kind) {
            case MessageArgKind::number: size += sizeof(u64); break;
            case MessageArgKind::message: size += sizeof(u16); break;
            case MessageArgKind::path:
            case MessageArgKind::text: size += text_length(arg.text) + 1; break;
        }
    }
    return size + message.note_count * sizeof(u16);
}

void message_pack(const Message& message, u8* out) {
    u8* at = out;
    put(at, static_cast<u16>(message.id));
    *at++ = static_cast<u8>(message.arg_count);
    *at++ = static_cast<u8>(message.note_count);
    for (u32 i = 0; i < message.arg_count; ++i) {
        const MessageArg& arg = message.args[i];
        *at++ = static_cast<u8>(arg.kind);
        switch (arg.kind) {
            case MessageArgKind::number: put(at, arg.number); break;
            case MessageArgKind::message: put(at, static_cast<u16>(arg.message)); break;
            case MessageArgKind::path:
            case MessageArgKind::text: {
                const size_t n = text_length(arg.text);
                if (n > 0) mem_move(at, arg.text, n);
                // The terminator is written even for an empty text, which lets message_unpack
                // point straight at the bytes. A null text therefore reads back as "".
                at[n] = '\0';
                at += n + 1;
                break;
            }
        }
    }
    for (u32 i = 0; i < message.note_count; ++i) put(at, static_cast<u16>(message.notes[i]));
}

void message_packed_add_note(u8* packed, MessageId note) {
    Message message;
    // Notes come last in the layout, so the end that message_unpack finds is where the next one
    // goes and nothing has to move. For a 15-byte message the note takes bytes 15 and 16.
    u8* at = packed + message_unpack(packed, &message);
    put(at, static_cast<u16>(note));
    // The header: the id, the argument count, the note count.
    packed[sizeof(u16) + 1] = static_cast<u8>(message.note_count + 1);
}

// Expects the bytes as message_pack wrote them, since the counts and kinds read here decide how
// far each following step goes.
size_t message_unpack(const u8* packed, Message* out) {
    const u8* at = packed;
    Message message;
    message.id = static_cast<MessageId>(get<u16>(at));
    message.arg_count = *at++;
    message.note_count = *at++;
    for (u32 i = 0; i < message.arg_count; ++i) {
        MessageArg& arg = message.args[i];
        arg.kind = static_cast<MessageArgKind>(*at++);
        switch (arg.kind) {
            case MessageArgKind::number: arg.number = get<u64>(at); break;
            case MessageArgKind::message: arg.message = static_cast<MessageId>(get<u16>(at)); break;
            case MessageArgKind::path:
            case MessageArgKind::text:
                // Borrowed, not copied: the text lies in packed, and its length is found from its
                // terminator.
                arg.text = reinterpret_cast<const char*>(at);
                at += text_length(arg.text) + 1;
                break;
        }
    }
    for (u32 i = 0; i < message.note_count; ++i)
        message.notes[i] = static_cast<MessageId>(get<u16>(at));
    // out may be null when only the length is wanted.
    if (out) *out = message;
    return static_cast<size_t>(at - packed);
}
