#include "report/error_record.h"


#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"

namespace {

constexpr u32 ERROR_DEFAULT_CAPACITY = 1024;
// The message buffer grows to the needed length plus this much.
constexpr u32 ERROR_MESSAGE_SLACK = 1024;
// Room for the message by id from the start (an id with a few numbers or a path).
constexpr u32 ERROR_PACKED_CAPACITY = 512;
// The file-name stack grows by this many slots.
constexpr u32 ERROR_SLOT_STEP = 256;

// Makes room for a message of needed bytes (NUL included). On failure an existing buffer
// is kept but emptied, and 0 is returned.
int error_reserve(ErrorRecord* err, u64 needed) {
    const bool fresh = err->message == nullptr;
    // The room is kept above needed (NUL included).
    if (!heap_grow(&err->message, &err->capacity, needed + 1, needed + ERROR_MESSAGE_SLACK)) {
        if (err->message) err->message[0] = '\0';
        return 0;
    }
    if (fresh) err->message[0] = '\0';
    return 1;
}

// The first message since error_clear wins: true when this setter may write.
bool error_claim(ErrorRecord* err) {
    if (!err || err->is_set) return false;
    err->is_set = 1;
    return true;
}

// Makes the slot above the top current, growing the slot array when needed.
int error_raise_top(ErrorRecord* err) {
    if (err->file_names_top == U32_ALL) return 0;
    const u32 top = err->file_names_top + 1;
    const u32 old_capacity = err->file_names_capacity;
    if (!heap_grow(&err->file_names, &err->file_names_capacity, u64{top} + 1,
                   u64{top} + ERROR_SLOT_STEP))
        return 0;
    for (u64 i = old_capacity; i < err->file_names_capacity; ++i) err->file_names[i] = nullptr;
    err->file_names_top = top;
    return 1;
}

struct TextFill {
    char* at;
};
void count_piece(void* user, MessagePiece, const char*, size_t n) { *static_cast<u64*>(user) += n; }
void fill_piece(void* user, MessagePiece, const char* cp932, size_t n) {
    auto* fill = static_cast<TextFill*>(user);
    mem_move(fill->at, cp932, n);
    fill->at += n;
}

// No message by id (set for want of memory, or clear).
void forget_packed(ErrorRecord* err) {
    if (err->packed) message_pack(Message{}, err->packed);
}

// Writes the message and its Japanese text into the record (set by the caller).
void error_store(ErrorRecord* err, const Message& message) {
    u64 length = 0;
    message_render(MessageLanguage::japanese, message, count_piece, &length);
    const u64 packed = message_packed_size(message);
    if (length + 1 >= U32_ALL || packed >= U32_ALL || !error_reserve(err, length + 1) ||
        !heap_grow(&err->packed, &err->packed_capacity, packed, packed + ERROR_MESSAGE_SLACK)) {
        if (err->message) err->message[0] = '\0';
        forget_packed(err);
        return;
    }
    TextFill fill{err->message};
    message_render(MessageLanguage::japanese, message, fill_piece, &fill);
    *fill.at = '\0';
    message_pack(message, err->packed);
}


}  // namespace

ErrorRecord* error_record_create(u16 initial_capacity) {
    const u32 capacity = initial_capacity == 0 ? ERROR_DEFAULT_CAPACITY : initial_capacity;
    ErrorRecord* err = static_cast<ErrorRecord*>(heap_alloc(sizeof(ErrorRecord)));
    if (!err) return nullptr;
    mem_fill(err, 0, sizeof(ErrorRecord));
    err->message = static_cast<char*>(heap_alloc(capacity));
    err->file_names = static_cast<char**>(heap_alloc(ERROR_SLOT_STEP * sizeof(char*)));
    err->packed = static_cast<u8*>(heap_alloc(ERROR_PACKED_CAPACITY));
    if (!err->message || !err->file_names || !err->packed) {
        error_record_destroy(err);
        return nullptr;
    }
    err->message[0] = '\0';
    err->capacity = capacity;
    err->packed_capacity = ERROR_PACKED_CAPACITY;
    forget_packed(err);
    for (u32 i = 0; i < ERROR_SLOT_STEP; ++i) err->file_names[i] = nullptr;
    err->file_names_capacity = ERROR_SLOT_STEP;
    return err;
}

void error_record_destroy(ErrorRecord* err) {
    if (!err) return;
    heap_free(err->message);
    heap_free(err->packed);
    if (err->file_names) {
        for (u32 i = 0; i < err->file_names_capacity; ++i) heap_free(err->file_names[i]);
        heap_free(err->file_names);
    }
    mem_fill(err, 0, sizeof(ErrorRecord));
    heap_free(err);
}

void error_clear(ErrorRecord* err) {
    if (!err) return;
    err->is_set = 0;
    if (err->message) err->message[0] = '\0';
    forget_packed(err);
}

int error_is_set(const ErrorRecord* err) { return err ? err->is_set : 0; }

const char* error_message(const ErrorRecord* err) { return err ? err->message : nullptr; }

bool error_get(const ErrorRecord* err, Message* out) {
    Message message;
    if (err && err->is_set && err->packed) message_unpack(err->packed, &message);
    if (out) *out = message;
    return message.id != MessageId::none;
}

void error_set_message(ErrorRecord* err, const Message& message) {
    // No message sets nothing, as a null text does: a later setter can still set its own.
    if (message.id == MessageId::none || !error_claim(err)) return;
    error_store(err, message);
}

void error_set(ErrorRecord* err, MessageId id, std::initializer_list<MessageArg> args) {
    error_set_message(err, message_make(id, args));
}

void error_set_out_of_memory(ErrorRecord* err, MessageId purpose, u64 size) {
    error_set(err, MessageId::out_of_memory, {msg_message(purpose), msg_number(size)});
}

void error_append_note(ErrorRecord* err, MessageId note) {
    Message message;
    if (!error_get(err, &message) || message.note_count == MESSAGE_MAX_NOTES) return;
    const char* text = message_id_text(MessageLanguage::japanese, note);
    const size_t first = text_length(err->message);
    const size_t second = text_length(text);
    const u64 needed = static_cast<u64>(first) + second + 1;
    const u64 packed = message_packed_size(message) + sizeof(u16);
    if (needed >= U32_ALL) return;
    // Grown here rather than by error_reserve, which empties the message on failure.
    if (!heap_grow(&err->message, &err->capacity, needed, needed) ||
        !heap_grow(&err->packed, &err->packed_capacity, packed, packed))
        return;
    mem_move(err->message + first, text, second + 1);
    message_packed_add_note(err->packed, note);
}

void error_set_text(ErrorRecord* err, const char* text) {
    if (!text) return;
    error_set(err, MessageId::foreign_text, {msg_text(text)});
}

void error_set_text2(ErrorRecord* err, const char* text, const char* detail) {
    if ((!text && !detail) || !err || err->is_set) return;
    HeapBlock<char> joined(text_join(text ? text : "", detail ? detail : ""));
    if (!joined) {
        // Set, with no message: as when the record cannot hold one.
        error_claim(err);
        if (err->message) err->message[0] = '\0';
        forget_packed(err);
        return;
    }
    error_set(err, MessageId::foreign_text, {msg_text(joined.get())});
}

void error_set_out_of_memory(ErrorRecord* err, const char* purpose, u32 size) {
    if (!purpose)
        error_set_out_of_memory(err, MessageId::purpose_data, size);
    else
        error_set(err, MessageId::out_of_memory, {msg_text(purpose), msg_number(size)});
}

int error_push_file_name(ErrorRecord* err, const char* name) {
    if (!err || !name || !err->file_names) return 0;
    if (!error_raise_top(err)) return 0;
    char* copy = text_duplicate(name);
    if (!copy) {
        --err->file_names_top;
        return 0;
    }
    err->file_names[err->file_names_top] = copy;
    return 1;
}

int error_push_nested_file_name(ErrorRecord* err, const char* name) {
    if (!err || !name || !err->file_names) return 0;
    const char* current = err->file_names[err->file_names_top];
    const u64 outer = text_length(current);
    const u64 inner = text_length(name);
    const u64 total = outer + 1 + inner + 1;  // the '/' and the NUL
    if (total > U32_ALL) return 0;
    char* joined = static_cast<char*>(heap_alloc(static_cast<size_t>(total)));
    if (!joined) return 0;
    mem_move(joined, current, static_cast<size_t>(outer));
    joined[outer] = '/';
    mem_move(joined + outer + 1, name, static_cast<size_t>(inner));
    joined[total - 1] = '\0';
    const int pushed = error_push_file_name(err, joined);
    heap_free(joined);
    return pushed;
}

int error_pop_file_name(ErrorRecord* err) {
    if (!err || !err->file_names) return 0;
    heap_free(err->file_names[err->file_names_top]);
    err->file_names[err->file_names_top] = nullptr;
    if (err->file_names_top == 0) return 0;
    --err->file_names_top;
    return 1;
}

const char* error_file_name(const ErrorRecord* err) {
    if (!err || !err->file_names) return nullptr;
    return err->file_names[err->file_names_top];
}

void error_clear_file_names(ErrorRecord* err) {
    if (!err || !err->file_names) return;
    for (u32 i = 0; i <= err->file_names_top; ++i) {
        heap_free(err->file_names[i]);
        err->file_names[i] = nullptr;
    }
    err->file_names_top = 0;
}
