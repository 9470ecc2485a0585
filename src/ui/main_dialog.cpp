#include "ui/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <initializer_list>

#include "core/conversion_worker.h"
#include "io/heap.h"
#include "io/text.h"
#include "paths/directory_listing.h"
#include "platform/win32/wide_text.h"
#include "ui/dialog_sink.h"
#include "ui/resource.h"

namespace {

constexpr const char* CAPTION_TEXT = "「ルヴェネッタ」変換ツール ver " RVCONV_VERSION;

constexpr const char* MSG_LEVEL_ITEM = "圧縮レベルの項目追加に失敗しました";
constexpr const char* MSG_DEFAULT_LEVEL = "デフォルトの圧縮レベルの設定に失敗しました";
constexpr const char* MSG_EVENTS = "イベントの作成に失敗しました。";
constexpr const char* MSG_FILE_LIST = "ファイル名設定用メモリの確保に失敗しました";
constexpr const char* MSG_OPEN_DIALOG = "GetOpenFileNameがエラーを起こしました。";
constexpr const char* MSG_FILE_NAME_FORM =
    "選択されたファイルの名前をシフトJISで表せません(ファイル選択)";
constexpr const char* MSG_NO_ALLOCATOR = "IMallocのインスタンスが取得できませんでした";
constexpr const char* MSG_FOLDER_PATH =
    "選択されたフォルダのパスが得られませんでした\r\n以下の事をご確認下さい\r\n"
    "*ファイルシステム上のフォルダであるか\r\n*フォルダの階層が深すぎないか";
constexpr const char* MSG_UNUSABLE_NAME =
    "名前をシフトJISで表せないため変換しません(ディレクトリリスティング)";
constexpr const char* MSG_THREAD = "展開処理スレッドの作成に失敗しました";

// "ルヴェネッタ" / "*.pac;*.pgd;*.bgm", "All Files(*)" / "*", as a list of texts ended by an
// empty one.
constexpr char OPEN_FILTER[] = "ルヴェネッタ\0*.pac;*.pgd;*.bgm\0All Files(*)\0*\0";

// Characters of the open-file dialog's name buffer; it may hold many names.
constexpr DWORD OPEN_BUFFER_CHARS = 32768;
// Characters of the folder browser's name and path buffer.
constexpr DWORD FOLDER_BUFFER_CHARS = 32769;

constexpr int BUSY_CONTROLS[] = {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_INCLUDE_SUBFOLDERS,
                                 IDC_SAVE_LOG, IDC_CLEAR_LOG};

// The dialog's own state for the life of its window.
struct DialogEvents {
    PlatEvent* abort_event;
    PlatEvent* running_event;
    PlatEvent* resume_event;
};

DialogEvents* events_of(HWND window) {
    return reinterpret_cast<DialogEvents*>(GetWindowLongPtrW(window, DWLP_USER));
}

bool job_running(const DialogEvents* events) {
    return events && events->running_event && plat_event_wait(events->running_event, 0);
}

void post_close(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

void post_command(HWND window, int id) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void enable_control(HWND window, int id, bool enabled) {
    EnableWindow(GetDlgItem(window, id), enabled ? TRUE : FALSE);
}

void destroy_events(DialogEvents* events) {
    for (PlatEvent** event : {&events->abort_event, &events->running_event, &events->resume_event}) {
        if (!*event) continue;
        plat_event_reset(*event);
        plat_event_destroy(*event);
        *event = nullptr;
    }
}

// ---- start-up ----

void start_up(HWND window) {
    set_control_text(window, 0, CAPTION_TEXT);
    set_control_text(window, IDC_STATUS, DIALOG_IDLE_TEXT);
    CheckRadioButton(window, IDC_ALL_BMP, IDC_PNG_FOR_ALPHA, IDC_ALL_BMP);
    for (int id : {IDC_ENTRY_PROGRESS, IDC_FILE_PROGRESS})
        SendDlgItemMessageW(window, id, PBM_SETRANGE32, 0, 100);
    enable_control(window, IDC_ABORT, false);
    CheckDlgButton(window, IDC_INCLUDE_SUBFOLDERS, BST_CHECKED);

    bool items_added = true;
    for (wchar_t level = L'0'; level <= L'9'; ++level) {
        const wchar_t item[2] = {level, L'\0'};
        const LRESULT added = SendDlgItemMessageW(window, IDC_PNG_LEVEL, CB_ADDSTRING, 0,
                                                  reinterpret_cast<LPARAM>(item));
        if (added == CB_ERR || added == CB_ERRSPACE) {
            show_message(window, MSG_LEVEL_ITEM);
            items_added = false;
        }
    }
    if (!items_added) {
        post_close(window);
        return;
    }
    if (SendDlgItemMessageW(window, IDC_PNG_LEVEL, CB_SETCURSEL, 9, 0) == CB_ERR) {
        show_message(window, MSG_DEFAULT_LEVEL);
        post_close(window);
        return;
    }

    auto* events = static_cast<DialogEvents*>(heap_alloc(sizeof(DialogEvents)));
    if (events) {
        events->abort_event = plat_event_create(false);
        events->running_event = plat_event_create(false);
        events->resume_event = plat_event_create(true);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(events));
    }
    if (!events || !events->abort_event || !events->running_event || !events->resume_event) {
        show_message(window, MSG_EVENTS);
        post_close(window);
    }
}

// ---- starting a job ----

bool start_job(HWND window, DialogEvents* events, ConversionJob* job) {
    set_busy_controls(window, true);
    plat_event_set(events->running_event);
    plat_event_reset(events->abort_event);
    set_control_text(window, IDC_STATUS, DIALOG_BUSY_TEXT);
    // From here on the job belongs to the worker.
    if (conversion_job_start(job)) return true;
    plat_event_reset(events->running_event);
    set_busy_controls(window, false);
    show_message(window, MSG_THREAD);
    return false;
}

void free_context(DialogContext* context) {
    if (!context) return;
    mem_fill(context, 0, sizeof *context);
    heap_free(context);
}

// ---- Convert ----

// The open-file dialog's buffer (a folder and names, or one full path, each ended by NUL, then
// an empty text) as a cp932 selection buffer. Null when a name has no cp932 form or memory
// runs out.
char* selection_from_wide(const wchar_t* buffer) {
    size_t total = 1;
    char* selection = static_cast<char*>(heap_alloc(total));
    if (!selection) return nullptr;
    for (const wchar_t* text = buffer; *text; text += wcslen(text) + 1) {
        char* name = plat_cp932_from_wide(text);
        const size_t length = text_length(name);
        char* grown = name ? static_cast<char*>(heap_realloc(selection, total + length + 1)) : nullptr;
        if (!grown) {
            heap_free(name);
            heap_free(selection);
            return nullptr;
        }
        selection = grown;
        mem_move(selection + total - 1, name, length + 1);
        total += length + 1;
        heap_free(name);
    }
    selection[total - 1] = '\0';
    return selection;
}

// A list of cp932 texts ended by an empty one, as the same list in UTF-16.
wchar_t* wide_text_list(const char* texts) {
    size_t total = 1;
    auto* list = static_cast<wchar_t*>(heap_alloc(total * sizeof(wchar_t)));
    if (!list) return nullptr;
    for (const char* text = texts; *text; text += text_length(text) + 1) {
        wchar_t* wide = plat_wide_from_cp932(text);
        const size_t length = wide ? wcslen(wide) : 0;
        auto* grown = wide ? static_cast<wchar_t*>(
                                 heap_realloc(list, (total + length + 1) * sizeof(wchar_t)))
                           : nullptr;
        if (!grown) {
            heap_free(wide);
            heap_free(list);
            return nullptr;
        }
        list = grown;
        mem_move(list + total - 1, wide, (length + 1) * sizeof(wchar_t));
        total += length + 1;
        heap_free(wide);
    }
    list[total - 1] = L'\0';
    return list;
}

// Shows the open-file dialog; the chosen files as a selection buffer, or null when the user
// cancelled or something failed (after its message).
char* choose_files(HWND window) {
    // The dialog may change the current folder; it is put back afterwards.
    char* folder = plat_current_directory();
    auto* buffer = static_cast<wchar_t*>(heap_alloc(OPEN_BUFFER_CHARS * sizeof(wchar_t)));
    wchar_t* filter = wide_text_list(OPEN_FILTER);
    const WideText title(DIALOG_OPEN_TITLE);
    char* selection = nullptr;
    if (!folder || !buffer || !filter || !title.get()) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    } else {
        buffer[0] = L'\0';
        buffer[1] = L'\0';
        OPENFILENAMEW open{};
        // The layout without the trailing reserved members, at this target's own size.
        open.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
        open.hwndOwner = window;
        open.hInstance = GetModuleHandleW(nullptr);
        open.lpstrFilter = filter;
        open.nFilterIndex = 0;
        open.lpstrFile = buffer;
        open.nMaxFile = OPEN_BUFFER_CHARS - 1;
        open.lpstrInitialDir = L"";
        open.lpstrTitle = title.get();
        open.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
        const BOOL confirmed = GetOpenFileNameW(&open);
        plat_set_current_directory(folder);
        if (confirmed) {
            selection = selection_from_wide(buffer);
            if (!selection) show_message(window, MSG_FILE_NAME_FORM);
        } else if (CommDlgExtendedError() != 0) {
            show_message(nullptr, MSG_OPEN_DIALOG);
        }
    }
    heap_free(filter);
    heap_free(buffer);
    heap_free(folder);
    return selection;
}

void command_convert(HWND window) {
    if (job_running(events_of(window))) return;
    char* selection = choose_files(window);
    if (selection)
        start_job_for_selection(window, selection);
    else
        set_control_text(window, IDC_STATUS, DIALOG_IDLE_TEXT);
    heap_free(selection);
}

// ---- Batch convert ----

// Entries whose names have no cp932 form are left out of the listing; say which.
void report_unusable_name(void* user_data, const char* folder, const char* display_name,
                          const char*) {
    const auto* target = static_cast<const ErrorBoxTarget*>(user_data);
    if (!target) return;
    const size_t folder_length = text_length(folder);
    const size_t name_length = text_length(display_name);
    char* path = static_cast<char*>(heap_alloc(folder_length + name_length + 1));
    if (!path) return;
    mem_move(path, folder, folder_length);
    mem_move(path + folder_length, display_name, name_length + 1);
    log_list_add(target->owner, MSG_UNUSABLE_NAME, path);
    heap_free(path);
}

// Shows the folder browser; the chosen folder (cp932, heap text), or null when the user
// cancelled or something failed (after its message).
char* choose_folder(HWND window) {
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator)) || !allocator) {
        show_message(window, MSG_NO_ALLOCATOR);
        return nullptr;
    }
    auto* buffer = static_cast<wchar_t*>(heap_alloc(FOLDER_BUFFER_CHARS * sizeof(wchar_t)));
    const WideText title(DIALOG_FOLDER_TITLE);
    char* folder = nullptr;
    if (!buffer || !title.get()) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    } else {
        buffer[0] = L'\0';
        BROWSEINFOW browse{};
        browse.hwndOwner = window;
        browse.pidlRoot = nullptr;
        browse.pszDisplayName = buffer;
        browse.lpszTitle = title.get();
        browse.ulFlags = BIF_RETURNONLYFSDIRS;
        browse.lpfn = nullptr;
        LPITEMIDLIST item = SHBrowseForFolderW(&browse);
        if (item) {
            if (SHGetPathFromIDListEx(item, buffer, FOLDER_BUFFER_CHARS, GPFIDL_DEFAULT))
                folder = plat_cp932_from_wide(buffer);
            if (!folder) show_message(window, MSG_FOLDER_PATH);
            allocator->Free(item);
        }
    }
    heap_free(buffer);
    allocator->Release();
    return folder;
}

void command_batch_convert(HWND window) {
    if (job_running(events_of(window))) return;
    enable_control(window, IDC_INCLUDE_SUBFOLDERS, false);
    char* folder = choose_folder(window);
    if (folder) {
        batch_convert_folder(window, folder);
    } else {
        set_control_text(window, IDC_STATUS, DIALOG_IDLE_TEXT);
        enable_control(window, IDC_INCLUDE_SUBFOLDERS, true);
    }
    heap_free(folder);
}

// ---- the other commands ----

void command_pause(HWND window) {
    DialogEvents* events = events_of(window);
    if (IsDlgButtonChecked(window, IDC_PAUSE) == BST_CHECKED) {
        CheckDlgButton(window, IDC_PAUSE, BST_UNCHECKED);
        if (events) plat_event_set(events->resume_event);
    } else {
        CheckDlgButton(window, IDC_PAUSE, BST_CHECKED);
        if (events) plat_event_reset(events->resume_event);
    }
}

void command_abort(HWND window) {
    DialogEvents* events = events_of(window);
    if (job_running(events)) plat_event_set(events->abort_event);
}

void command_save_log(HWND window) {
    if (job_running(events_of(window))) return;
    char* path = log_file_path();
    if (path)
        save_log_to_file(window, path);
    else
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    heap_free(path);
}

void command_clear_log(HWND window) {
    if (job_running(events_of(window))) return;
    SendDlgItemMessageW(window, IDC_LOG, LB_RESETCONTENT, 0, 0);
}

// The dialog's thread never waits for the worker: while a job runs, closing asks for the
// abort, lifts a pause and asks to close again, until on_finished has reset running_event.
// The abort goes first, so a paused worker sees it as soon as it resumes and converts
// nothing more.
void close_dialog(HWND window) {
    DialogEvents* events = events_of(window);
    if (job_running(events)) {
        post_command(window, IDC_ABORT);
        if (!plat_event_wait(events->resume_event, 0)) post_command(window, IDC_PAUSE);
        plat_sleep(10);
        post_close(window);
        return;
    }
    if (events) destroy_events(events);
    DestroyWindow(window);
}

void on_destroy(HWND window) {
    DialogEvents* events = events_of(window);
    SetWindowLongPtrW(window, DWLP_USER, 0);
    if (events) {
        // Only a running job could still use the events; then they are left to it.
        if (!job_running(events)) {
            destroy_events(events);
            heap_free(events);
        }
    }
    PostQuitMessage(0);
}

bool on_command(HWND window, int id) {
    switch (id) {
        case IDC_CONVERT: command_convert(window); return true;
        case IDC_BATCH_CONVERT: command_batch_convert(window); return true;
        case IDC_ABORT: command_abort(window); return true;
        case IDC_PAUSE: command_pause(window); return true;
        case IDC_SAVE_LOG: command_save_log(window); return true;
        case IDC_CLEAR_LOG: command_clear_log(window); return true;
        default: return false;
    }
}

}  // namespace

void show_message(HWND owner, const char* text) {
    ErrorBoxTarget target{owner, DIALOG_ERROR_CAPTION};
    show_error_box(&target, text);
}

void set_control_text(HWND window, int id, const char* text) {
    const WideText wide(text);
    if (!wide.get()) return;
    if (id == 0)
        SetWindowTextW(window, wide.get());
    else
        SetDlgItemTextW(window, id, wide.get());
}

void show_error_box(void* target, const char* text) {
    const auto* box = static_cast<const ErrorBoxTarget*>(target);
    if (!box || !text) return;
    const WideText wide_text(text);
    const WideText caption(box->caption);
    MessageBoxW(box->owner, wide_text.get() ? wide_text.get() : L"", caption.get(), MB_OK);
}

void set_busy_controls(HWND window, bool busy) {
    for (int id : BUSY_CONTROLS) enable_control(window, id, !busy);
    enable_control(window, IDC_ABORT, busy);
}

bool main_dialog_busy(HWND window) { return job_running(events_of(window)); }

bool start_job_for_selection(HWND window, const char* selection) {
    DialogEvents* events = events_of(window);
    if (!events || job_running(events)) return false;
    ConversionJob* job = conversion_job_create();
    auto* context = static_cast<DialogContext*>(heap_alloc(sizeof(DialogContext)));
    bool started = false;
    if (!job || !context) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    } else {
        *context = DialogContext{window, DIALOG_IDLE_TEXT, events->abort_event,
                                 events->running_event, events->resume_event};
        dialog_register_slots(job->sink, context);
        job->workers = plat_cpu_count();
        if (!file_list_set(&job->inputs, selection))
            show_message(window, MSG_FILE_LIST);
        else
            started = start_job(window, events, job);
    }
    if (!started) {
        if (job) conversion_job_free(job);
        free_context(context);
        set_control_text(window, IDC_STATUS, DIALOG_IDLE_TEXT);
    }
    return started;
}

bool batch_convert_folder(HWND window, const char* folder) {
    if (job_running(events_of(window))) return false;
    enable_control(window, IDC_INCLUDE_SUBFOLDERS, false);
    ErrorBoxTarget target{window, DIALOG_ERROR_CAPTION};
    const i32 depth = IsDlgButtonChecked(window, IDC_INCLUDE_SUBFOLDERS) == BST_CHECKED ? -1 : 0;
    char* listing = nullptr;
    bool started = false;
    if (list_directory(show_error_box, folder, &listing, "*", depth, &target, report_unusable_name))
        started = start_job_for_selection(window, listing);
    heap_free(listing);
    if (!started) {
        set_control_text(window, IDC_STATUS, DIALOG_IDLE_TEXT);
        enable_control(window, IDC_INCLUDE_SUBFOLDERS, true);
    }
    return started;
}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            start_up(window);
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wparam) != BN_CLICKED) return FALSE;
            return on_command(window, LOWORD(wparam)) ? TRUE : FALSE;
        case WM_CLOSE:
            close_dialog(window);
            return TRUE;
        case WM_DESTROY:
            on_destroy(window);
            return TRUE;
        default:
            return FALSE;
    }
}
