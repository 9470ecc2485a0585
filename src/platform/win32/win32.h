// Helpers shared by the Windows backend's files: the cp932 <-> UTF-16 boundary. Code page
// 932 is named explicitly in every conversion, so the system's ANSI code page never
// matters.
#pragma once
#include <windows.h>

#include "base/heap_block.h"
#include "platform/common/boundary.h"

// Internal text -> UTF-16 (invalid cp932 as %XX). Heap text (heap_free) or null.
wchar_t* win32_wide_text(const char* cp932);
// Internal path -> UTF-16 path for the file functions; a long absolute path gets the
// "\\?\" form so that it is not cut at MAX_PATH. Heap text or null.
wchar_t* win32_wide_path(const char* internal_path);
// UTF-16 -> UTF-8 (an unpaired surrogate becomes U+FFFD). Heap text or null.
char* win32_utf8_from_wide(const wchar_t* wide);
// UTF-16 -> cp932; null when a character has no exact cp932 form.
char* win32_cp932_from_wide(const wchar_t* wide);
// Whether a search entry leads elsewhere: a symbolic link or a junction, that is a reparse
// point whose tag is a name surrogate. Other reparse points (cloud-file placeholders,
// deduplicated files) are plain files and folders to those who read them.
bool win32_is_link(DWORD attributes, DWORD reparse_tag);
// The exact UTF-8 -> cp932 mapping of this backend.
PlatEncodeCp932 win32_cp932_encoder();

// Holds a converted path for the duration of one call.
class WidePath : public HeapBlock<wchar_t> {
public:
    explicit WidePath(const char* internal) : HeapBlock<wchar_t>(win32_wide_path(internal)) {}
};

// An open file: its handle.
struct PlatFile {
    HANDLE handle;
};

// An open folder: its handle and its path (internal form, without a final '\').
struct PlatDir {
    HANDLE handle;
    char* path;
};
