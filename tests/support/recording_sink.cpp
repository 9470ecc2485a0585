/*
 * Connects a ProgressSink's slots to a RecordingSink, which every callback gets back as its user
 * data. Each slot but the finished one first checks that the job is still running, then answers
 * from a setting or stores what was reported. recording_job builds a job whose sink is attached
 * this way; run_job_threaded starts it and blocks on the event that the finished slot sets. The
 * vectors and plain counters have no lock, so reports must not overlap, while the settings and
 * question counts are atomic.
 */
#include "support/recording_sink.h"

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

RecordingSink& of(void* user_data) { return *static_cast<RecordingSink*>(user_data); }
std::string text_of(const char* text) { return text ? text : ""; }

// Only sets a flag that stays set; the late call is still recorded or answered as usual.
void check_running(RecordingSink& r) {
    if (r.finished.load() != 0) r.called_after_finish = true;
}

int ask_abort(void* u) {
    check_running(of(u));
    ++of(u).abort_questions;
    return of(u).abort.load() ? 1 : 0;
}
int ask_format(void* u) {
    check_running(of(u));
    ++of(u).format_questions;
    return of(u).image_format.load();
}
int ask_level(void* u) {
    check_running(of(u));
    ++of(u).level_questions;
    return of(u).png_level.load();
}
void show_source(void* u, const char* text) {
    check_running(of(u));
    of(u).sources.push_back(text_of(text));
}
void show_destination(void* u, const char* text) {
    RecordingSink& r = of(u);
    check_running(r);
    r.destinations.push_back(text_of(text));
    // The path is recorded first, so the hook already finds it as the last of destinations.
    if (r.on_destination) r.on_destination(r, r.destinations.back());
}
void file_progress(void* u, u32 done, u32 total) {
    RecordingSink& r = of(u);
    check_running(r);
    // Compared before the old values are overwritten. Equal values are accepted: after 3 of 10, a
    // report of 2 of 10 sets the flag, and so does 3 of 9.
    if (done < r.files_done || total < r.file_total) r.counter_went_back = true;
    r.files_done = done;
    r.file_total = total;
    ++r.file_reports;
}
void entry_progress(void* u, u32 written, u32 done, u32 total) {
    RecordingSink& r = of(u);
    check_running(r);
    if (written < r.files_written || done < r.entries_done || total < r.entry_total)
        r.counter_went_back = true;
    r.files_written = written;
    r.entries_done = done;
    r.entry_total = total;
    ++r.entry_reports;
}
void log_line(void* u, const Message* message, const char* detail) {
    check_running(of(u));
    // Without a message the line gets an empty text and an empty packed form. has_detail keeps a
    // null detail apart from an empty one.
    of(u).log.push_back(message ? log_line_of(*message, detail) : LogLine("", text_of(detail), detail != nullptr));
}
void wait_if_paused(void* u) {
    RecordingSink& r = of(u);
    check_running(r);
    // The number is the result of the atomic increment itself, so two workers arriving together
    // get different numbers.
    const u32 point = ++r.pause_points;
    if (r.on_pause_point) r.on_pause_point(r, point);
}

void output_done(void* u, const char* path, int outcome) {
    RecordingSink& r = of(u);
    check_running(r);
    // A skipped output is counted but its path is not recorded; a renamed one is counted and also
    // listed as completed.
    if (outcome == SINK_OUTPUT_SKIPPED) {
        ++r.skipped;
        return;
    }
    r.completed.push_back(text_of(path));
    if (outcome == SINK_OUTPUT_RENAMED) ++r.renamed;
}

}  // namespace

// The result is valid only while this line exists and packed is unchanged, because the message's
// texts point into it.
Message LogLine::by_id() const {
    Message message;
    if (!packed.empty()) message_unpack(reinterpret_cast<const u8*>(packed.data()), &message);
    return message;
}

LogLine log_line_of(const Message& message, const char* detail) {
    LogLine line;
    // The text is a heap block owned by this function; it is copied into the line before being
    // freed.
    char* text = message_text(MessageLanguage::japanese, message);
    line.message = text ? text : "";
    heap_free(text);
    line.detail = detail ? detail : "";
    line.has_detail = detail != nullptr;
    line.packed.resize(message_packed_size(message));
    message_pack(message, reinterpret_cast<u8*>(line.packed.data()));
    return line;
}

RecordingSink::RecordingSink() : finished_event_(plat_event_create(false)) {}

RecordingSink::~RecordingSink() { plat_event_destroy(finished_event_); }

// The sink gets a plain pointer to this recorder, so the recorder must outlive the last call the
// sink makes.
void RecordingSink::attach(ProgressSink* sink) {
    sink_set_is_abort_requested(sink, ask_abort, this);
    sink_set_get_image_format(sink, ask_format, this);
    sink_set_get_png_level(sink, ask_level, this);
    sink_set_show_source(sink, show_source, this);
    sink_set_show_destination(sink, show_destination, this);
    sink_set_on_file_progress(sink, file_progress, this);
    sink_set_on_entry_progress(sink, entry_progress, this);
    sink_set_on_message(sink, log_line, this);
    sink_set_wait_if_paused(sink, wait_if_paused, this);
    sink_set_on_output(sink, output_done, this);
    sink_set_on_finished(
        sink,
        [](void* u) {
            RecordingSink& r = of(u);
            // Set before the event, so a waiting test sees the count.
            r.finished.fetch_add(1);
            plat_event_set(r.finished_event_);
        },
        this);
}

bool RecordingSink::wait_finished(u32 timeout_ms) {
    return plat_event_wait(finished_event_, timeout_ms);
}

ConversionJob* recording_job(RecordingSink& recorder, const std::vector<std::string>& selection,
                             const std::string& base_folder) {
    ConversionJob* job = conversion_job_create();
    if (!job) return nullptr;
    recorder.attach(job->sink);
    if (!selection.empty()) {
        std::string buffer;
        // Each text keeps its own NUL and one more closes the list: "a" and "b" give a, NUL, b,
        // NUL, NUL.
        for (const std::string& text : selection) buffer += text + '\0';
        buffer += '\0';
        if (!file_list_set(&job->inputs, buffer.c_str())) {
            conversion_job_free(job);
            return nullptr;
        }
    }
    if (!base_folder.empty()) {
        job->base_folder = text_duplicate(base_folder.c_str());
        if (!job->base_folder) {
            conversion_job_free(job);
            return nullptr;
        }
    }
    return job;
}

// Takes the job over in every case: the caller must not use or free it afterwards, even when the
// result is false.
bool run_job_threaded(ConversionJob* job, RecordingSink& recorder, i64 live_blocks_before) {
    if (!conversion_job_start(job)) {
        conversion_job_free(job);
        return false;
    }
    // After a timeout the worker may still be using the job, so it is not freed here.
    if (!recorder.wait_finished()) return false;
    // The worker still frees the sink and the job record after on_finished.
    for (int i = 0; i < 10000 && heap_test_live_blocks() != live_blocks_before; ++i)
        plat_sleep(1);
    return true;
}
