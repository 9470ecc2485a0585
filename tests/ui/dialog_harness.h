// Runs the real main dialog on a thread of its own (with the program's message loop) and
// lets a test drive it with window messages and read its controls back, as a user would see
// them. Texts are cp932, like every literal of the tests.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class DialogHarness {
public:
    DialogHarness();
    ~DialogHarness();
    DialogHarness(const DialogHarness&) = delete;
    DialogHarness& operator=(const DialogHarness&) = delete;

    HWND window() const { return window_; }
    HWND item(int id) const { return GetDlgItem(window_, id); }

    // A click on a button as the dialog receives it: sent (returns when handled) or posted
    // (for commands that open a modal dialog).
    void command(int id);
    void post_command(int id);
    // Runs fn on the dialog's thread: run waits for it, post does not (for code that shows a
    // modal window; fn then outlives the call).
    void run_on_ui(const std::function<void()>& fn);
    void post_on_ui(std::function<void()> fn);

    std::string text(int id) const;  // 0: the caption
    bool enabled(int id) const;
    bool checked(int id) const;
    int position(int id) const;
    std::vector<std::string> log_lines() const;

    // Files and folders dropped onto the window, as the file manager drops them (returns
    // when the dialog has handled the drop).
    void drop(const std::vector<std::wstring>& paths);
    // The same, and Pause pressed at once, before the job's thread can convert anything.
    void drop_and_pause(const std::vector<std::wstring>& paths);

    // Asks the dialog to close and waits until its thread has ended (the window is gone).
    void close();
    bool closed() const { return !thread_.joinable(); }

private:
    void ui_thread_main();

    std::thread thread_;
    HWND window_ = nullptr;
    HWND helper_ = nullptr;
    HANDLE ready_ = nullptr;
};

// Polls until done() holds (every few milliseconds, for at most a minute of elapsed time);
// false when it never did.
bool wait_until(const std::function<bool()>& done);

// The lines of the log list of a main dialog window, newest first.
std::vector<std::string> log_lines_of(HWND window);

// A window of this process of the dialog class "#32770" (not the main dialog) that fits
// the test, waited for as by wait_until; null when none appeared.
HWND find_own_dialog(HWND main_window, const std::function<bool(HWND)>& fits);
// The caption of a window, as cp932.
std::string window_text(HWND window);
// The text of a tree view's selected item, as cp932 ("" when none).
std::string tree_caret_text(HWND tree);

// Cancels every window of the dialog class that this process shows besides the main dialog
// (an open-file dialog, a folder browser or a message box a failed test left open).
void cancel_own_dialogs(HWND main_window);

struct MessageBoxSeen {
    std::string caption;
    std::string text;
    bool found = false;
};
// A message box of this process that is showing now, or null (does not wait and allocates
// nothing through heap_alloc).
HWND find_message_box_now(HWND main_window);
// Waits for a message box of this process, reads it and presses its OK button.
MessageBoxSeen dismiss_message_box(HWND main_window);

// The folder of the running test program (cp932, ending with '\').
std::string executable_folder();
// The path without its final '\' (a drive's root keeps it).
std::string without_separator(const std::string& path);
// Removes a file or a folder with everything in it; missing is fine.
void remove_path(const std::string& path);
// Creates a folder and its missing parents.
bool make_folders(const std::string& folder);
// cp932 <-> the wide form, for reading and writing controls.
std::wstring wide(const std::string& cp932);
std::string narrow(const wchar_t* text);
