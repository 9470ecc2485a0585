/*
 * Turns the result of each step in an output file's life into a message in err or a report to the
 * sink. A stage gets its file from output_take, writes to the file's stream, then passes it to
 * either output_publish or output_fail and lets go of it. A null or false result alone does not
 * mean failure, so callers look at skipped before giving up the entry.
 */
#include "content/output_report.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/path_manager.h"

namespace {

// Frees the problem's detail on every way out.
struct ProblemHolder {
    OutputProblem problem;
    ProblemHolder() = default;
    // A copy would clear the same detail twice.
    ProblemHolder(const ProblemHolder&) = delete;
    ProblemHolder& operator=(const ProblemHolder&) = delete;
    ~ProblemHolder() { output_problem_clear(&problem); }
};

}  // namespace

void output_report_problem(ErrorRecord* err, MessageId message, const OutputProblem& problem) {
    error_set_message(err, output_problem_message(message, problem));
}

OutputFile* output_reserve(PathManager* paths, const char* name, const char* extension,
                           const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                           bool* skipped) {
    if (skipped) *skipped = false;
    ProblemHolder holder;
    OutputFile* file = output_file_reserve(paths, name, extension, &holder.problem);
    // A null file without a problem kind passes through silently, leaving err untouched and
    // skipped false.
    if (file || holder.problem.kind == OutputProblemKind::none) return file;
    if (holder.problem.kind == OutputProblemKind::skipped) {
        if (skipped) *skipped = true;
        sink_output_done(sink, nullptr, SINK_OUTPUT_SKIPPED);
        return nullptr;
    }
    output_report_problem(err,
                          holder.problem.kind == OutputProblemKind::refused ? messages.create_failed
                                                                            : messages.no_name,
                          holder.problem);
    return nullptr;
}

bool output_publish(OutputFile* file, const FileTime* creation_time, ProgressSink* sink,
                    ErrorRecord* err, bool* skipped) {
    if (skipped) *skipped = false;
    ProblemHolder holder;
    HeapBlock<char> path;
    // Path and renamed state are taken beforehand, since the file is not used again once
    // output_file_publish has been called.
    path.reset(text_duplicate(output_file_path(file)));
    const int outcome = output_file_renamed(file) ? SINK_OUTPUT_RENAMED : SINK_OUTPUT_WRITTEN;
    if (output_file_publish(file, creation_time, &holder.problem)) {
        // Without memory for the path the sink still hears of the file.
        sink_output_done(sink, path.get(), outcome);
        return true;
    }
    if (holder.problem.kind == OutputProblemKind::skipped) {
        if (skipped) *skipped = true;
        sink_output_done(sink, nullptr, SINK_OUTPUT_SKIPPED);
        return false;
    }
    output_report_problem(err, MessageId::output_publish_failed, holder.problem);
    error_append_note(err, MessageId::note_nothing_kept);
    return false;
}

void output_fail(OutputFile* file, MessageId message, ErrorRecord* err) {
    if (!file) return;
    // An earlier message stands: when image_output has already reported an allocation failure,
    // only the note is added here.
    if (!error_is_set(err)) {
        const char* path = output_file_path(file);
        const PlatError code = output_file_write_error(file);
        HeapBlock<char> reason;
        // Without an error code or a text for it, the message carries the path alone.
        if (code) reason.reset(plat_error_text(code));
        if (reason)
            error_set(err, message, {msg_path(path), msg_text(reason.get())});
        else
            error_set(err, message, {msg_path(path)});
    }
    error_append_note(err, MessageId::note_nothing_kept);
    // Comes last because the path and the write error above are read from the file.
    output_file_discard(file);
}

OutputFile* output_take(PathManager* paths, const char* name, const char* extension,
                        const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                        bool* skipped) {
    // Null when no turn was set, and then naming goes ahead unordered. Otherwise wait and done
    // must pair even if no file results: in the conversion engine, wait lends the job's record of
    // names to these paths, and done hands it back and lets the next entry proceed.
    NamingTurn* turn = paths ? paths->naming_turn : nullptr;
    if (turn) turn->wait(turn, paths);
    OutputFile* file = output_reserve(paths, name, extension, messages, sink, err, skipped);
    // Shown before the turn is passed on, so destinations appear in entry order.
    if (file) sink_show_destination(sink, output_file_path(file));
    // The name is taken now (or none will be): a later entry finds it taken.
    if (turn) turn->done(turn, paths);
    return file;
}
