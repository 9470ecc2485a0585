/*
 * Shows cp932 text in windows by way of UTF-16.
 */
#include "ui/dialog_context.h"

#include "platform/win32/wide_text.h"

void set_control_text(HWND window, int id, const char* text) {
    const WideText wide(text);
    // A null or unconvertible text leaves the old one showing.
    if (!wide.get()) return;
    if (id == 0)
        SetWindowTextW(window, wide.get());
    else
        SetDlgItemTextW(window, id, wide.get());
}
