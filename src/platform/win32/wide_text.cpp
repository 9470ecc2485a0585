/*
 * Null-tolerant entry points for window code, forwarding to the shared win32 text converters.
 */
#include "platform/win32/wide_text.h"

#include "platform/win32/win32.h"

wchar_t* plat_wide_from_cp932(const char* text) { return text ? win32_wide_text(text) : nullptr; }

char* plat_cp932_from_wide(const wchar_t* text) { return win32_cp932_from_wide(text); }
