/*
 * Collects text piece by piece in one heap block. Each append form ends in the two-argument
 * append, which gets room from reserve, copies the bytes and writes the closing NUL again. Once
 * failed_ is set, the text reads as empty until clear resets it.
 */
#include "io/text_buffer.h"

#include "base/heap.h"
#include "base/text.h"

TextBuffer::~TextBuffer() { heap_free(data_); }

bool TextBuffer::reserve(size_t extra) {
    if (failed_) return false;
    // The extra byte is for the NUL: 5 bytes held plus 3 new ones need 9.
    const u64 needed = u64{length_} + extra + 1;
    if (extra > U32_ALL ||
        !heap_grow(&data_, &capacity_, needed, heap_doubled_count(capacity_, needed, 64))) {
        failed_ = true;
        return false;
    }
    return true;
}

void TextBuffer::append(const char* bytes, size_t n) {
    if (!reserve(n)) return;
    if (n > 0) mem_move(data_ + length_, bytes, n);
    length_ += n;
    data_[length_] = '\0';
}

void TextBuffer::append(const char* text) { append(text, text_length(text)); }

void TextBuffer::append_char(char c) { append(&c, 1); }

void TextBuffer::append_nul() {
    const char nul = '\0';
    append(&nul, 1);
}

// Digits come out lowest first (305 gives 5, 0, 3) and are then reversed; the do loop makes 0
// yield one digit.
void TextBuffer::append_u64(u64 value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    append(text, n);
}

const char* TextBuffer::text() const { return failed_ || !data_ ? "" : data_; }

void TextBuffer::clear() {
    length_ = 0;
    failed_ = false;
    if (data_) data_[0] = '\0';
}

void TextBuffer::truncate(size_t length) {
    if (failed_ || length >= length_) return;
    length_ = length;
    data_[length_] = '\0';
}

char* TextBuffer::release() {
    if (failed_) {
        heap_free(data_);
        data_ = nullptr;
        length_ = capacity_ = 0;
        return nullptr;
    }
    // A buffer never written to still yields an empty text, not null.
    if (!data_ && !reserve(0)) return nullptr;
    if (length_ == 0) data_[0] = '\0';
    char* out = data_;
    data_ = nullptr;
    length_ = capacity_ = 0;
    return out;
}
