// A growable heap text for the command-line program's messages and selection buffers. An
// allocation failure is remembered and makes every later append a no-op, so callers check
// once at the end.
#pragma once
#include "base/types.h"

class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void append(const char* bytes, size_t n);
    void append(const char* text);
    void append_char(char c);
    // Appends one NUL byte as content (selection buffers are runs of NUL-terminated texts).
    void append_nul();
    void append_u64(u64 value);

    // The text so far, always NUL-terminated; "" before the first append or after a failure.
    const char* text() const;
    size_t length() const { return failed_ ? 0 : length_; }
    bool failed() const { return failed_; }
    // Marks the text failed, as an allocation failure does: a part of it could not be made.
    void mark_failed() { failed_ = true; }
    void clear();
    // Cuts the text back to its first length bytes (no longer than it is).
    void truncate(size_t length);
    // Hands the heap block to the caller (heap_free); null after a failure.
    char* release();

private:
    bool reserve(size_t extra);

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};
