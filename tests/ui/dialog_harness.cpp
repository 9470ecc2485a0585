/*
 * Runs the program's main dialog on a thread of its own, so that a test on another thread can
 * drive it with window messages. The constructor returns once that thread has tried to create its
 * windows, and close() ends the message loop and joins. Work that must run on the dialog's thread
 * goes through a message-only helper window, either sent (the test waits for it) or posted (the
 * test goes on). The free functions poll the top-level windows for this process's dialogs, read
 * controls, and handle cp932 paths.
 */
#include "ui/dialog_harness.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/wide_text.h"
#include "ui/gui_main.h"

namespace {

constexpr UINT MSG_RUN = WM_APP + 1;   // lparam: std::function<void()>*, owned by the sender
constexpr UINT MSG_POST = WM_APP + 2;  // lparam: std::function<void()>*, deleted after the call
constexpr const wchar_t* HELPER_CLASS = L"RvconvUiTestHelper";
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;

// Runs on the dialog's thread. A sent function stays with its sender, who is blocked until the
// call returns; a posted one has no waiting owner, so it is deleted here.
LRESULT CALLBACK helper_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == MSG_RUN) {
        (*reinterpret_cast<std::function<void()>*>(lparam))();
        return 0;
    }
    if (message == MSG_POST) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        (*fn)();
        delete fn;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_helper_class() {
    // Each harness starts a new thread that comes through here, but a class name can be registered
    // only once per process; the static initialiser runs once.
    static const bool registered = [] {
        WNDCLASSW helper{};
        helper.lpfnWndProc = helper_proc;
        helper.hInstance = GetModuleHandleW(nullptr);
        helper.lpszClassName = HELPER_CLASS;
        return RegisterClassW(&helper) != 0;
    }();
    (void)registered;
}

bool is_own_dialog(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Test programs running at the same time have dialogs too, so only windows of this process
    // count.
    if (process != GetCurrentProcessId()) return false;
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // The system's class for dialogs, which message boxes share, so callers need a further test to
    // tell them apart.
    return wcscmp(name, L"#32770") == 0;
}

struct DialogSearch {
    HWND main_window;
    // Borrowed: the function must outlive the EnumWindows call that uses this search.
    const std::function<bool(HWND)>* fits;
    HWND found;
};

BOOL CALLBACK search_window(HWND window, LPARAM lparam) {
    auto* search = reinterpret_cast<DialogSearch*>(lparam);
    // TRUE goes on to the next window. Hidden dialogs are passed over, which lets
    // cancel_own_dialogs treat hiding as closing.
    if (window == search->main_window || !IsWindowVisible(window) || !is_own_dialog(window))
        return TRUE;
    if (!(*search->fits)(window)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

DialogHarness::DialogHarness() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { ui_thread_main(); });
    WaitForSingleObject(ready_, INFINITE);
}

DialogHarness::~DialogHarness() {
    // The thread can be joined only once, so a dialog the test has already closed must not go
    // through close() again.
    if (!closed()) close();
    CloseHandle(ready_);
}

// What the program's entry point does, with the windows made known to the test.
void DialogHarness::ui_thread_main() {
    // COM is set up per thread and the shell's folder browser needs it, so this belongs on the
    // dialog's thread, paired with CoUninitialize there.
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    register_helper_class();
    // EnumWindows does not list message-only windows, so the dialog searches never meet this one.
    // A modal dialog's own message loop serves it too, so functions still run while one is open.
    helper_ = CreateWindowExW(0, HELPER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    window_ = create_main_dialog(GetModuleHandleW(nullptr));
    // Signalled even when window_ is null, or the constructor would wait forever. Both handles are
    // stored before this, so the test's thread can read them after its wait.
    SetEvent(ready_);
    if (window_) run_message_loop(window_);
    plat_thread_wait_detached();
    // A window can be destroyed only by the thread that created it.
    DestroyWindow(helper_);
    CoUninitialize();
}

void DialogHarness::command(int id) {
    // Returns after the handler has finished. A command that opens a modal dialog would block the
    // test here until that dialog closes; post_command is for those.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void DialogHarness::post_command(int id) {
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void DialogHarness::run_on_ui(const std::function<void()>& fn) {
    auto copy = fn;
    SendMessageW(helper_, MSG_RUN, 0, reinterpret_cast<LPARAM>(&copy));
}

void DialogHarness::post_on_ui(std::function<void()> fn) {
    // The function outlives this call, so whatever it captures by reference must live until it has
    // run. Ownership passes to helper_proc only if the post succeeds.
    auto* owned = new std::function<void()>(std::move(fn));
    if (!PostMessageW(helper_, MSG_POST, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

std::string DialogHarness::text(int id) const { return window_text(id == 0 ? window_ : item(id)); }

bool DialogHarness::enabled(int id) const { return IsWindowEnabled(item(id)) != 0; }

bool DialogHarness::checked(int id) const {
    return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int DialogHarness::position(int id) const {
    return static_cast<int>(SendMessageW(item(id), PBM_GETPOS, 0, 0));
}

std::vector<std::string> DialogHarness::log_lines() const { return log_lines_of(window_); }

namespace {

// The drop's memory as the file manager hands it over: a DROPFILES header, then the wide
// paths, each ended by a NUL, and an empty one. The receiver frees it (DragFinish).
HDROP make_drop(const std::vector<std::wstring>& paths) {
    // The paths "a" and "b" become a, NUL, b, NUL, NUL: five wide characters, ten bytes after the
    // header.
    std::wstring list;
    for (const std::wstring& path : paths) list += path + L'\0';
    list += L'\0';
    const size_t bytes = list.size() * sizeof(wchar_t);
    // GHND also zeroes the block, so the header fields not set below are 0. pFiles is the offset
    // from the header to the first path.
    const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), bytes);
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace

void DialogHarness::drop(const std::vector<std::wstring>& paths) {
    SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(paths)), 0);
}

void DialogHarness::drop_and_pause(const std::vector<std::wstring>& paths) {
    const HDROP drop = reinterpret_cast<HDROP>(make_drop(paths));
    // On the window's own thread SendMessageW calls the window procedure directly, so this code
    // does not return to the message loop between the drop and the button.
    run_on_ui([&] {
        SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        // The job's thread waits for this thread (its first progress message) before it
        // reaches its first pause point.
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(1020, BN_CLICKED), 0);
    });
}

// The dialog's thread may add a line at the top between two of these calls (a test polls
// the list while a job runs), so a line read may not be the one whose length was asked for:
// LB_GETTEXT, which takes no buffer size, writes into a buffer far larger than any log line,
// and a list that changed while it was read is read again.
std::vector<std::string> log_lines_of(HWND window) {
    constexpr size_t LINE_ROOM = 0x10000;
    const HWND list = GetDlgItem(window, 1014);
    std::vector<wchar_t> buffer(LINE_ROOM + 1);
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 100; ++attempt) {
        lines.clear();
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        bool whole = true;
        for (LRESULT i = 0; i < count && whole; ++i) {
            const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
            // LB_GETTEXTLEN gives LB_ERR (-1) for an index that no longer exists, as after the
            // list was cleared.
            whole = length >= 0 && static_cast<size_t>(length) < LINE_ROOM;
            if (!whole) break;
            buffer[0] = L'\0';
            const LRESULT got =
                SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
            whole = got == length;
            buffer[LINE_ROOM] = L'\0';
            lines.push_back(narrow(buffer.data()));
        }
        if (whole && SendMessageW(list, LB_GETCOUNT, 0, 0) == count) return lines;
    }
    return lines;
}

void DialogHarness::close() {
    // Posted, then joined: the join lasts until the message loop and the thread's cleanup are
    // over.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

bool wait_until(const std::function<bool()>& done) {
    // The bound is on elapsed time, not on a count of polls: one call of done() may itself
    // take seconds (it may send messages or poll a control).
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < 60000) {
        if (done()) return true;
        Sleep(5);
    }
    // One last look, for a condition that came true during the final sleep or a slow call.
    return done();
}

HWND find_own_dialog(HWND main_window, const std::function<bool(HWND)>& fits) {
    DialogSearch search{main_window, &fits, nullptr};
    // Gives null when no dialog fits before wait_until runs out of time.
    wait_until([&] {
        EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return search.found;
}

void cancel_own_dialogs(HWND main_window) {
    // Dialogs can be stacked, such as a message box over a file dialog, so each round cancels one
    // and searches afresh, ten at the most.
    for (int round = 0; round < 10; ++round) {
        DialogSearch search{main_window, nullptr, nullptr};
        const std::function<bool(HWND)> any = [](HWND) { return true; };
        search.fits = &any;
        EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
        if (!search.found) return;
        PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
        wait_until([&] { return !IsWindow(search.found) || !IsWindowVisible(search.found); });
    }
}

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // Room for the terminating NUL; an empty or failed length still gives a buffer of one.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    return narrow(text.c_str());
}

bool is_message_box(HWND candidate) {
    return GetDlgItem(candidate, MESSAGE_BOX_TEXT_ID) != nullptr;
}

HWND find_message_box_now(HWND main_window) {
    const std::function<bool(HWND)> fits = is_message_box;
    DialogSearch search{main_window, &fits, nullptr};
    // Looks once without waiting, so a test that expects no box does not sit through the whole
    // time limit.
    EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

MessageBoxSeen dismiss_message_box(HWND main_window) {
    MessageBoxSeen seen;
    const HWND box = find_own_dialog(main_window, is_message_box);
    if (!box) return seen;
    seen.found = true;
    // Both texts are read before OK is posted, since the box and its controls are gone afterwards.
    seen.caption = window_text(box);
    seen.text = window_text(GetDlgItem(box, MESSAGE_BOX_TEXT_ID));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    wait_until([&] { return !IsWindow(box); });
    return seen;
}

std::string executable_folder() {
    char* path = plat_executable_path();
    std::string folder = path ? path : "";
    heap_free(path);
    const i32 slash = sjis_find_last(folder.c_str(), '\\');
    // Keeps the separator, so names can be appended directly: "C:\t\a.exe" gives "C:\t\".
    return slash < 0 ? std::string() : folder.substr(0, static_cast<size_t>(slash) + 1);
}

std::string without_separator(const std::string& path) {
    // The last byte may be the trail byte 0x5C of a double-byte character ("表").
    const i32 slash = sjis_find_last(path.c_str(), '\\');
    // Paths of up to three bytes stay whole: "C:\" is the root, while "C:" would mean the drive's
    // current folder.
    if (path.size() > 3 && slash >= 0 && static_cast<size_t>(slash) == path.size() - 1)
        return path.substr(0, path.size() - 1);
    return path;
}

void remove_path(const std::string& path) {
    const std::string target = without_separator(path);
    const u32 attributes = plat_path_attributes(target.c_str());
    if (attributes == PLAT_ATTR_MISSING) return;
    // A link is removed itself and never entered, so what it points to survives. A link to a
    // folder is not deleted as a file, hence the second call.
    if (!(attributes & PLAT_ATTR_DIRECTORY) || (attributes & PLAT_ATTR_REPARSE)) {
        if (!plat_file_delete(target.c_str())) plat_remove_directory(target.c_str());
        return;
    }
    // Names are gathered first and removed after the search is closed, so the listing does not
    // change while it is read.
    std::vector<std::string> children;
    PlatFindData data;
    PlatFind* find = plat_find_first((target + "\\*").c_str(), &data);
    for (bool more = find != nullptr; more; more = plat_find_next(find, &data)) {
        const std::string name = data.name;
        if (!data.unusable && name != "." && name != "..") children.push_back(target + "\\" + name);
    }
    plat_find_close(find);
    for (const std::string& child : children) remove_path(child);
    plat_remove_directory(target.c_str());
}

bool make_folders(const std::string& folder) {
    for (size_t i = 0; i < folder.size(); ++i) {
        const auto c = static_cast<u8>(folder[i]);
        if (sjis_is_lead(c) && i + 1 < folder.size()) {
            ++i;  // a trail byte 0x5C is no separator
            continue;
        }
        // A folder is made only when its closing separator is reached: "C:\a\b\" makes C:\a, then
        // C:\a\b, but "C:\a\b" makes only C:\a. Index 2 is the drive root's separator.
        if (c != '\\' || i < 3) continue;
        const std::string prefix = folder.substr(0, i);
        if (plat_path_attributes(prefix.c_str()) == PLAT_ATTR_MISSING &&
            !plat_create_directory(prefix.c_str()))
            return false;
    }
    return true;
}

std::wstring wide(const std::string& cp932) {
    wchar_t* text = plat_wide_from_cp932(cp932.c_str());
    std::wstring result = text ? text : L"";
    heap_free(text);
    return result;
}

std::string narrow(const wchar_t* text) {
    char* cp932 = plat_cp932_from_wide(text);
    // The placeholder makes text without a cp932 form show up in a failed comparison instead of
    // passing for an empty string.
    std::string result = cp932 ? cp932 : "<not cp932>";
    heap_free(cp932);
    return result;
}

std::string tree_caret_text(HWND tree) {
    wchar_t name[MAX_PATH] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    item.pszText = name;
    item.cchTextMax = MAX_PATH;
    // With nothing selected, or no text to be had, the result is empty, so callers can poll until
    // the expected name appears.
    if (!item.hItem || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return "";
    return narrow(name);
}
