// What the dialog and the worker's sink slots share: the job's context, the messages the
// slots send to the dialog's thread, and how a control gets its text.
#pragma once
#include <windows.h>

#include "platform/platform.h"

struct ProgressSink;

// One per job: allocated by the dialog, read by the worker's slots, freed by on_finished.
struct DialogContext {
    HWND window;
    const char* idle_text;
    PlatEvent* abort_event;
    PlatEvent* running_event;
    PlatEvent* resume_event;
    const ProgressSink* sink;  // the job's sink, for the final counts; may be null
    u32 problems;              // log lines of the job so far
    char* job_name = nullptr;  // the job's file or folder (heap text, freed with the context),
                               // named by its summary line; may be null
    bool packing = false;      // a pack job (dialog_pack.h), not a conversion
    // The progress as last reported, written by the worker's slots and read by the
    // dialog's thread for the status line (through atomic_ref).
    u32 files_done = 0;
    u32 file_total = 0;
    u32 entries_done = 0;
    u32 entry_total = 0;
    u32 files_written = 0;
    // The dialog's thread alone: when the job started and how long it was paused (ticks, ms).
    u64 started = 0;
    u64 paused_ms = 0;
};

// Sent by on_finished to the dialog's thread (lparam: a DialogJobEnd*): the summary line
// goes into the log and the dialog returns to idle, or stays busy for a waiting job.
inline constexpr UINT WM_DIALOG_JOB_ENDED = WM_APP + 0x10;
// Posted by on_finished once running_event is reset: the next waiting job may start.
inline constexpr UINT WM_DIALOG_NEXT_JOB = WM_APP + 0x11;

struct DialogJobEnd {
    const char* summary;  // in the dialog's language; may be null (out of memory)
    bool aborted;
};

// Sets a control's text (cp932), or the window caption for id 0.
void set_control_text(HWND window, int id, const char* text);
