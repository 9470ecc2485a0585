/*
 * Maps texts to u32 values in a hash table with linear probing. Both find and put hash the text,
 * then slot_for walks to the matching entry or the first empty slot. Hashing and comparing read
 * through the same TextReader, so texts that compare equal also hash equal. The table owns copies
 * of its keys, and a null text marks an empty slot.
 */
#include "io/text_table.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

// Must be a power of two: slot_for masks with capacity - 1, and grow only doubles.
constexpr u32 FIRST_CAPACITY = 64;

// The bytes of a text in compared form, one at a time, 0 at its end.
struct TextReader {
    const char* text;
    bool fold;
    size_t at = 0;
    size_t char_end = 0;  // the end of the character holding at
    bool single = true;   // that character is one byte
    u8 next() {
        const u8 c = static_cast<u8>(text[at]);
        if (c == 0) return 0;
        if (at >= char_end) {
            char_end = next_char(text, at);
            single = char_end == at + 1;
        }
        ++at;
        // The second byte of a two-byte character can equal a letter's code, so only single-byte
        // characters are folded.
        return fold && single && c >= 'a' && c <= 'z' ? static_cast<u8>(c - 'a' + 'A') : c;
    }
};

}  // namespace

TextTable::~TextTable() {
    for (u32 i = 0; i < capacity_; ++i) heap_free(slots_[i].text);
    heap_free(slots_);
}

u64 TextTable::hash(const char* text) const {
    u64 h = 0xCBF29CE484222325ull;  // FNV-1a
    TextReader reader{text, fold_letters_};
    for (u8 c = reader.next(); c != 0; c = reader.next()) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

bool TextTable::same(const char* a, const char* b) const {
    TextReader first{a, fold_letters_};
    TextReader second{b, fold_letters_};
    for (;;) {
        const u8 c = first.next();
        if (c != second.next()) return false;
        if (c == 0) return true;
    }
}

TextTable::Slot* TextTable::slot_for(const char* text, u64 h) const {
    if (capacity_ == 0) return nullptr;
    // Ends for an absent text only because put keeps some slots empty.
    for (u32 i = static_cast<u32>(h) & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
        Slot& slot = slots_[i];
        if (!slot.text || (slot.hash == h && same(slot.text, text))) return &slot;
    }
}

bool TextTable::grow() {
    const u32 capacity = capacity_ == 0 ? FIRST_CAPACITY : capacity_ * 2;
    if (capacity < capacity_ || capacity > U32_ALL / sizeof(Slot)) return false;
    auto* slots = static_cast<Slot*>(heap_alloc(sizeof(Slot) * capacity));
    if (!slots) return false;
    mem_fill(slots, 0, sizeof(Slot) * capacity);
    Slot* old = slots_;
    const u32 old_capacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    // Entries move with their stored hash and text pointer, so no key is copied and only the old
    // array is freed.
    for (u32 i = 0; i < old_capacity; ++i)
        if (old[i].text) *slot_for(old[i].text, old[i].hash) = old[i];
    heap_free(old);
    return true;
}

const u32* TextTable::find(const char* text) const {
    const Slot* slot = slot_for(text, hash(text));
    // The pointer leads into the slot array and holds only until a put grows the table.
    return slot && slot->text ? &slot->value : nullptr;
}

bool TextTable::put(const char* text, u32 value) {
    const u64 h = hash(text);
    Slot* slot = slot_for(text, h);
    if (slot && slot->text) {
        slot->value = value;
        return true;
    }
    // Keeps the table at most three quarters full: with 64 slots the 48th entry fits (192 against
    // 192) and the 49th grows it. Growing replaces the array, so the slot is looked up again.
    if (u64{count_ + 1} * 4 > u64{capacity_} * 3) {
        if (!grow()) return false;
        slot = slot_for(text, h);
    }
    char* copy = text_duplicate(text);
    if (!copy) return false;
    *slot = Slot{h, copy, value};
    ++count_;
    return true;
}
