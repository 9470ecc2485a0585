// A growing heap text for the dialog's own texts (selection buffers, the settings file,
// names shown in the log). Bytes may include NULs; a failed append leaves the holder
// failed, and every later append does nothing, so callers check once at the end.
#pragma once
#include <cstddef>

#include "base/heap.h"
#include "base/text.h"

class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder() { heap_free(text_); }

    void append(const char* bytes, size_t n) {
        if (failed_ || !reserve(size_ + n + 1)) return;
        mem_move(text_ + size_, bytes, n);
        size_ += n;
        text_[size_] = '\0';
    }
    void append(const char* text) { append(text, text_length(text)); }
    void append_nul() { append("", 1); }

    bool failed() const { return failed_; }
    size_t size() const { return size_; }
    // The text so far (always NUL-terminated; "" before the first append), or null after a
    // failure.
    const char* get() const { return failed_ ? nullptr : text_ ? text_ : ""; }
    // Hands over the heap text (null after a failure or before the first append).
    char* release() {
        char* text = failed_ ? nullptr : text_;
        if (failed_) heap_free(text_);
        text_ = nullptr;
        size_ = capacity_ = 0;
        failed_ = false;
        return text;
    }

private:
    bool reserve(size_t n) {
        if (n <= capacity_) return true;
        if (!heap_grow(&text_, &capacity_, n, n < 2 * capacity_ ? 2 * capacity_ : n)) {
            failed_ = true;
            return false;
        }
        return true;
    }

    char* text_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};
