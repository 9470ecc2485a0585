// The dialog's implementations of the ten ProgressSink slots. They run on the worker thread
// and reach the controls with synchronous window messages; user_data is the job's
// DialogContext. Every slot does nothing, or returns its default, for a null context.
#pragma once
#include <windows.h>

#include "base/types.h"
#include "messages/message.h"

struct ProgressSink;
struct DialogContext;

inline constexpr int LOG_LIST_MAX_LINES = 1024;
// What a job was, after the counts of its summary line.
inline constexpr const char* DIALOG_SUMMARY_JOB = "、対象 ";

int dialog_is_abort_requested(void* context);
int dialog_get_image_format(void* context);
int dialog_get_png_level(void* context);
void dialog_show_source(void* context, const char* text);
void dialog_show_destination(void* context, const char* text);
void dialog_on_file_progress(void* context, u32 files_done, u32 file_total);
void dialog_on_entry_progress(void* context, u32 files_written, u32 entries_done,
                              u32 entry_total);
void dialog_on_log(void* context, const char* message, const char* detail);
// A log line by id (the sink's message slot), shown in the dialog's language.
void dialog_on_message(void* context, const Message* message, const char* detail);
void dialog_wait_if_paused(void* context);
void dialog_on_finished(void* context);

// The image format and the PNG level as the controls of the dialog window show them (the
// level 9 when none is selected).
int dialog_image_format_of(HWND window);
int dialog_png_level_of(HWND window);

// The log line that ends a job, in the dialog's language: the job (its file or folder; may
// be null), its files, entries, files written and problems (lines it logged), or that it was
// aborted. sink holds the final counts (null: all 0). Heap text, or null when out of memory.
char* dialog_job_summary(const ProgressSink* sink, u32 problems, bool aborted, const char* job);

// The status line of a running job at tick now (ms): converting, for how long, how many
// outputs a second, and the time left once the progress tells it. False (text untouched)
// until the job has run for a second.
bool dialog_job_status(char* text, size_t size, const DialogContext* context, u64 now);

// The end of a job (conversion or pack), on the job's thread as its last act: the summary
// line (may be null) goes into the log and the dialog returns to idle (on its own thread),
// the events are reset, the context is freed and the next waiting job may start.
void dialog_end_job(DialogContext* context, const char* summary, bool aborted);

// Registers all ten slots and the message slot with context as their user data.
void dialog_register_slots(ProgressSink* sink, DialogContext* context);

// Inserts the line of message and detail (ui_log_line: in the dialog's language) at the top
// of the log list of window, dropping the oldest lines beyond LOG_LIST_MAX_LINES, and widens
// the list's horizontal range to the longest line. Nothing when both texts are null.
void log_list_add(HWND window, const char* message, const char* detail);
// The same for a message of the core (ui_message_line).
void log_list_add_message(HWND window, const Message* message, const char* detail);
// Inserts a line that is in the dialog's language already (a job's summary) as log_list_add
// does.
void log_list_add_line(HWND window, const char* line);
