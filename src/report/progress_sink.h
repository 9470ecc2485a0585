// ProgressSink: the only channel between the conversion worker and the user interface.
// Five counters and ten callback slots; every invoker tolerates a null sink and an empty
// slot, so conversion code runs with no user interface at all.
#pragma once
#include "base/types.h"
#include "messages/message.h"

struct ErrorRecord;

// The answer of the image-format slot.
enum ImageFormatChoice : int {
    IMAGE_FORMAT_ALL_BMP = 0,
    IMAGE_FORMAT_ALL_PNG = 1,
    IMAGE_FORMAT_PNG_FOR_ALPHA = 2,  // PNG for images with an alpha channel, BMP otherwise
};

inline constexpr int SINK_DEFAULT_PNG_LEVEL = 9;

using SinkQueryFn = int (*)(void* user_data);
using SinkTextFn = void (*)(void* user_data, const char* text);
using SinkFileProgressFn = void (*)(void* user_data, u32 files_done, u32 file_total);
using SinkEntryProgressFn = void (*)(void* user_data, u32 files_written, u32 entries_done,
                                     u32 entry_total);
using SinkLogFn = void (*)(void* user_data, const char* message, const char* detail);
using SinkNotifyFn = void (*)(void* user_data);

// What became of one output file (the optional output slot).
enum SinkOutput : int {
    SINK_OUTPUT_WRITTEN = 0,  // complete under its first-choice name
    SINK_OUTPUT_RENAMED = 1,  // complete under another name (underscores, numbered folder)
    SINK_OUTPUT_SKIPPED = 2,  // not written: its first-choice name exists (skip_existing)
};
// path: the complete file (null for a skipped one).
using SinkOutputFn = void (*)(void* user_data, const char* path, int outcome);
// A log line by id: the message (null: none, only the detail) and the detail text (or null).
using SinkMessageFn = void (*)(void* user_data, const Message* message, const char* detail);

template <typename Fn>
struct SinkSlot {
    Fn callback;
    void* user_data;
};

struct ProgressSink {
    u32 file_total;
    u32 files_done;
    u32 entry_total;
    u32 entries_done;
    u32 files_written;
    SinkSlot<SinkQueryFn> is_abort_requested;
    SinkSlot<SinkQueryFn> get_image_format;
    SinkSlot<SinkQueryFn> get_png_level;
    SinkSlot<SinkTextFn> show_source;
    SinkSlot<SinkTextFn> show_destination;
    SinkSlot<SinkFileProgressFn> on_file_progress;
    SinkSlot<SinkEntryProgressFn> on_entry_progress;
    SinkSlot<SinkLogFn> on_log;
    SinkSlot<SinkNotifyFn> wait_if_paused;
    SinkSlot<SinkNotifyFn> on_finished;
    // Optional, beyond the ten: called once per output file after it has been closed.
    SinkSlot<SinkOutputFn> on_output;
    // Optional, beyond the ten: every log line by id, in the place of on_log, so that a
    // front end shows it in its own language. Without it on_log receives the Japanese text.
    SinkSlot<SinkMessageFn> on_message;
};

// All counters 0, all slots empty; null when memory runs out.
ProgressSink* sink_create();
// Zero-fills and frees the record (null: nothing).
void sink_destroy(ProgressSink* sink);

// Setters: store callback and user_data of one slot; a null sink is ignored.
void sink_set_is_abort_requested(ProgressSink* sink, SinkQueryFn callback, void* user_data);
void sink_set_get_image_format(ProgressSink* sink, SinkQueryFn callback, void* user_data);
void sink_set_get_png_level(ProgressSink* sink, SinkQueryFn callback, void* user_data);
void sink_set_show_source(ProgressSink* sink, SinkTextFn callback, void* user_data);
void sink_set_show_destination(ProgressSink* sink, SinkTextFn callback, void* user_data);
void sink_set_on_file_progress(ProgressSink* sink, SinkFileProgressFn callback, void* user_data);
void sink_set_on_entry_progress(ProgressSink* sink, SinkEntryProgressFn callback,
                                void* user_data);
void sink_set_on_log(ProgressSink* sink, SinkLogFn callback, void* user_data);
void sink_set_wait_if_paused(ProgressSink* sink, SinkNotifyFn callback, void* user_data);
void sink_set_on_finished(ProgressSink* sink, SinkNotifyFn callback, void* user_data);
void sink_set_on_output(ProgressSink* sink, SinkOutputFn callback, void* user_data);
void sink_set_on_message(ProgressSink* sink, SinkMessageFn callback, void* user_data);

// Questions: the slot's answer, or 0 / 0 / SINK_DEFAULT_PNG_LEVEL without one.
int sink_abort_requested(ProgressSink* sink);
int sink_image_format(ProgressSink* sink);
int sink_png_level(ProgressSink* sink);

// Reports; texts are only borrowed for the duration of the call.
void sink_show_source(ProgressSink* sink, const char* text);
void sink_show_destination(ProgressSink* sink, const char* text);
// A log line given as text: on_message receives it as foreign_text (shown as it stands).
void sink_log(ProgressSink* sink, const char* message, const char* detail);
// A log line by id (message may be null); on_log receives its Japanese text.
void sink_log_message(ProgressSink* sink, const Message* message, const char* detail);
void sink_log_id(ProgressSink* sink, MessageId id, const char* detail);
// The record's message, with the current error file name as the detail.
void sink_log_error(ProgressSink* sink, const ErrorRecord* err);
// One output file is complete (or was skipped); a SinkOutput value.
void sink_output_done(ProgressSink* sink, const char* path, int outcome);

// Counters are updated whether or not the slot is filled. The file slot receives
// (files_done, file_total); the entry slot (files_written, entries_done, entry_total),
// all after the update.
void sink_set_file_total(ProgressSink* sink, u32 n);
void sink_add_files_done(ProgressSink* sink, u32 n);
void sink_add_entry_total(ProgressSink* sink, u32 n);
void sink_add_entries_done(ProgressSink* sink, u32 n);
void sink_add_files_written(ProgressSink* sink, u32 n);

// Returns only when the job is not paused (at once without a slot).
void sink_wait_if_paused(ProgressSink* sink);
// The job is over: the last call of the job.
void sink_finished(ProgressSink* sink);
