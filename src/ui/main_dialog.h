// The main dialog: the whole user interface. It builds a ConversionJob for chosen files
// (Convert) or for every file under a folder (Batch convert), starts the conversion worker on
// a thread of its own, and hears from it only through the ProgressSink slots (dialog_sink.h)
// and three manual-reset events; Pack rebuilds an original from its converted folder on the
// pack library's thread in the same way (dialog_pack.h). At most one job runs at a time; files and folders dropped
// onto the window or named on the command line wait in a queue and start one after another.
// The pickers' folders, the output folder and the options are remembered in the settings
// file (settings.h). Every text is in the user's language (ui_text.h).
#pragma once
#include <windows.h>

#include "platform/platform.h"
#include "ui/dialog_context.h"

struct ConversionJob;

// Where the directory listing's messages go (Batch convert only, for the command's duration).
struct ErrorBoxTarget {
    HWND owner;
    const char* caption;
};

// Status line texts of control 1021.
inline constexpr const char* DIALOG_IDLE_TEXT = "変換ボタンを押してファイルを選択して下さい";
inline constexpr const char* DIALOG_BUSY_TEXT = "変換しています";
inline constexpr const char* DIALOG_PACK_BUSY_TEXT = "パックしています";
inline constexpr const char* DIALOG_PAUSED_TEXT = "一時停止中です";
// The Pause button's text, and its text while paused.
inline constexpr const char* DIALOG_PAUSE_TEXT = "一時停止";
inline constexpr const char* DIALOG_RESUME_TEXT = "再開";
inline constexpr const char* DIALOG_ERROR_CAPTION = "エラー";
inline constexpr const char* DIALOG_NO_MEMORY_TEXT = "必要なメモリが確保できませんでした";
// The caption of the open-file dialog, and the text above the folder browser's tree.
inline constexpr const char* DIALOG_OPEN_TITLE = "ファイルを選択してください";
inline constexpr const char* DIALOG_FOLDER_TITLE = "変換したいファイルを含むフォルダの選択";
// Pack's two pickers: the original file, then the folder its conversion wrote.
inline constexpr const char* DIALOG_PACK_OPEN_TITLE = "パックする元のファイルを選択してください";
inline constexpr const char* DIALOG_PACK_FOLDER_TITLE = "パックする変換済みフォルダの選択";

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// A message box owned by target->owner (an ErrorBoxTarget) with the text and the target's
// caption; the listing's error handler. Null target or text: nothing.
void show_error_box(void* target, const char* text);
// Busy disables Convert, Batch convert, Pack, the subfolder option, Save log, Clear log and the
// output folder field with its picker, and enables Abort and Pause; idle does the opposite.
// The format and level controls stay enabled.
void set_busy_controls(HWND window, bool busy);
// A message box with the caption "エラー" and an OK button; owner may be null.
void show_message(HWND owner, const char* text);

// True while a job runs (from its start until on_finished has ended it) or waits to start.
bool main_dialog_busy(HWND window);

// Where paths handed to main_dialog_open_paths come from (their messages name it).
enum class PathOrigin { dropped, command_line };
// Files and folders to convert, as dropped onto the window: files as with Convert (one job
// per folder they lie in), each folder as with Batch convert (honouring the subfolder box),
// a folder together with its original as with Pack, one job after another. A path that is missing or has no cp932 form gets a log line;
// relative paths are taken from the current folder. Refused (nothing happens) while a job
// runs or waits.
void main_dialog_open_paths(HWND window, const wchar_t* const* paths, int count,
                            PathOrigin origin);

// The steps of the commands after the user's choice, also reached directly by the tests.
// Build a job for a selection buffer and start it; false (dialog idle, nothing allocated)
// when it did not start, after showing why.
bool start_job_for_selection(HWND window, const char* selection);
// Batch convert of one folder: lists it (with its subfolders when 1028 is ticked) and starts
// the job. False when no job started; the dialog is then idle again.
bool batch_convert_folder(HWND window, const char* folder);
// Pack: rebuilds original (a full path) from folder, the folder its conversion wrote, into
// the folder "packed" below the output folder under the original's name (a taken name gets
// the converter's next candidate). False when no job started, after showing why.
bool start_pack_job(HWND window, const char* original, const char* folder);
// Writes the log list to path, newest line first, each line ending with CR LF, in code page
// 932. Shows a message box and returns false when the file does not open or a write fails.
bool save_log_to_file(HWND window, const char* path);
// The log file's name: the executable's path with its extension replaced by "_log.txt".
// Heap text or null.
char* log_file_path();
