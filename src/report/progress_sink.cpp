/*
 * Carries progress, log lines and questions from a running job to whatever front end has filled
 * the sink's callback slots. Each slot pairs a function with its user_data, and an empty slot is
 * skipped or answered with a default, so a job can run with some slots unset or with a null sink.
 * The sink also keeps the running counters: a change to one is stored first and then reported with
 * the current values. Callbacks run directly on the calling thread, before the sink function
 * returns.
 */
#include "report/progress_sink.h"

#include "report/error_record.h"
#include "base/heap.h"
#include "base/heap_block.h"

namespace {

// Replaces both halves of the slot together, so a callback is paired with the user_data it was
// registered with. Storing a null callback empties the slot again.
template <typename Fn>
void store(SinkSlot<Fn>& slot, Fn callback, void* user_data) {
    slot.callback = callback;
    slot.user_data = user_data;
}

// The slot is chosen by a pointer to member, which lets one function serve every query; sink must
// be tested before that pointer is applied to it. The fallback covers only a missing sink or
// callback: an answer from the callback is passed on without a range check.
int ask(ProgressSink* sink, SinkSlot<SinkQueryFn> ProgressSink::*slot, int fallback) {
    if (!sink || !(sink->*slot).callback) return fallback;
    return (sink->*slot).callback((sink->*slot).user_data);
}

void show(ProgressSink* sink, SinkSlot<SinkTextFn> ProgressSink::*slot, const char* text) {
    if (sink && (sink->*slot).callback) (sink->*slot).callback((sink->*slot).user_data, text);
}

void notify(ProgressSink* sink, SinkSlot<SinkNotifyFn> ProgressSink::*slot) {
    if (sink && (sink->*slot).callback) (sink->*slot).callback((sink->*slot).user_data);
}

// Expects a non-null sink, which the callers have checked. The counters are read at the time of
// the call, so they must be updated first.
void report_files(ProgressSink* sink) {
    if (sink->on_file_progress.callback)
        sink->on_file_progress.callback(sink->on_file_progress.user_data, sink->files_done,
                                        sink->file_total);
}

// Shared by three counters, so a change to one sends them all. With 2 files written and 3 of 10
// entries done, the callback gets 2, 3, 10. The sink must not be null.
void report_entries(ProgressSink* sink) {
    if (sink->on_entry_progress.callback)
        sink->on_entry_progress.callback(sink->on_entry_progress.user_data, sink->files_written,
                                         sink->entries_done, sink->entry_total);
}

}  // namespace

ProgressSink* sink_create() {
    auto* sink = static_cast<ProgressSink*>(heap_alloc(sizeof(ProgressSink)));
    // Zero filling is what makes the slots empty and starts the counters at 0; the heap block is
    // not otherwise initialised.
    if (sink) mem_fill(sink, 0, sizeof(ProgressSink));
    return sink;
}

// Frees the sink alone; what the user_data pointers refer to stays with those who registered it.
void sink_destroy(ProgressSink* sink) {
    if (!sink) return;
    mem_fill(sink, 0, sizeof(ProgressSink));
    heap_free(sink);
}

void sink_set_is_abort_requested(ProgressSink* sink, SinkQueryFn callback, void* user_data) {
    if (sink) store(sink->is_abort_requested, callback, user_data);
}
void sink_set_get_image_format(ProgressSink* sink, SinkQueryFn callback, void* user_data) {
    if (sink) store(sink->get_image_format, callback, user_data);
}
void sink_set_get_png_level(ProgressSink* sink, SinkQueryFn callback, void* user_data) {
    if (sink) store(sink->get_png_level, callback, user_data);
}
void sink_set_show_source(ProgressSink* sink, SinkTextFn callback, void* user_data) {
    if (sink) store(sink->show_source, callback, user_data);
}
void sink_set_show_destination(ProgressSink* sink, SinkTextFn callback, void* user_data) {
    if (sink) store(sink->show_destination, callback, user_data);
}
void sink_set_on_file_progress(ProgressSink* sink, SinkFileProgressFn callback, void* user_data) {
    if (sink) store(sink->on_file_progress, callback, user_data);
}
void sink_set_on_entry_progress(ProgressSink* sink, SinkEntryProgressFn callback,
                                void* user_data) {
    if (sink) store(sink->on_entry_progress, callback, user_data);
}
void sink_set_on_log(ProgressSink* sink, SinkLogFn callback, void* user_data) {
    if (sink) store(sink->on_log, callback, user_data);
}
void sink_set_wait_if_paused(ProgressSink* sink, SinkNotifyFn callback, void* user_data) {
    if (sink) store(sink->wait_if_paused, callback, user_data);
}
void sink_set_on_finished(ProgressSink* sink, SinkNotifyFn callback, void* user_data) {
    if (sink) store(sink->on_finished, callback, user_data);
}

void sink_set_on_message(ProgressSink* sink, SinkMessageFn callback, void* user_data) {
    if (sink) store(sink->on_message, callback, user_data);
}

void sink_set_on_output(ProgressSink* sink, SinkOutputFn callback, void* user_data) {
    if (sink) store(sink->on_output, callback, user_data);
}

// With nobody to ask, the answer is 0 and the job goes on.
int sink_abort_requested(ProgressSink* sink) {
    return ask(sink, &ProgressSink::is_abort_requested, 0);
}
int sink_image_format(ProgressSink* sink) {
    return ask(sink, &ProgressSink::get_image_format, IMAGE_FORMAT_ALL_BMP);
}
int sink_png_level(ProgressSink* sink) {
    return ask(sink, &ProgressSink::get_png_level, SINK_DEFAULT_PNG_LEVEL);
}

void sink_show_source(ProgressSink* sink, const char* text) {
    show(sink, &ProgressSink::show_source, text);
}
void sink_show_destination(ProgressSink* sink, const char* text) {
    show(sink, &ProgressSink::show_destination, text);
}

void sink_log(ProgressSink* sink, const char* message, const char* detail) {
    if (!sink) return;
    // on_message takes precedence: when it is set, on_log is not called, so a line is not shown
    // twice.
    if (sink->on_message.callback) {
        Message by_id;
        // Plain text has no id of its own, so it travels as the argument of foreign_text. A null
        // message leaves the id at none, and the callback then gets a null pointer. by_id lives on
        // this stack frame, so the pointer holds only during the callback.
        if (message) by_id = message_make(MessageId::foreign_text, {msg_text(message)});
        sink->on_message.callback(sink->on_message.user_data,
                                  by_id.id != MessageId::none ? &by_id : nullptr, detail);
        return;
    }
    if (sink->on_log.callback) sink->on_log.callback(sink->on_log.user_data, message, detail);
}

void sink_log_message(ProgressSink* sink, const Message* message, const char* detail) {
    if (!sink) return;
    // A null pointer and the id none both mean a line without a message; they are merged here so
    // that callbacks need to test only for null.
    const bool none = !message || message->id == MessageId::none;
    if (sink->on_message.callback) {
        sink->on_message.callback(sink->on_message.user_data, none ? nullptr : message, detail);
        return;
    }
    // Tested before the text is made, so no memory is spent on a line that nobody receives.
    if (!sink->on_log.callback) return;
    // Without memory for the text, the line shows its detail alone.
    HeapBlock<char> text(none ? nullptr : message_text(MessageLanguage::japanese, *message));
    // The block frees the text when this function returns, so a callback that needs it later must
    // copy it.
    sink->on_log.callback(sink->on_log.user_data, text.get(), detail);
}

void sink_log_id(ProgressSink* sink, MessageId id, const char* detail) {
    const Message message = message_make(id);
    sink_log_message(sink, &message, detail);
}

void sink_log_error(ProgressSink* sink, const ErrorRecord* err) {
    Message message;
    // The result can be ignored: with no error in force message stays none, and the line carries
    // just the current file name. The message's texts are borrowed from err, which must stay
    // unchanged until the log call returns.
    error_get(err, &message);
    sink_log_message(sink, &message, error_file_name(err));
}

void sink_output_done(ProgressSink* sink, const char* path, int outcome) {
    if (sink && sink->on_output.callback) sink->on_output.callback(sink->on_output.user_data, path, outcome);
}

void sink_set_file_total(ProgressSink* sink, u32 n) {
    if (!sink) return;
    // Replaces the total, while the sink_add functions below add to their counters.
    sink->file_total = n;
    report_files(sink);
}
void sink_add_files_done(ProgressSink* sink, u32 n) {
    if (!sink) return;
    sink->files_done += n;
    report_files(sink);
}
void sink_add_entry_total(ProgressSink* sink, u32 n) {
    if (!sink) return;
    sink->entry_total += n;
    report_entries(sink);
}
void sink_add_entries_done(ProgressSink* sink, u32 n) {
    if (!sink) return;
    sink->entries_done += n;
    report_entries(sink);
}
void sink_add_files_written(ProgressSink* sink, u32 n) {
    if (!sink) return;
    sink->files_written += n;
    report_entries(sink);
}

// A callback that blocks holds up the calling thread, which is how a pause takes effect.
void sink_wait_if_paused(ProgressSink* sink) { notify(sink, &ProgressSink::wait_if_paused); }
void sink_finished(ProgressSink* sink) { notify(sink, &ProgressSink::on_finished); }
