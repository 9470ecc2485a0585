#include "ui/dialog_sink.h"

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "report/progress_sink.h"
#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32/wide_text.h"
#include "ui/dialog_context.h"
#include "ui/resource.h"
#include "ui/text_builder.h"
#include "ui/ui_text.h"

namespace {

DialogContext* context_of(void* user_data) { return static_cast<DialogContext*>(user_data); }

bool is_checked(HWND window, int id) {
    return SendDlgItemMessageW(window, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// done / total in percent, truncated; 0 for an empty total. done is already clipped.
int percent_of(u32 done, u32 total) {
    if (total == 0) return 0;
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

void set_position(HWND window, int id, int percent) {
    SendDlgItemMessageW(window, id, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

// The line that ends a job in the log list, so that the jobs stand apart.
constexpr const char* SUMMARY_FINISHED = "【変換終了】ファイル %u/%u、エントリ %u/%u、出力 %u、問題 %u";
constexpr const char* SUMMARY_ABORTED = "【変換中止】ファイル %u/%u、エントリ %u/%u、出力 %u";
// The status line while a job runs: elapsed time, outputs per second and, once the progress
// tells it, the time left.
constexpr const char* STATUS_TIMES = "変換しています(経過 %s、%s 件/秒)";
constexpr const char* STATUS_TIMES_LEFT = "変換しています(経過 %s、%s 件/秒、残り %s)";

u32 load(const u32& value) {
    return std::atomic_ref<u32>(const_cast<u32&>(value)).load(std::memory_order_relaxed);
}
void store(u32& value, u32 now) { std::atomic_ref<u32>(value).store(now, std::memory_order_relaxed); }

// Seconds as "m:ss", or "h:mm:ss" from an hour on.
void format_duration(char* text, size_t size, u64 seconds) {
    if (seconds >= 3600)
        std::snprintf(text, size, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, size, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
}

// A format of the catalog (only %s in it) with its texts.
void format_texts(char* text, size_t size, const char* format, std::initializer_list<const char*> args) {
    TextBuilder line;
    const char* const* next = args.begin();
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's' && next != args.end()) {
            line.append(*next++);
            ++at;
        } else {
            line.append(at, 1);
        }
    }
    std::snprintf(text, size, "%s", line.get() ? line.get() : "");
}

// Widens the list's scrolling range to a new line that is longer than every line before
// it, so that the line can be read to its end. The range only grows (until Clear log):
// dropping the oldest lines does not narrow it.
void widen_for_line(HWND list, const wchar_t* line) {
    const HDC dc = GetDC(list);
    if (!dc) return;
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0));
    const HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    const BOOL measured = GetTextExtentPoint32W(dc, line, static_cast<int>(wcslen(line)), &size);
    if (previous) SelectObject(dc, previous);
    ReleaseDC(list, dc);
    if (!measured) return;
    // The text starts a few pixels in from the list's edge.
    const LRESULT extent = size.cx + 2 * GetSystemMetrics(SM_CXEDGE) + 4;
    if (extent > SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0))
        SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent), 0);
}

}  // namespace

void log_list_add(HWND window, const char* message, const char* detail) {
    char* line = ui_log_line(message, detail);
    if (!line) return;
    log_list_add_line(window, line);
    heap_free(line);
}

void log_list_add_message(HWND window, const Message* message, const char* detail) {
    char* line = ui_message_line(message, detail);
    if (!line) return;
    log_list_add_line(window, line);
    heap_free(line);
}

void log_list_add_line(HWND window, const char* line) {
    if (!line) return;
    wchar_t* wide = plat_wide_from_cp932(line);
    if (!wide) return;

    const HWND list = GetDlgItem(window, IDC_LOG);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count != LB_ERR) {
        while (count >= LOG_LIST_MAX_LINES) {
            count = SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(count - 1), 0);
            if (count == LB_ERR) break;
        }
        if (count != LB_ERR &&
            SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(wide)) >= 0)
            widen_for_line(list, wide);
    }
    heap_free(wide);
}

char* dialog_job_summary(const ProgressSink* sink, u32 problems, bool aborted, const char* job) {
    const ProgressSink none{};
    const ProgressSink& counts = sink ? *sink : none;
    char text[256];
    if (aborted)
        std::snprintf(text, sizeof text, ui_tr(SUMMARY_ABORTED), counts.files_done,
                      counts.file_total, counts.entries_done, counts.entry_total,
                      counts.files_written);
    else
        std::snprintf(text, sizeof text, ui_tr(SUMMARY_FINISHED), counts.files_done,
                      counts.file_total, counts.entries_done, counts.entry_total,
                      counts.files_written, problems);
    TextBuilder summary;
    summary.append(text);
    if (job) {
        summary.append(ui_tr(DIALOG_SUMMARY_JOB));
        summary.append(job);
    }
    return summary.release();
}

bool dialog_job_status(char* text, size_t size, const DialogContext* context, u64 now) {
    if (!text || size == 0 || !context || now < context->started + context->paused_ms) return false;
    const u64 active_ms = now - context->started - context->paused_ms;
    if (active_ms < 1000) return false;
    char elapsed[32];
    format_duration(elapsed, sizeof elapsed, active_ms / 1000);
    const u32 written = load(context->files_written);
    const u64 tenths = u64{written} * 10000 / active_ms;  // outputs a second, times 10
    char rate[32];
    std::snprintf(rate, sizeof rate, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
    // The share of the job done: whole files, and the entries of the current one.
    const u32 file_total = load(context->file_total);
    const u32 entry_total = load(context->entry_total);
    double done = 0;
    if (file_total > 0) {
        const double entries = entry_total > 0 ? static_cast<double>(load(context->entries_done)) / entry_total : 0;
        done = (load(context->files_done) + (entries < 1 ? entries : 1)) / file_total;
    }
    if (done < 0.01 || done >= 1) {
        format_texts(text, size, ui_tr(STATUS_TIMES), {elapsed, rate});
        return true;
    }
    char left[32];
    format_duration(left, sizeof left,
                    static_cast<u64>(static_cast<double>(active_ms) * (1 - done) / done / 1000 + 0.5));
    format_texts(text, size, ui_tr(STATUS_TIMES_LEFT), {elapsed, rate, left});
    return true;
}

int dialog_image_format_of(HWND window) {
    if (is_checked(window, IDC_ALL_BMP)) return IMAGE_FORMAT_ALL_BMP;
    if (is_checked(window, IDC_ALL_PNG)) return IMAGE_FORMAT_ALL_PNG;
    return IMAGE_FORMAT_PNG_FOR_ALPHA;
}

int dialog_png_level_of(HWND window) {
    // The items are "0" to "9" in order, so the index is the level.
    const LRESULT index = SendDlgItemMessageW(window, IDC_PNG_LEVEL, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR || index < 0 || index > 9) return SINK_DEFAULT_PNG_LEVEL;
    return static_cast<int>(index);
}

int dialog_is_abort_requested(void* user_data) {
    const DialogContext* context = context_of(user_data);
    if (!context || !context->abort_event) return 0;
    // A zero time-out: the answer is the same as after a short wait, and a wait of even
    // 1 ms lasts a whole timer tick, which the worker would pay before every entry.
    return plat_event_wait(context->abort_event, 0) ? 1 : 0;
}

int dialog_get_image_format(void* user_data) {
    const DialogContext* context = context_of(user_data);
    return context ? dialog_image_format_of(context->window) : IMAGE_FORMAT_ALL_BMP;
}

int dialog_get_png_level(void* user_data) {
    const DialogContext* context = context_of(user_data);
    return context ? dialog_png_level_of(context->window) : SINK_DEFAULT_PNG_LEVEL;
}

void dialog_show_source(void* user_data, const char* text) {
    const DialogContext* context = context_of(user_data);
    if (context && text) set_control_text(context->window, IDC_SOURCE, text);
}

void dialog_show_destination(void* user_data, const char* text) {
    const DialogContext* context = context_of(user_data);
    if (context && text) set_control_text(context->window, IDC_DESTINATION, text);
}

void dialog_on_file_progress(void* user_data, u32 files_done, u32 file_total) {
    DialogContext* context = context_of(user_data);
    if (!context) return;
    const u32 done = file_total > 0 && files_done > file_total ? file_total : files_done;
    store(context->files_done, done);
    store(context->file_total, file_total);
    set_position(context->window, IDC_FILE_PROGRESS, percent_of(done, file_total));
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u", done, file_total);
    set_control_text(context->window, IDC_FILE_COUNT, text);
}

void dialog_on_entry_progress(void* user_data, u32 files_written, u32 entries_done,
                              u32 entry_total) {
    DialogContext* context = context_of(user_data);
    if (!context) return;
    const u32 done = entry_total > 0 && entries_done > entry_total ? entry_total : entries_done;
    store(context->files_written, files_written);
    store(context->entries_done, done);
    store(context->entry_total, entry_total);
    set_position(context->window, IDC_ENTRY_PROGRESS, percent_of(done, entry_total));
    char text[16];
    std::snprintf(text, sizeof text, "%u", files_written);
    set_control_text(context->window, IDC_FILES_WRITTEN, text);
}

void dialog_on_log(void* user_data, const char* message, const char* detail) {
    DialogContext* context = context_of(user_data);
    if (!context || (!message && !detail)) return;
    // Counted for the job's summary line; atomic, as a parallel job may log from several
    // threads.
    std::atomic_ref<u32>(context->problems).fetch_add(1, std::memory_order_relaxed);
    log_list_add(context->window, message, detail);
}

void dialog_on_message(void* user_data, const Message* message, const char* detail) {
    DialogContext* context = context_of(user_data);
    if (!context || (!message && !detail)) return;
    std::atomic_ref<u32>(context->problems).fetch_add(1, std::memory_order_relaxed);
    log_list_add_message(context->window, message, detail);
}

void dialog_wait_if_paused(void* user_data) {
    const DialogContext* context = context_of(user_data);
    if (!context || !context->resume_event) return;
    if (plat_event_wait(context->resume_event, 1)) return;
    while (!plat_event_wait(context->resume_event, 100)) {
    }
}

void dialog_on_finished(void* user_data) {
    DialogContext* context = context_of(user_data);
    if (!context) return;
    const bool aborted = context->abort_event && plat_event_wait(context->abort_event, 0);
    char* summary = dialog_job_summary(context->sink, std::atomic_ref<u32>(context->problems).load(),
                                       aborted, context->job_name);
    dialog_end_job(context, summary, aborted);
    heap_free(summary);
}

void dialog_end_job(DialogContext* context, const char* summary, bool aborted) {
    const HWND window = context->window;
    // The dialog's own thread writes the summary, returns the controls to idle and picks the
    // status line, so that none of it races with the Pause button.
    DialogJobEnd end{summary, aborted};
    SendMessageW(window, WM_DIALOG_JOB_ENDED, 0, reinterpret_cast<LPARAM>(&end));
    heap_free(context->job_name);
    plat_event_reset(context->abort_event);
    // From here on the dialog may close and destroy the events: touch nothing shared.
    plat_event_reset(context->running_event);
    mem_fill(context, 0, sizeof *context);
    heap_free(context);
    // A job waiting to start (dropped files, several folders) can start now; a window that
    // is gone ignores this.
    PostMessageW(window, WM_DIALOG_NEXT_JOB, 0, 0);
}

void dialog_register_slots(ProgressSink* sink, DialogContext* context) {
    sink_set_is_abort_requested(sink, dialog_is_abort_requested, context);
    sink_set_get_image_format(sink, dialog_get_image_format, context);
    sink_set_get_png_level(sink, dialog_get_png_level, context);
    sink_set_show_source(sink, dialog_show_source, context);
    sink_set_show_destination(sink, dialog_show_destination, context);
    sink_set_on_file_progress(sink, dialog_on_file_progress, context);
    sink_set_on_entry_progress(sink, dialog_on_entry_progress, context);
    sink_set_on_log(sink, dialog_on_log, context);
    sink_set_on_message(sink, dialog_on_message, context);
    sink_set_wait_if_paused(sink, dialog_wait_if_paused, context);
    sink_set_on_finished(sink, dialog_on_finished, context);
}
