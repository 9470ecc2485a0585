// Entry point of rvconv-gui.exe: the command line and the show state are not used (the
// dialog is visible by its own style).
#include <windows.h>

#include "ui/gui_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return gui_main(instance); }
