/*
 * Keeps one error message and a stack of file names in heap memory that the record owns. The
 * setters claim the message through error_claim before they write, so the first error stands and
 * later ones are dropped until error_clear; error_append_text alone extends a message already set.
 * The name stack is separate: error_clear leaves it alone, and error_clear_file_names leaves the
 * message alone. Nothing here locks, so a record must not be used by two threads at once.
 */
#include "core/error_record.h"

#include <cstdio>

#include "io/heap.h"
#include "io/text.h"

namespace {

constexpr u32 ERROR_DEFAULT_CAPACITY = 1024;
// The message buffer grows to the needed length plus this much.
constexpr u32 ERROR_MESSAGE_SLACK = 1024;
// The file-name stack grows by this many slots.
constexpr u32 ERROR_SLOT_STEP = 256;

const char OUT_OF_MEMORY_FORMAT[] = "メモリの確保に失敗(用途: %s, size:%lu[Byte])";
const char DEFAULT_PURPOSE[] = "データ用領域";
// Room for the decimal size and the NUL beyond the format and the purpose.
constexpr u64 OUT_OF_MEMORY_EXTRA = 33;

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
    // The claim comes before the text is stored. If error_reserve then fails, is_set stays 1 with
    // an empty message, so the caller still sees that an error happened.
    err->is_set = 1;
    return true;
}

// Makes the slot above the top current, growing the slot array when needed.
int error_raise_top(ErrorRecord* err) {
    // One more than U32_ALL would wrap to 0 and make the bottom slot current again.
    if (err->file_names_top == U32_ALL) return 0;
    const u32 top = err->file_names_top + 1;
    const u32 old_capacity = err->file_names_capacity;
    if (!heap_grow(&err->file_names, &err->file_names_capacity, u64{top} + 1,
                   u64{top} + ERROR_SLOT_STEP))
        return 0;
    // error_record_destroy frees every slot up to the capacity, so new slots must be null. With
    // 256 slots and top 255, the next raise needs 257 and grows to 512; slots 256 to 511 are
    // cleared here.
    for (u64 i = old_capacity; i < err->file_names_capacity; ++i) err->file_names[i] = nullptr;
    err->file_names_top = top;
    return 1;
}

}  // namespace

ErrorRecord* error_record_create(u16 initial_capacity) {
    const u32 capacity = initial_capacity == 0 ? ERROR_DEFAULT_CAPACITY : initial_capacity;
    ErrorRecord* err = static_cast<ErrorRecord*>(heap_alloc(sizeof(ErrorRecord)));
    if (!err) return nullptr;
    mem_fill(err, 0, sizeof(ErrorRecord));
    err->message = static_cast<char*>(heap_alloc(capacity));
    err->file_names = static_cast<char**>(heap_alloc(ERROR_SLOT_STEP * sizeof(char*)));
    // file_names_capacity is still 0 here, so the destroy call frees the slot array without
    // reading its slots, which are not yet set to null.
    if (!err->message || !err->file_names) {
        error_record_destroy(err);
        return nullptr;
    }
    err->message[0] = '\0';
    err->capacity = capacity;
    for (u32 i = 0; i < ERROR_SLOT_STEP; ++i) err->file_names[i] = nullptr;
    err->file_names_capacity = ERROR_SLOT_STEP;
    return err;
}

void error_record_destroy(ErrorRecord* err) {
    if (!err) return;
    heap_free(err->message);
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
}

int error_is_set(const ErrorRecord* err) { return err ? err->is_set : 0; }

// The pointer leads into the record's own buffer; a later setter or append may move or change it.
const char* error_message(const ErrorRecord* err) { return err ? err->message : nullptr; }

void error_set_text(ErrorRecord* err, const char* text) {
    if (!text || !error_claim(err)) return;
    const size_t length = text_length(text);
    if (!error_reserve(err, static_cast<u64>(length) + 1)) return;
    mem_move(err->message, text, length + 1);
}

void error_set_text2(ErrorRecord* err, const char* text, const char* detail) {
    if ((!text && !detail) || !error_claim(err)) return;
    const size_t first = text_length(text);
    const size_t second = text_length(detail);
    if (!error_reserve(err, static_cast<u64>(first) + second + 1)) return;
    mem_move(err->message, text, first);
    mem_move(err->message + first, detail, second);
    err->message[first + second] = '\0';
}

void error_append_text(ErrorRecord* err, const char* text) {
    if (!err || !err->is_set || !err->message || !text) return;
    const size_t first = text_length(err->message);
    const size_t second = text_length(text);
    const u64 needed = static_cast<u64>(first) + second + 1;
    // The capacity is a u32, so a joined length that reaches U32_ALL is refused and the message
    // stays as it was.
    if (needed >= U32_ALL) return;
    // Grown here rather than by error_reserve, which empties the message on failure.
    if (!heap_grow(&err->message, &err->capacity, needed, needed)) return;
    mem_move(err->message + first, text, second + 1);
}

void error_set_out_of_memory(ErrorRecord* err, const char* purpose, u32 size) {
    if (!error_claim(err)) return;
    if (!purpose) purpose = DEFAULT_PURPOSE;
    const u64 needed = text_length(OUT_OF_MEMORY_FORMAT) + static_cast<u64>(text_length(purpose)) +
                       OUT_OF_MEMORY_EXTRA;
    if (!error_reserve(err, needed)) return;
    // The cast makes the argument match %lu, whose width differs between platforms.
    std::snprintf(err->message, err->capacity, OUT_OF_MEMORY_FORMAT, purpose,
                  static_cast<unsigned long>(size));
}

void error_set_numbers(ErrorRecord* err, const char* format, std::initializer_list<u64> values) {
    // Only tests is_set and leaves the claim to error_set_text at the end; claiming here would
    // make that call refuse the text.
    if (!format || !err || err->is_set) return;
    // The formats are short texts of the code; each value takes at most 20 digits.
    char text[512];
    const u64* next = values.begin();
    size_t n = 0;
    // Stops while a full value still fits: n is at most 490 here, 20 digits bring it to 510, and
    // the NUL goes in at 510. A longer text is cut off.
    for (const char* at = format; *at != '\0' && n + 21 < sizeof text; ++at) {
        if (at[0] != '%' || at[1] != 'l' || at[2] != 'u') {
            text[n++] = *at;
            continue;
        }
        u64 value = next != values.end() ? *next++ : 0;
        char digits[20];
        size_t count = 0;
        // Digits come out lowest first, 305 as 5, 0, 3, and are then copied in reverse. The do
        // loop gives 0 its one digit.
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) text[n++] = digits[--count];
        at += 2;
    }
    text[n] = '\0';
    error_set_text(err, text);
}

// Stores a copy, so the caller keeps name. The first push fills slot 1; slot 0 stays null and
// stands for the empty stack.
int error_push_file_name(ErrorRecord* err, const char* name) {
    if (!err || !name || !err->file_names) return 0;
    if (!error_raise_top(err)) return 0;
    char* copy = text_duplicate(name);
    if (!copy) {
        // The raised slot is still null, so lowering the top restores the stack as it was.
        --err->file_names_top;
        return 0;
    }
    err->file_names[err->file_names_top] = copy;
    return 1;
}

// Pushes the current name and name joined by '/', as a new entry above the current one. Names of 5
// and 3 bytes need 5 + 1 + 3 + 1 = 10 bytes, with the NUL at index 9.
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
    // The push made its own copy or failed; either way this buffer is done with.
    heap_free(joined);
    return pushed;
}

int error_pop_file_name(ErrorRecord* err) {
    if (!err || !err->file_names) return 0;
    heap_free(err->file_names[err->file_names_top]);
    err->file_names[err->file_names_top] = nullptr;
    // Slot 0 is the floor: popping an empty stack returns 0 and the top does not wrap below zero.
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
    // Slots above the top are already null, so the walk ends at the top. The array itself is kept
    // for the next names.
    for (u32 i = 0; i <= err->file_names_top; ++i) {
        heap_free(err->file_names[i]);
        err->file_names[i] = nullptr;
    }
    err->file_names_top = 0;
}
