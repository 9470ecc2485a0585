#include "ui/gui_main.h"

#include <commctrl.h>
#include <objbase.h>

#include "platform/platform.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"

HWND create_main_dialog(HINSTANCE instance) {
    return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr,
                              main_dialog_proc, 0);
}

void run_message_loop(HWND dialog) {
    for (;;) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();
            continue;
        }
        if (message.message == WM_QUIT) return;
        if (IsWindow(dialog) && IsDialogMessageW(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int gui_main(HINSTANCE instance, const wchar_t* const* paths, int path_count) {
    // The folder browser needs COM; an already initialised thread (S_FALSE) is fine.
    if (FAILED(CoInitialize(nullptr))) {
        show_message(nullptr, "COMの初期化に失敗しました");
        return -1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    const HWND dialog = create_main_dialog(instance);
    if (!dialog) {
        show_message(nullptr, "ダイアログウィンドウの生成に失敗しました。");
        CoUninitialize();
        return -1;
    }
    main_dialog_open_paths(dialog, paths, path_count, PathOrigin::command_line);
    run_message_loop(dialog);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    // The window closes only after its last job said it was finished; that job's thread may
    // still be ending.
    plat_thread_wait_detached();
    CoUninitialize();
    return 0;
}
