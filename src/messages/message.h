// A message of the core: its id and its arguments, made into text in either language from
// the catalogs (messages/catalog.h). The texts are cp932 in and out; each front end converts
// for its own screen.
//
// The arguments fill the text's placeholders in order: %lu takes a number, %s a path, a
// text or another message (the purpose of an out-of-memory message). Arguments beyond the
// placeholders are appended: the first directly when the text ends in a separator (" ",
// "/"), else after ": ", each later one after ": ". Notes (note_* ids) follow at the end.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "base/types.h"
#include "messages/message_id.h"

enum class MessageArgKind : u8 {
    number,   // a size, a count, a position
    path,     // a path (or value) shown as the platform shows paths
    text,     // a text from outside the catalogs, as it stands
    message,  // another message's text (a purpose, a reason)
};

struct MessageArg {
    MessageArgKind kind = MessageArgKind::text;
    MessageId message = MessageId::none;
    u64 number = 0;
    const char* text = nullptr;  // cp932, borrowed; null counts as ""
};

inline MessageArg msg_number(u64 number) {
    MessageArg arg;
    arg.kind = MessageArgKind::number;
    arg.number = number;
    return arg;
}
inline MessageArg msg_path(const char* path) {
    MessageArg arg;
    arg.kind = MessageArgKind::path;
    arg.text = path;
    return arg;
}
inline MessageArg msg_text(const char* text) {
    MessageArg arg;
    arg.kind = MessageArgKind::text;
    arg.text = text;
    return arg;
}
inline MessageArg msg_message(MessageId id) {
    MessageArg arg;
    arg.kind = MessageArgKind::message;
    arg.message = id;
    return arg;
}

inline constexpr u32 MESSAGE_MAX_ARGS = 8;
inline constexpr u32 MESSAGE_MAX_NOTES = 2;

// A message with borrowed texts. MessageId::none is no message at all.
struct Message {
    MessageId id = MessageId::none;
    u32 arg_count = 0;
    MessageArg args[MESSAGE_MAX_ARGS];
    u32 note_count = 0;
    MessageId notes[MESSAGE_MAX_NOTES] = {};
};

// A message of id with the arguments (those beyond MESSAGE_MAX_ARGS are dropped).
Message message_make(MessageId id, std::initializer_list<MessageArg> args = {});
// Adds a note at the end; false when the message already holds MESSAGE_MAX_NOTES.
bool message_add_note(Message* message, MessageId note);

// The catalog's text of id in the language ("" for none or an id out of range).
const char* message_id_text(MessageLanguage language, MessageId id);

// The parts a message is made of, in order.
enum class MessagePiece {
    text,    // a text of the catalog, or a text argument as it stands
    format,  // a literal part of a text around its placeholders
    value,   // a number
    path,    // an appended argument or a path argument, with its separator
};
// Receives one part: n bytes of cp932 (not NUL-terminated).
using MessagePieceFn = void (*)(void* user, MessagePiece kind, const char* cp932, size_t n);

// Hands the message in the language to fn, part by part.
void message_render(MessageLanguage language, const Message& message, MessagePieceFn fn,
                    void* user);
// The whole message in the language as one heap text (cp932), or null when memory runs out.
char* message_text(MessageLanguage language, const Message& message);

// A message packed into one run of bytes, texts included, so that it can be kept beyond the
// lives of the texts it borrows.
size_t message_packed_size(const Message& message);
// Writes message_packed_size(message) bytes to out.
void message_pack(const Message& message, u8* out);
// Adds a note to a packed message that holds fewer than MESSAGE_MAX_NOTES; the caller has
// made room for its packed size to grow by two bytes.
void message_packed_add_note(u8* packed, MessageId note);
// Reads a packed message; its texts point into packed. The number of bytes read.
size_t message_unpack(const u8* packed, Message* out);
