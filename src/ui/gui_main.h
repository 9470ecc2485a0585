// Start-up and message loop of the dialog program.
#pragma once
#include <windows.h>

// The modeless main dialog from resource 101, without a parent; null on failure.
HWND create_main_dialog(HINSTANCE instance);
// Runs the thread's message loop until the quit message, giving the dialog its keyboard
// handling (tab order, default button).
void run_message_loop(HWND dialog);
// The whole program: COM, common controls, the dialog and its loop. The paths (files or
// folders, from the command line: what dropping them onto the program in the file manager
// gives) are converted at start-up as if dropped onto the window. 0 after a normal end, -1
// when COM or the dialog could not be set up.
int gui_main(HINSTANCE instance, const wchar_t* const* paths = nullptr, int path_count = 0);
