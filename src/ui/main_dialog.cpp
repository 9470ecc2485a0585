#include "ui/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <initializer_list>

#include "core/conversion_worker.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/directory_listing.h"
#include "platform/win32/wide_text.h"
#include "ui/dialog_pack.h"
#include "ui/dialog_sink.h"
#include "ui/job_queue.h"
#include "ui/resource.h"
#include "ui/settings.h"
#include "ui/text_builder.h"
#include "ui/ui_text.h"

namespace {

// The caption: the tool's name (the game's title in it stays as it is) and the version.
constexpr const char* CAPTION_TEXT = "「ルヴェネッタ」変換ツール ver ";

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
constexpr const char* MSG_PACK_THREAD = "パック処理スレッドの作成に失敗しました";
// A batch over a folder without files, and over one whose files are all in subfolders
// while the subfolder box is off.
constexpr const char* MSG_EMPTY_FOLDER = "このフォルダには変換するファイルがありません";
constexpr const char* MSG_FILES_IN_SUBFOLDERS =
    "このフォルダの直下にはファイルがありません。「下位フォルダを含む」にすると下位フォルダのファイルも変換します";
constexpr const char* MSG_OPEN_OUTPUT = "出力先フォルダを開けませんでした";
constexpr const char* MSG_OUTPUT_FOLDER_FORM = "出力先フォルダの名前をシフトJISで表せません";
// The title above the folder browser's tree when it picks the output folder.
constexpr const char* OUTPUT_FOLDER_TITLE = "出力先フォルダの選択";
// The folder below the output folder that Pack writes the rebuilt files into.
constexpr const char* PACKED_FOLDER = "packed";

// What is wrong with a dropped path or one named on the command line, by origin.
struct PathMessages {
    const char* unusable;
    const char* missing;
};
constexpr PathMessages DROPPED_PATH_MESSAGES = {
    "名前をシフトJISで表せないため変換しません(ドラッグ＆ドロップ)",
    "ファイルもフォルダも見つかりません"};
constexpr PathMessages COMMAND_LINE_PATH_MESSAGES = {
    "名前をシフトJISで表せないため変換しません(コマンドライン)",
    "ファイルもフォルダも見つかりません"};

// The open-file dialog's filters: the game's files, then every file.
constexpr const char* FILTER_GAME_FILES = "ルヴェネッタ";
constexpr const char* FILTER_GAME_PATTERNS = "*.pac;*.pgd;*.bgm";
constexpr const char* FILTER_ALL_FILES = "All Files(*)";

// How often the status line shows the running job's times.
constexpr UINT STATUS_TIMER_ID = 1;
constexpr UINT STATUS_TIMER_MS = 500;

// Characters of the open-file dialog's name buffer; it may hold many names.
constexpr DWORD OPEN_BUFFER_CHARS = 32768;
// Characters of the folder browser's name and path buffer.
constexpr DWORD FOLDER_BUFFER_CHARS = 32769;

constexpr int BUSY_CONTROLS[] = {IDC_CONVERT,   IDC_BATCH_CONVERT, IDC_PACK,
                                 IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG, IDC_CLEAR_LOG,
                                 IDC_OUTPUT_FOLDER, IDC_CHOOSE_OUTPUT};

// The radio buttons in ImageFormatChoice order.
constexpr int IMAGE_FORMAT_BUTTONS[] = {IDC_ALL_BMP, IDC_ALL_PNG, IDC_PNG_FOR_ALPHA};

// The dialog's own state for the life of its window. Everything but the events is used by
// the dialog's thread alone.
struct DialogEvents {
    PlatEvent* abort_event;
    PlatEvent* running_event;
    PlatEvent* resume_event;
    DialogSettings settings;
    JobQueue queue;       // dropped or command-line jobs still to start
    bool job_active;      // from starting a job until its end has reached this thread
    bool starting_queue;  // run_queue is on the stack (it may show message boxes)
    DialogContext* job;   // the running job's context while job_active (freed by the worker)
    char* last_output;    // the folder the last job wrote to (heap text), or null
    u64 paused_at;        // tick the pause began (0: not paused)
};

DialogEvents* events_of(HWND window) {
    return reinterpret_cast<DialogEvents*>(GetWindowLongPtrW(window, DWLP_USER));
}

bool job_running(const DialogEvents* events) {
    return events && events->running_event && plat_event_wait(events->running_event, 0);
}

// As this thread sees it: a job has started and its end has not arrived yet, or one is
// about to start. (running_event is reset only after the end has arrived.)
bool dialog_converting(const DialogEvents* events) {
    return events &&
           (events->job_active || events->starting_queue || !job_queue_empty(&events->queue));
}

// A job runs, or one is about to start: the commands and drops are refused.
bool dialog_busy(const DialogEvents* events) {
    return job_running(events) || dialog_converting(events);
}

bool is_paused(HWND window) { return IsDlgButtonChecked(window, IDC_PAUSE) == BST_CHECKED; }

// The status line: paused, converting (with the job's times once it has some progress, also
// between the jobs of a queue) or idle.
void show_status(HWND window) {
    const DialogEvents* events = events_of(window);
    const char* text = DIALOG_IDLE_TEXT;
    if (is_paused(window)) {
        text = DIALOG_PAUSED_TEXT;
    } else if (dialog_converting(events)) {
        char busy[256];
        if (events->job && !events->job->packing &&
            dialog_job_status(busy, sizeof busy, events->job, GetTickCount64())) {
            set_control_text(window, IDC_STATUS, busy);
            return;
        }
        text = events->job && events->job->packing ? DIALOG_PACK_BUSY_TEXT : DIALOG_BUSY_TEXT;
    }
    set_control_text(window, IDC_STATUS, ui_tr(text));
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

// ---- settings ----

// The output folder field's text (cp932 heap text; "" when empty), or null when it has no
// cp932 form or memory runs out.
char* output_field_text(HWND window) {
    const HWND field = GetDlgItem(window, IDC_OUTPUT_FOLDER);
    const int length = GetWindowTextLengthW(field);
    HeapBlock<wchar_t> wide(static_cast<size_t>(length > 0 ? length : 0) + 1);
    if (!wide) return nullptr;
    wide[0] = L'\0';
    if (length > 0) GetWindowTextW(field, wide.get(), length + 1);
    return plat_cp932_from_wide(wide.get());
}

// What the settings file remembers, on top of the default start-up state (which is all
// there is on the first start, or when the file cannot be read).
void load_settings(HWND window, DialogSettings* settings) {
    HeapBlock<char> path;
    path.reset(settings_file_path());
    if (!path || !settings_load(settings, path.get())) return;
    if (settings->image_format != SETTING_UNSET)
        CheckRadioButton(window, IDC_ALL_BMP, IDC_PNG_FOR_ALPHA,
                         IMAGE_FORMAT_BUTTONS[settings->image_format]);
    if (settings->png_level != SETTING_UNSET)
        SendDlgItemMessageW(window, IDC_PNG_LEVEL, CB_SETCURSEL,
                            static_cast<WPARAM>(settings->png_level), 0);
    if (settings->include_subfolders != SETTING_UNSET)
        CheckDlgButton(window, IDC_INCLUDE_SUBFOLDERS,
                       settings->include_subfolders ? BST_CHECKED : BST_UNCHECKED);
    if (settings->output_folder) set_control_text(window, IDC_OUTPUT_FOLDER, settings->output_folder);
}

// The options as the controls show them now, and the pickers' folders. A folder that cannot
// be written leaves the dialog as it is, without a message.
void save_settings(HWND window, DialogSettings* settings) {
    settings->image_format = dialog_image_format_of(window);
    settings->png_level = dialog_png_level_of(window);
    settings->include_subfolders =
        IsDlgButtonChecked(window, IDC_INCLUDE_SUBFOLDERS) == BST_CHECKED ? 1 : 0;
    // A folder without a cp932 form cannot be used either: the last usable one is kept.
    HeapBlock<char> output(output_field_text(window));
    if (output) settings_set_folder(&settings->output_folder, output.get());
    HeapBlock<char> path;
    path.reset(settings_file_path());
    if (path) settings_save(settings, path.get());
}

// The open-file dialog's folder for next time: the first text of a selection of several
// files, or the folder of a single chosen file.
void remember_open_folder(DialogEvents* events, const char* selection) {
    const size_t first = text_length(selection);
    if (!events || first == 0) return;
    if (selection[first + 1] != '\0') {
        settings_set_folder(&events->settings.open_folder, selection);
        return;
    }
    const i32 slash = sjis_find_last(selection, '\\');
    if (slash < 0) return;
    // A drive's root keeps its separator.
    const size_t length = slash == 2 ? 3 : static_cast<size_t>(slash);
    HeapBlock<char> folder;
    folder.reset(text_duplicate_prefix(selection, length));
    if (folder) settings_set_folder(&events->settings.open_folder, folder.get());
}

// Whether the output folder field's text has a cp932 form (asked without allocating).
bool output_field_has_cp932_form(HWND window) {
    wchar_t text[MAX_PATH * 4];
    if (GetDlgItemTextW(window, IDC_OUTPUT_FOLDER, text, static_cast<int>(sizeof text / sizeof *text)) <= 0)
        return true;
    BOOL lossy = FALSE;
    return WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy) > 0 &&
           !lossy;
}

// ---- start-up ----

void start_up(HWND window) {
    // Decided once, on this thread, before any job's thread asks.
    ui_language();
    ui_translate_window(window);
    TextBuilder caption;
    caption.append(ui_tr(CAPTION_TEXT));
    caption.append(RVCONV_VERSION);
    set_control_text(window, 0, caption.get());
    set_control_text(window, IDC_STATUS, ui_tr(DIALOG_IDLE_TEXT));
    CheckRadioButton(window, IDC_ALL_BMP, IDC_PNG_FOR_ALPHA, IDC_ALL_BMP);
    for (int id : {IDC_ENTRY_PROGRESS, IDC_FILE_PROGRESS})
        SendDlgItemMessageW(window, id, PBM_SETRANGE32, 0, 100);
    enable_control(window, IDC_ABORT, false);
    enable_control(window, IDC_PAUSE, false);
    enable_control(window, IDC_OPEN_OUTPUT, false);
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
        settings_init(&events->settings);
        job_queue_init(&events->queue);
        events->job_active = false;
        events->starting_queue = false;
        events->job = nullptr;
        events->last_output = nullptr;
        events->paused_at = 0;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(events));
    }
    if (!events || !events->abort_event || !events->running_event || !events->resume_event) {
        show_message(window, MSG_EVENTS);
        post_close(window);
        return;
    }
    load_settings(window, &events->settings);
}

// Pause off: the job goes on; the paused time does not count as the job's.
void release_pause(HWND window, DialogEvents* events) {
    CheckDlgButton(window, IDC_PAUSE, BST_UNCHECKED);
    set_control_text(window, IDC_PAUSE, ui_tr(DIALOG_PAUSE_TEXT));
    if (!events) return;
    plat_event_set(events->resume_event);
    if (events->paused_at != 0 && events->job)
        events->job->paused_ms += GetTickCount64() - events->paused_at;
    events->paused_at = 0;
}

// ---- starting a job ----

// The progress controls as before any job: nothing of the previous job's paths or counts.
void clear_progress(HWND window) {
    set_control_text(window, IDC_SOURCE, "");
    set_control_text(window, IDC_DESTINATION, "");
    set_control_text(window, IDC_FILES_WRITTEN, "0");
    set_control_text(window, IDC_FILE_COUNT, "0/0");
    for (int id : {IDC_ENTRY_PROGRESS, IDC_FILE_PROGRESS})
        SendDlgItemMessageW(window, id, PBM_SETPOS, 0, 0);
}

// The folder the job writes to, as the output folder field names it: null (beside the
// program) when the field is empty. False when the field's text has no cp932 form or memory
// runs out (after its message).
bool take_output_folder(HWND window, ConversionJob* job) {
    HeapBlock<char> folder(output_field_text(window));
    if (!folder) {
        show_message(window, output_field_has_cp932_form(window) ? DIALOG_NO_MEMORY_TEXT
                                                                 : MSG_OUTPUT_FOLDER_FORM);
        return false;
    }
    if (folder[0] != '\0') job->base_folder = folder.release();
    return true;
}

// Where a job writes: base_folder (the output folder field's text), or when it is null or
// empty the program's folder (ending with '\'). Heap text or null.
char* output_folder_text(const char* base_folder) {
    if (base_folder && base_folder[0] != '\0') return text_duplicate(base_folder);
    HeapBlock<char> program(plat_executable_path());
    if (!program) return nullptr;
    const i32 slash = sjis_find_last(program.get(), '\\');
    return slash < 0 ? nullptr : text_duplicate_prefix(program.get(), static_cast<size_t>(slash) + 1);
}

// Puts the dialog into the state of a running job for context and lets start() hand the job
// to its thread. output: the folder the job writes to, for the button that opens it (heap
// text, taken over; null keeps the last one). False, with the dialog idle again and
// failure_message shown, when start() failed (the job is then still the caller's).
template <typename Start>
bool start_job(HWND window, DialogEvents* events, DialogContext* context, char* output,
               const char* failure_message, Start start) {
    // A pause pressed between two jobs of a queue does not hold the next one.
    if (is_paused(window)) release_pause(window, events);
    set_busy_controls(window, true);
    clear_progress(window);
    plat_event_set(events->running_event);
    plat_event_reset(events->abort_event);
    events->job_active = true;
    events->job = context;
    context->started = GetTickCount64();
    // Without memory for it the button keeps the last folder.
    if (output) {
        heap_free(events->last_output);
        events->last_output = output;
    }
    SetTimer(window, STATUS_TIMER_ID, STATUS_TIMER_MS, nullptr);
    show_status(window);
    // From here on the job belongs to its thread.
    if (start()) return true;
    KillTimer(window, STATUS_TIMER_ID);
    plat_event_reset(events->running_event);
    events->job_active = false;
    events->job = nullptr;
    set_busy_controls(window, false);
    show_message(window, failure_message);
    return false;
}

void free_context(DialogContext* context) {
    if (!context) return;
    heap_free(context->job_name);
    mem_fill(context, 0, sizeof *context);
    heap_free(context);
}

// ---- Convert ----

// The open-file dialog's buffer (a folder and names, or one full path, each ended by NUL, then
// an empty text) as a cp932 selection buffer. Null when a name has no cp932 form or memory
// runs out.
char* selection_from_wide(const wchar_t* buffer) {
    size_t total = 1;
    size_t capacity = 0;
    char* selection = nullptr;
    if (!heap_grow(&selection, &capacity, total, total)) return nullptr;
    for (const wchar_t* text = buffer; *text; text += wcslen(text) + 1) {
        char* name = plat_cp932_from_wide(text);
        const size_t length = text_length(name);
        const u64 needed = u64{total} + length + 1;
        if (!name || !heap_grow(&selection, &capacity, needed, needed)) {
            heap_free(name);
            heap_free(selection);
            return nullptr;
        }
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
    size_t capacity = 0;
    wchar_t* list = nullptr;
    if (!heap_grow(&list, &capacity, total, total)) return nullptr;
    for (const char* text = texts; *text; text += text_length(text) + 1) {
        wchar_t* wide = plat_wide_from_cp932(text);
        const size_t length = wide ? wcslen(wide) : 0;
        const u64 needed = u64{total} + length + 1;
        if (!wide || !heap_grow(&list, &capacity, needed, needed)) {
            heap_free(wide);
            heap_free(list);
            return nullptr;
        }
        mem_move(list + total - 1, wide, (length + 1) * sizeof(wchar_t));
        total += length + 1;
        heap_free(wide);
    }
    list[total - 1] = L'\0';
    return list;
}

// Shows the open-file dialog with the title (a text of the dialog), for several files or for
// one; the chosen files as a selection buffer (one file: its full path and an empty text),
// or null when the user cancelled or something failed (after its message).
char* choose_files(HWND window, const char* title_text, bool several) {
    // The dialog may change the current folder; it is put back afterwards.
    char* folder = plat_current_directory();
    auto* buffer = static_cast<wchar_t*>(heap_alloc(OPEN_BUFFER_CHARS * sizeof(wchar_t)));
    TextBuilder filters;
    for (const char* text : {ui_tr(FILTER_GAME_FILES), FILTER_GAME_PATTERNS, FILTER_ALL_FILES, "*"}) {
        filters.append(text);
        filters.append_nul();
    }
    filters.append_nul();
    wchar_t* filter = filters.get() ? wide_text_list(filters.get()) : nullptr;
    const WideText title(ui_tr(title_text));
    DialogEvents* events = events_of(window);
    // The folder of the last choice; the first start (or a folder without a wide form)
    // starts where the system chooses.
    const WideText initial(events ? events->settings.open_folder : nullptr);
    char* selection = nullptr;
    if (!folder || !buffer || !filter || !title.get()) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    } else {
        // A single choice ends with one NUL: the rest of the buffer ends the list.
        mem_fill(buffer, 0, OPEN_BUFFER_CHARS * sizeof(wchar_t));
        OPENFILENAMEW open{};
        // The layout without the trailing reserved members, at this target's own size.
        open.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
        open.hwndOwner = window;
        open.hInstance = GetModuleHandleW(nullptr);
        open.lpstrFilter = filter;
        open.nFilterIndex = 0;
        open.lpstrFile = buffer;
        open.nMaxFile = OPEN_BUFFER_CHARS - 1;
        open.lpstrInitialDir = initial.get() ? initial.get() : L"";
        open.lpstrTitle = title.get();
        open.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                     (several ? OFN_ALLOWMULTISELECT : 0);
        const BOOL confirmed = GetOpenFileNameW(&open);
        plat_set_current_directory(folder);
        if (confirmed) {
            selection = selection_from_wide(buffer);
            if (!selection) show_message(window, MSG_FILE_NAME_FORM);
            remember_open_folder(events, selection);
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
    if (dialog_busy(events_of(window))) return;
    char* selection = choose_files(window, DIALOG_OPEN_TITLE, true);
    if (selection)
        start_job_for_selection(window, selection);
    else
        show_status(window);
    heap_free(selection);
}

// ---- Batch convert ----

// A batch's listing: its failures are shown in a message box, except that the folder holds
// no file, which becomes a log line naming the folder.
struct BatchListing {
    ErrorBoxTarget target;
    bool no_files;
};

void batch_listing_error(void* user_data, MessageId message) {
    auto* batch = static_cast<BatchListing*>(user_data);
    if (!batch || message == MessageId::none) return;
    if (message == MessageId::listing_no_file) {
        batch->no_files = true;
        return;
    }
    HeapBlock<char> text(ui_message_text(message_make(message)));
    if (text) show_error_box(&batch->target, text.get());
}

// The log line of a batch over a folder without files: when only its subfolders hold files
// and they were not included, it says that the subfolder box would include them.
void report_empty_folder(HWND window, const char* folder, bool subfolders_included) {
    bool files_below = false;
    if (!subfolders_included) {
        char* below = nullptr;
        files_below = list_directory(ignore_error, folder, &below, "*", -1, nullptr, nullptr) != 0;
        heap_free(below);
    }
    log_list_add(window, files_below ? MSG_FILES_IN_SUBFOLDERS : MSG_EMPTY_FOLDER, folder);
}

// Entries whose names have no cp932 form are left out of the listing; say which.
void report_unusable_name(void* user_data, const char* folder, const char* display_name,
                          const char*) {
    const auto* batch = static_cast<const BatchListing*>(user_data);
    if (!batch) return;
    const ErrorBoxTarget* target = &batch->target;
    const size_t folder_length = text_length(folder);
    const size_t name_length = text_length(display_name);
    char* path = static_cast<char*>(heap_alloc(folder_length + name_length + 1));
    if (!path) return;
    mem_move(path, folder, folder_length);
    mem_move(path + folder_length, display_name, name_length + 1);
    log_list_add(target->owner, MSG_UNUSABLE_NAME, path);
    heap_free(path);
}

// Where the folder browser opens: the last chosen folder.
struct BrowseStart {
    const wchar_t* folder;
    int tries_left;
};

constexpr UINT BROWSE_RETRY_MS = 100;
constexpr int BROWSE_RETRIES = 100;

bool browser_has_selection(HWND browser) {
    const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    return tree && SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != 0;
}

// The timer's id is its BrowseStart, which outlives the browser and so the timer.
void CALLBACK retry_browse_selection(HWND browser, UINT, UINT_PTR id, DWORD) {
    auto* start = reinterpret_cast<BrowseStart*>(id);
    if (browser_has_selection(browser) || --start->tries_left < 0) {
        KillTimer(browser, id);
        return;
    }
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder));
}

int CALLBACK browse_callback(HWND browser, UINT message, LPARAM, LPARAM data) {
    auto* start = reinterpret_cast<BrowseStart*>(data);
    if (message != BFFM_INITIALIZED || !start) return 0;
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder));
    // A browser may take the selection only once it runs (Wine's, at times): it is sent again
    // for up to ten seconds, until something is selected (the folder, or what the user
    // clicked).
    if (!browser_has_selection(browser))
        SetTimer(browser, reinterpret_cast<UINT_PTR>(start), BROWSE_RETRY_MS, retry_browse_selection);
    return 0;
}

// Shows the folder browser with the title (a text of the dialog), opening at *remembered
// when set, which then becomes the choice; the chosen folder (cp932, heap text), or null
// when the user cancelled or something failed (after its message).
char* choose_folder(HWND window, const char* title_text, char** remembered) {
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator)) || !allocator) {
        show_message(window, MSG_NO_ALLOCATOR);
        return nullptr;
    }
    auto* buffer = static_cast<wchar_t*>(heap_alloc(FOLDER_BUFFER_CHARS * sizeof(wchar_t)));
    const WideText title(ui_tr(title_text));
    const WideText initial(remembered ? *remembered : nullptr);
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
        // No callback on the first start: the browser opens as it always did.
        BrowseStart start{initial.get(), BROWSE_RETRIES};
        browse.lpfn = initial.get() ? browse_callback : nullptr;
        browse.lParam = reinterpret_cast<LPARAM>(&start);
        LPITEMIDLIST item = SHBrowseForFolderW(&browse);
        if (item) {
            if (SHGetPathFromIDListEx(item, buffer, FOLDER_BUFFER_CHARS, GPFIDL_DEFAULT))
                folder = plat_cp932_from_wide(buffer);
            if (!folder) show_message(window, MSG_FOLDER_PATH);
            if (folder && remembered) settings_set_folder(remembered, folder);
            allocator->Free(item);
        }
    }
    heap_free(buffer);
    allocator->Release();
    return folder;
}

void command_batch_convert(HWND window) {
    if (dialog_busy(events_of(window))) return;
    enable_control(window, IDC_INCLUDE_SUBFOLDERS, false);
    DialogEvents* events = events_of(window);
    char* folder = choose_folder(window, DIALOG_FOLDER_TITLE, events ? &events->settings.batch_folder : nullptr);
    if (folder) {
        batch_convert_folder(window, folder);
    } else {
        show_status(window);
        enable_control(window, IDC_INCLUDE_SUBFOLDERS, true);
    }
    heap_free(folder);
}

// ---- Pack ----

bool is_absolute(const char* path) {
    return path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

// The folder "packed" below the output folder (the field's text; empty: the program's
// folder), as a full path without a final separator. Heap text or null.
char* packed_folder_of(const char* field) {
    HeapBlock<char> output(output_folder_text(field));
    if (!output) return nullptr;
    TextBuilder packed;
    // A relative field is taken from the program's folder, as the file layer takes it.
    if (!is_absolute(output.get())) {
        HeapBlock<char> program(output_folder_text(nullptr));
        if (!program) return nullptr;
        packed.append(program.get());
    }
    packed.append(output.get());
    const i32 slash = sjis_find_last(packed.get() ? packed.get() : "", '\\');
    if (slash < 0 || static_cast<size_t>(slash) + 1 != packed.size()) packed.append("\\");
    packed.append(PACKED_FOLDER);
    return packed.release();
}

void command_pack(HWND window) {
    DialogEvents* events = events_of(window);
    if (!events || dialog_busy(events)) return;
    HeapBlock<char> original(choose_files(window, DIALOG_PACK_OPEN_TITLE, false));
    if (!original) {
        show_status(window);
        return;
    }
    // The browser opens at the folder converting the original wrote, when it is there.
    HeapBlock<char> field(output_field_text(window));
    HeapBlock<char> output(field ? output_folder_text(field.get()) : nullptr);
    char* start = output ? dialog_pack_converted_folder(output.get(), original.get()) : nullptr;
    const u32 attributes = start ? plat_path_attributes(start) : PLAT_ATTR_MISSING;
    if (start && (attributes == PLAT_ATTR_MISSING || !(attributes & PLAT_ATTR_DIRECTORY))) {
        heap_free(start);
        start = nullptr;
    }
    HeapBlock<char> folder(choose_folder(window, DIALOG_PACK_FOLDER_TITLE, start ? &start : nullptr));
    heap_free(start);
    if (folder)
        start_pack_job(window, original.get(), folder.get());
    else
        show_status(window);
}

// ---- dropped and command-line paths ----

// A wide text for a message when it has no cp932 form: each character that has none as
// %XX per byte of its UTF-8 form, like the listing's names. Heap text or null.
char* display_from_wide(const wchar_t* text) {
    TextBuilder display;
    for (const wchar_t* at = text; *at;) {
        const bool pair = at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF;
        const wchar_t one[3] = {at[0], pair ? at[1] : L'\0', L'\0'};
        HeapBlock<char> cp932;
        cp932.reset(plat_cp932_from_wide(one));
        if (cp932) {
            display.append(cp932.get());
        } else {
            const u32 code = pair ? 0x10000 + ((static_cast<u32>(at[0]) - 0xD800) << 10) +
                                        (static_cast<u32>(at[1]) - 0xDC00)
                                  : static_cast<u32>(at[0]);
            u8 bytes[4];
            int count = 0;
            if (code < 0x80) {
                bytes[count++] = static_cast<u8>(code);
            } else if (code < 0x800) {
                bytes[count++] = static_cast<u8>(0xC0 | (code >> 6));
            } else if (code < 0x10000) {
                bytes[count++] = static_cast<u8>(0xE0 | (code >> 12));
                bytes[count++] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
            } else {
                bytes[count++] = static_cast<u8>(0xF0 | (code >> 18));
                bytes[count++] = static_cast<u8>(0x80 | ((code >> 12) & 0x3F));
                bytes[count++] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
            }
            if (code >= 0x80) bytes[count++] = static_cast<u8>(0x80 | (code & 0x3F));
            for (int i = 0; i < count; ++i) {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", bytes[i]);
                display.append(escaped);
            }
        }
        at += pair ? 2 : 1;
    }
    return display.release();
}

// The path as the job needs it: cp932 and full. Null (after its log line) when it has no
// cp932 form; null without a line when memory runs out.
char* full_path_of(HWND window, const wchar_t* wide_path, const PathMessages& messages) {
    char* path = plat_cp932_from_wide(wide_path);
    if (!path) {
        HeapBlock<char> display;
        display.reset(display_from_wide(wide_path));
        log_list_add(window, messages.unusable, display.get());
        return nullptr;
    }
    if (is_absolute(path)) return path;
    HeapBlock<char> relative;
    relative.reset(path);
    HeapBlock<char> folder;
    folder.reset(plat_current_directory());
    if (!folder) return nullptr;
    // The current folder ends with '\' only when it is a drive's root.
    const i32 slash = sjis_find_last(folder.get(), '\\');
    const bool separated = slash >= 0 && static_cast<size_t>(slash) + 1 == text_length(folder.get());
    TextBuilder full;
    full.append(folder.get());
    if (!separated) full.append("\\");
    full.append(relative.get());
    return full.release();
}

// A usable dropped path: full, cp932, there; partner is the index of the path it is packed
// with (a folder and its original), or -1.
struct DroppedPath {
    char* path;
    bool is_folder;
    int partner;
};

// A folder dropped together with its original packs it: the file whose conversion the
// folder holds by its name (sys_pac with sys.pac), each file with the first such folder;
// else, when the drop is one folder and one file of the game's (PAC, PGD or BGM), those two.
void pair_folders_with_originals(DroppedPath* dropped, int count) {
    bool paired = false;
    for (int i = 0; i < count; ++i) {
        if (!dropped[i].is_folder) continue;
        for (int j = 0; j < count && dropped[i].partner < 0; ++j) {
            if (dropped[j].is_folder || dropped[j].partner >= 0 ||
                !dialog_pack_folder_named_for(dropped[i].path, dropped[j].path))
                continue;
            dropped[i].partner = j;
            dropped[j].partner = i;
            paired = true;
        }
    }
    if (paired || count != 2 || dropped[0].is_folder == dropped[1].is_folder) return;
    const int file = dropped[0].is_folder ? 1 : 0;
    if (!dialog_pack_is_game_file(dropped[file].path)) return;
    dropped[0].partner = 1;
    dropped[1].partner = 0;
}

// Adds the paths to the queue in their order: a folder as a batch job, anything else as a
// file, a folder and its original as one pack job (where the first of the two was).
void queue_paths(HWND window, DialogEvents* events, DroppedPath* dropped, int count) {
    for (int i = 0; i < count; ++i) {
        const DroppedPath& at = dropped[i];
        const int partner = at.partner;
        if (partner >= 0 && partner < i) continue;
        bool queued = false;
        if (partner >= 0)
            queued = at.is_folder ? job_queue_add_pack(&events->queue, dropped[partner].path, at.path)
                                  : job_queue_add_pack(&events->queue, at.path, dropped[partner].path);
        else if (at.is_folder)
            queued = job_queue_add_folder(&events->queue, at.path);
        else
            queued = job_queue_add_file(&events->queue, at.path);
        if (!queued) log_list_add(window, DIALOG_NO_MEMORY_TEXT, at.path);
    }
}

// Starts the first waiting job that starts (one that does not has shown why); back to idle
// when none is left. Never re-entered: a message box of a job that did not start may
// dispatch this thread's messages.
void run_queue(HWND window) {
    DialogEvents* events = events_of(window);
    if (!events || events->starting_queue || events->job_active || job_running(events) ||
        job_queue_empty(&events->queue))
        return;
    events->starting_queue = true;
    set_busy_controls(window, true);
    bool started = false;
    while (!started) {
        PendingJob* job = job_queue_take(&events->queue);
        if (!job) break;
        switch (job->kind) {
            case PendingKind::files: started = start_job_for_selection(window, job->text); break;
            case PendingKind::folder: started = batch_convert_folder(window, job->text); break;
            case PendingKind::pack: started = start_pack_job(window, job->text, pending_pack_folder(job)); break;
        }
        pending_job_free(job);
    }
    events->starting_queue = false;
    if (!started) set_busy_controls(window, false);
    show_status(window);
}

void on_drop(HWND window, HDROP drop) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    HeapBlock<wchar_t*> paths(count > 0 ? count : 1);
    UINT taken = 0;
    for (UINT i = 0; paths && i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        auto* path = static_cast<wchar_t*>(heap_alloc((length + 1) * sizeof(wchar_t)));
        if (path && DragQueryFileW(drop, i, path, length + 1) > 0)
            paths[taken++] = path;
        else
            heap_free(path);
    }
    DragFinish(drop);
    if (paths) main_dialog_open_paths(window, paths.get(), static_cast<int>(taken), PathOrigin::dropped);
    for (UINT i = 0; i < taken; ++i) heap_free(paths[i]);
}

// ---- the other commands ----

// Pause toggles only while a job runs (or the jobs of a queue start): a job never starts
// paused.
void command_pause(HWND window) {
    DialogEvents* events = events_of(window);
    if (is_paused(window)) {
        release_pause(window, events);
    } else if (events && dialog_converting(events)) {
        CheckDlgButton(window, IDC_PAUSE, BST_CHECKED);
        set_control_text(window, IDC_PAUSE, ui_tr(DIALOG_RESUME_TEXT));
        plat_event_reset(events->resume_event);
        events->paused_at = GetTickCount64();
    }
    show_status(window);
}

void command_choose_output(HWND window) {
    DialogEvents* events = events_of(window);
    if (!events || dialog_busy(events)) return;
    // The browser opens at the folder the field names, else at the last one chosen.
    HeapBlock<char> field(output_field_text(window));
    if (field && field[0] != '\0') settings_set_folder(&events->settings.output_folder, field.get());
    HeapBlock<char> folder(choose_folder(window, OUTPUT_FOLDER_TITLE, &events->settings.output_folder));
    if (folder) set_control_text(window, IDC_OUTPUT_FOLDER, folder.get());
}

// Opens the folder the last job wrote to in Explorer.
void command_open_output(HWND window) {
    const DialogEvents* events = events_of(window);
    if (!events || !events->last_output) return;
    const WideText folder(events->last_output);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window, L"open", folder.get(), nullptr, nullptr, SW_SHOWNORMAL));
    if (!folder.get() || result <= 32) show_message(window, MSG_OPEN_OUTPUT);
}

// Aborts the running job and drops the jobs waiting behind it.
void command_abort(HWND window) {
    DialogEvents* events = events_of(window);
    if (!events) return;
    job_queue_clear(&events->queue);
    if (job_running(events)) {
        plat_event_set(events->abort_event);
    } else if (!events->job_active && !events->starting_queue) {
        // Between two waiting jobs: nothing runs, so the dialog is idle at once.
        set_busy_controls(window, false);
        show_status(window);
    }
}

// The end of a job has reached the dialog's thread (sent by on_finished).
void on_job_ended(HWND window, const DialogJobEnd* end) {
    DialogEvents* events = events_of(window);
    KillTimer(window, STATUS_TIMER_ID);
    if (end) log_list_add_line(window, end->summary);
    // The next job starts unpaused.
    if (is_paused(window)) release_pause(window, events);
    if (events) {
        events->job_active = false;
        events->job = nullptr;
        if (events->last_output) enable_control(window, IDC_OPEN_OUTPUT, true);
        // An aborted job takes the waiting ones with it.
        if (end && end->aborted) job_queue_clear(&events->queue);
    }
    if (!events || job_queue_empty(&events->queue)) set_busy_controls(window, false);
    show_status(window);
}

void command_save_log(HWND window) {
    if (dialog_busy(events_of(window))) return;
    char* path = log_file_path();
    if (path)
        save_log_to_file(window, path);
    else
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    heap_free(path);
}

void command_clear_log(HWND window) {
    if (dialog_busy(events_of(window))) return;
    SendDlgItemMessageW(window, IDC_LOG, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(window, IDC_LOG, LB_SETHORIZONTALEXTENT, 0, 0);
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
    if (events && events->starting_queue) {
        // A waiting job is being started (its message box is up): no more of them, and the
        // window goes once that call has returned.
        job_queue_clear(&events->queue);
        plat_sleep(10);
        post_close(window);
        return;
    }
    if (events) {
        save_settings(window, &events->settings);
        destroy_events(events);
    }
    DestroyWindow(window);
}

void on_destroy(HWND window) {
    DialogEvents* events = events_of(window);
    SetWindowLongPtrW(window, DWLP_USER, 0);
    if (events) {
        settings_clear(&events->settings);
        job_queue_clear(&events->queue);
        heap_free(events->last_output);
        events->last_output = nullptr;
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
        case IDC_PACK: command_pack(window); return true;
        case IDC_ABORT: command_abort(window); return true;
        case IDC_PAUSE: command_pause(window); return true;
        case IDC_SAVE_LOG: command_save_log(window); return true;
        case IDC_CLEAR_LOG: command_clear_log(window); return true;
        case IDC_CHOOSE_OUTPUT: command_choose_output(window); return true;
        case IDC_OPEN_OUTPUT: command_open_output(window); return true;
        default: return false;
    }
}

// The job's name for its summary line: the one file chosen, or the folder of several.
char* job_name_of(const char* selection) {
    const size_t first = text_length(selection);
    if (first == 0) return nullptr;
    const char* second = selection + first + 1;
    if (*second == '\0') return text_duplicate(selection);
    if (second[text_length(second) + 1] != '\0') return text_duplicate(selection);
    // One name after the folder: the file's full path.
    TextBuilder path;
    path.append(selection);
    if (selection[first - 1] != '\\') path.append("\\");
    path.append(second);
    return path.release();
}

// Builds a job for the selection buffer, named by name (or, when null, by the selection),
// and starts it.
bool start_named_job(HWND window, const char* selection, const char* name) {
    DialogEvents* events = events_of(window);
    if (!events || job_running(events) || events->job_active) return false;
    ConversionJob* job = conversion_job_create();
    auto* context = static_cast<DialogContext*>(heap_alloc(sizeof(DialogContext)));
    if (context)
        *context = DialogContext{window,           DIALOG_IDLE_TEXT,     events->abort_event,
                                 events->running_event, events->resume_event, job ? job->sink : nullptr,
                                 0};
    bool started = false;
    if (!job || !context) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
    } else {
        context->job_name = name ? text_duplicate(name) : job_name_of(selection);
        // A folder is named without its final separator (a drive's root keeps it).
        const size_t length = text_length(context->job_name);
        if (length > 3 && context->job_name[length - 1] == '\\' &&
            sjis_find_last(context->job_name, '\\') == static_cast<i32>(length - 1))
            context->job_name[length - 1] = '\0';
        dialog_register_slots(job->sink, context);
        job->workers = plat_cpu_count();
        // SOURCE_DATE_EPOCH fixes the moment PNG files carry; a malformed value is passed
        // over (the moment of writing), as the dialog has no place to complain before a job.
        conversion_moment_from_environment(&job->moment, &job->moment_seconds);
        if (!file_list_set(&job->inputs, selection))
            show_message(window, MSG_FILE_LIST);
        else if (take_output_folder(window, job))
            started = start_job(window, events, context, output_folder_text(job->base_folder), MSG_THREAD,
                                [job] { return conversion_job_start(job); });
    }
    if (!started) {
        if (job) conversion_job_free(job);
        free_context(context);
        show_status(window);
    }
    return started;
}

}  // namespace

void show_message(HWND owner, const char* text) {
    ErrorBoxTarget target{owner, DIALOG_ERROR_CAPTION};
    show_error_box(&target, text);
}

void show_error_box(void* target, const char* text) {
    const auto* box = static_cast<const ErrorBoxTarget*>(target);
    if (!box || !text) return;
    HeapBlock<char> translated(ui_log_line(text, nullptr));
    const WideText wide_text(translated ? translated.get() : text);
    const WideText caption(ui_tr(box->caption));
    MessageBoxW(box->owner, wide_text.get() ? wide_text.get() : L"", caption.get(), MB_OK);
}

void set_busy_controls(HWND window, bool busy) {
    for (int id : BUSY_CONTROLS) enable_control(window, id, !busy);
    enable_control(window, IDC_ABORT, busy);
    enable_control(window, IDC_PAUSE, busy);
}

bool main_dialog_busy(HWND window) { return dialog_busy(events_of(window)); }

void main_dialog_open_paths(HWND window, const wchar_t* const* paths, int count,
                            PathOrigin origin) {
    DialogEvents* events = events_of(window);
    if (!events || !paths || count <= 0 || dialog_busy(events)) return;
    const PathMessages& messages =
        origin == PathOrigin::dropped ? DROPPED_PATH_MESSAGES : COMMAND_LINE_PATH_MESSAGES;
    HeapBlock<DroppedPath> dropped(static_cast<size_t>(count));
    if (!dropped) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
        return;
    }
    int usable = 0;
    for (int i = 0; i < count; ++i) {
        char* path = paths[i] ? full_path_of(window, paths[i], messages) : nullptr;
        if (!path) continue;
        const u32 attributes = plat_path_attributes(path);
        if (attributes == PLAT_ATTR_MISSING) {
            log_list_add(window, messages.missing, path);
            heap_free(path);
            continue;
        }
        dropped[usable++] = DroppedPath{path, (attributes & PLAT_ATTR_DIRECTORY) != 0, -1};
    }
    pair_folders_with_originals(dropped.get(), usable);
    queue_paths(window, events, dropped.get(), usable);
    for (int i = 0; i < usable; ++i) heap_free(dropped[i].path);
    run_queue(window);
}

bool start_job_for_selection(HWND window, const char* selection) {
    return start_named_job(window, selection, nullptr);
}

bool start_pack_job(HWND window, const char* original, const char* folder) {
    DialogEvents* events = events_of(window);
    if (!events || job_running(events) || events->job_active) return false;
    HeapBlock<char> field(output_field_text(window));
    if (!field) {
        show_message(window, output_field_has_cp932_form(window) ? DIALOG_NO_MEMORY_TEXT : MSG_OUTPUT_FOLDER_FORM);
        show_status(window);
        return false;
    }
    HeapBlock<char> packed(packed_folder_of(field.get()));
    auto* context = static_cast<DialogContext*>(heap_alloc(sizeof(DialogContext)));
    if (context) {
        *context = DialogContext{window, DIALOG_IDLE_TEXT, events->abort_event, events->running_event,
                                 events->resume_event, nullptr, 0};
        context->job_name = text_duplicate(original);
        context->packing = true;
    }
    char* output = packed ? text_duplicate(packed.get()) : nullptr;
    if (!packed || !context || !context->job_name || !output) {
        show_message(window, DIALOG_NO_MEMORY_TEXT);
        heap_free(output);
        free_context(context);
        show_status(window);
        return false;
    }
    // The job's file and where it goes, until the pack names its output.
    const bool started = start_job(window, events, context, output, MSG_PACK_THREAD, [&] {
        set_control_text(window, IDC_SOURCE, original);
        set_control_text(window, IDC_DESTINATION, packed.get());
        set_control_text(window, IDC_FILE_COUNT, "0/1");
        return dialog_pack_start(context, original, folder, packed.get());
    });
    if (!started) {
        free_context(context);
        show_status(window);
    }
    return started;
}

bool batch_convert_folder(HWND window, const char* folder) {
    const DialogEvents* events = events_of(window);
    if (job_running(events) || (events && events->job_active)) return false;
    enable_control(window, IDC_INCLUDE_SUBFOLDERS, false);
    BatchListing batch{{window, DIALOG_ERROR_CAPTION}, false};
    const bool subfolders = IsDlgButtonChecked(window, IDC_INCLUDE_SUBFOLDERS) == BST_CHECKED;
    char* listing = nullptr;
    bool started = false;
    if (list_directory(batch_listing_error, folder, &listing, "*", subfolders ? -1 : 0, &batch,
                       report_unusable_name))
        started = start_named_job(window, listing, folder);
    else if (batch.no_files)
        report_empty_folder(window, folder, subfolders);
    heap_free(listing);
    if (!started) {
        show_status(window);
        // Not while the queue works: its next job may be a batch too.
        if (!events || !events->starting_queue) enable_control(window, IDC_INCLUDE_SUBFOLDERS, true);
    }
    return started;
}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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
        case WM_DROPFILES:
            on_drop(window, reinterpret_cast<HDROP>(wparam));
            return TRUE;
        case WM_DIALOG_JOB_ENDED:
            on_job_ended(window, reinterpret_cast<const DialogJobEnd*>(lparam));
            return TRUE;
        case WM_DIALOG_NEXT_JOB:
            run_queue(window);
            return TRUE;
        case WM_TIMER:
            if (wparam != STATUS_TIMER_ID) return FALSE;
            show_status(window);
            return TRUE;
        case WM_DESTROY:
            on_destroy(window);
            return TRUE;
        default:
            return FALSE;
    }
}
