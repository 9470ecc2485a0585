// A table of texts, each with a value (a set where the value is unused): open addressing
// over heap copies of the texts. Texts compare byte for byte or, for a table made with
// fold_letters, with ASCII letters folded (never a byte of a double-byte character), as
// names compare where letter case does not tell files apart.
#pragma once
#include "base/types.h"

class TextTable {
public:
    explicit TextTable(bool fold_letters = false) : fold_letters_(fold_letters) {}
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;
    ~TextTable();

    // The value of text, or null when the table does not hold it.
    const u32* find(const char* text) const;
    bool contains(const char* text) const { return find(text) != nullptr; }
    // Holds a copy of text with value, or gives the text it holds already that value.
    // False when out of memory (the table is then as it was).
    bool put(const char* text, u32 value = 0);

private:
    struct Slot {
        u64 hash;
        char* text;  // null: an empty slot
        u32 value;
    };
    u64 hash(const char* text) const;
    bool same(const char* a, const char* b) const;
    // The slot holding text, or the empty one where it would go; null for a table of no slots.
    Slot* slot_for(const char* text, u64 hash) const;
    bool grow();

    Slot* slots_ = nullptr;
    u32 capacity_ = 0;  // a power of two, or 0
    u32 count_ = 0;
    bool fold_letters_;
};
