// A ProgressSink front end for tests: answers the sink's questions from settings, records
// every report, and can pause or abort the job at chosen points. Usable with the worker on
// its own thread: the worker writes the records, and the test reads them after
// wait_finished (or while the worker is blocked in a pause hook).
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/conversion_worker.h"
#include "report/progress_sink.h"

struct PlatEvent;

struct LogLine {
    LogLine() = default;
    LogLine(std::string message_text, std::string detail_text, bool detail_given, std::string by_id = {})
        : message(std::move(message_text)), detail(std::move(detail_text)), has_detail(detail_given),
          packed(std::move(by_id)) {}
    std::string message;  // Japanese; "(null)" never appears: a null text is recorded as ""
    std::string detail;
    bool has_detail = false;
    // The message by id (message_pack), empty when none was given; not compared.
    std::string packed;
    // As the dialog shows it: the message, then the detail in parentheses.
    std::string text() const { return has_detail ? message + "(" + detail + ")" : message; }
    // The message by id (none when packed is empty); its texts point into packed.
    Message by_id() const;
    bool operator==(const LogLine& other) const {
        return message == other.message && detail == other.detail && has_detail == other.has_detail;
    }
};
// A line of the message with its detail (may be null), as the recorder records it.
LogLine log_line_of(const Message& message, const char* detail);

class RecordingSink {
public:
    RecordingSink();
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // Fills all ten slots of sink, and the optional output slot, with this recorder.
    void attach(ProgressSink* sink);
    // True once on_finished has been called (waits up to timeout_ms).
    bool wait_finished(u32 timeout_ms = 120000);

    // ---- settings, read on the worker thread ----
    std::atomic<int> image_format{0};
    std::atomic<int> png_level{9};
    std::atomic<bool> abort{false};
    // Called at every pause point (the wait_if_paused slot) with its 1-based number; may set
    // abort or block until the test lets it go. With several workers it is called from
    // several threads at once.
    std::function<void(RecordingSink&, u32 pause_point)> on_pause_point;
    // Called for every destination shown, before the file is opened.
    std::function<void(RecordingSink&, const std::string& path)> on_destination;

    // ---- records ----
    std::vector<LogLine> log;  // oldest first
    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    // The optional output slot: paths of complete files, and the counts by outcome.
    std::vector<std::string> completed;
    u32 renamed = 0;
    u32 skipped = 0;
    // Last values reported through the two progress slots.
    u32 files_done = 0;
    u32 file_total = 0;
    u32 files_written = 0;
    u32 entries_done = 0;
    u32 entry_total = 0;
    u32 file_reports = 0;
    u32 entry_reports = 0;
    // A progress slot reported a counter smaller than the one before (must never happen).
    bool counter_went_back = false;
    // How often each question was asked. Questions may come from several threads at once (a
    // job with several workers); reports never do.
    std::atomic<u32> pause_points{0};
    std::atomic<u32> abort_questions{0};
    std::atomic<u32> format_questions{0};
    std::atomic<u32> level_questions{0};
    std::atomic<u32> finished{0};
    // A slot was called after on_finished (must never happen).
    bool called_after_finish = false;

private:
    PlatEvent* finished_event_;
};

// A job whose sink reports to recorder, with the given selection (the texts of a selection
// buffer, without the closing empty text; none leaves the list empty) and base folder
// ("" = the executable's folder). Null when memory runs out or the selection is refused.
ConversionJob* recording_job(RecordingSink& recorder, const std::vector<std::string>& selection,
                             const std::string& base_folder);

// Starts the job on its own thread and waits for on_finished; then gives the worker time to
// free the sink and the record, which it does after on_finished (up to 10 s for
// heap_test_live_blocks() to be back at live_blocks_before; the caller checks that).
// False when the thread did not start (the job is then freed) or the job did not end.
bool run_job_threaded(ConversionJob* job, RecordingSink& recorder, i64 live_blocks_before);
