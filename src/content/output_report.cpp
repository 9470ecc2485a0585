#include "content/output_report.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "paths/path_manager.h"

const char OUTPUT_NOTHING_KEPT[] = "(出力ファイルは残していません)";

namespace {

const char MSG_PUBLISH_FAILED[] = "出力ファイルの確定エラー: ";

// Frees the problem's detail on every way out.
struct ProblemHolder {
    OutputProblem problem;
    ProblemHolder() = default;
    ProblemHolder(const ProblemHolder&) = delete;
    ProblemHolder& operator=(const ProblemHolder&) = delete;
    ~ProblemHolder() { output_problem_clear(&problem); }
};

// message + detail, with ": " between them unless the message already ends with a
// separator of its own ("...: ", ".../").
void set_with_detail(ErrorRecord* err, const char* message, const char* detail) {
    const size_t n = text_length(message);
    const bool separated = n > 0 && (message[n - 1] == ' ' || message[n - 1] == '/');
    HeapBlock<char> joined;
    if (!separated) joined.reset(text_join(message, ": "));
    error_set_text2(err, joined ? joined.get() : message, detail);
}

}  // namespace

void output_report_problem(ErrorRecord* err, const char* message, const OutputProblem& problem) {
    if (problem.detail)
        set_with_detail(err, message, problem.detail);
    else
        error_set_text(err, message);
}

OutputFile* output_reserve(PathManager* paths, const char* name, const char* extension,
                           const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                           bool* skipped) {
    if (skipped) *skipped = false;
    ProblemHolder holder;
    OutputFile* file = output_file_reserve(paths, name, extension, &holder.problem);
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
    output_report_problem(err, MSG_PUBLISH_FAILED, holder.problem);
    error_append_text(err, OUTPUT_NOTHING_KEPT);
    return false;
}

void output_fail(OutputFile* file, const char* message, ErrorRecord* err) {
    if (!file) return;
    if (!error_is_set(err)) {
        const char* path = output_file_path(file);
        const PlatError code = output_file_write_error(file);
        HeapBlock<char> reason;
        if (code) reason.reset(plat_error_text(code));
        HeapBlock<char> head;
        if (reason) head.reset(text_join(path, ": "));
        HeapBlock<char> detail;
        if (head) detail.reset(text_join(head.get(), reason.get()));
        set_with_detail(err, message, detail ? detail.get() : path);
    }
    error_append_text(err, OUTPUT_NOTHING_KEPT);
    output_file_discard(file);
}

OutputFile* output_take(PathManager* paths, const char* name, const char* extension,
                        const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                        bool* skipped) {
    NamingTurn* turn = paths ? paths->naming_turn : nullptr;
    if (turn) turn->wait(turn, paths);
    OutputFile* file = output_reserve(paths, name, extension, messages, sink, err, skipped);
    if (file) sink_show_destination(sink, output_file_path(file));
    // The name is taken now (or none will be): a later entry finds it taken.
    if (turn) turn->done(turn, paths);
    return file;
}
