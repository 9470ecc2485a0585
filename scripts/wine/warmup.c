/* Creates and destroys one window, so that Wine starts its desktop and helper processes now,
   detached from any test's output, instead of during the first GUI test. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)previous;
    (void)command_line;
    (void)show;
    HWND window = CreateWindowExA(0, "STATIC", "warm-up", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  NULL, NULL, instance, NULL);
    if (window == NULL)
        return 1;
    DestroyWindow(window);
    return 0;
}
