// Entry point of rvconv-gui.exe. Files and folders named on the command line (dropping them
// onto the program in the file manager names them) are converted at start-up; the show
// state is not used (the dialog is visible by its own style).
#include <windows.h>

#include <shellapi.h>

#include "ui/gui_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // The first argument is the program itself.
    const int result = arguments && count > 1 ? gui_main(instance, arguments + 1, count - 1)
                                              : gui_main(instance);
    if (arguments) LocalFree(arguments);
    return result;
}
