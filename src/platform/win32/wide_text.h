// The code page 932 <-> UTF-16 boundary for the window functions: every text the user
// interface shows or reads goes through these, so dialogs read the same whatever the
// system's ANSI code page is.
#pragma once
#include <cwchar>

#include "base/heap_block.h"

// cp932 -> UTF-16 (invalid cp932 bytes as %XX). Heap text (heap_free), or null when the text
// is null or memory runs out.
wchar_t* plat_wide_from_cp932(const char* text);
// UTF-16 -> cp932. Heap text, or null when a character has no exact cp932 form or memory
// runs out.
char* plat_cp932_from_wide(const wchar_t* text);

// Holds a converted text for the duration of a call; get() is null when the conversion
// failed.
class WideText : public HeapBlock<wchar_t> {
public:
    explicit WideText(const char* cp932) : HeapBlock<wchar_t>(plat_wide_from_cp932(cp932)) {}
};
