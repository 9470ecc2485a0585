#include "content/output_report.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"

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

}  // namespace

void output_report_problem(ErrorRecord* err, const char* message, const OutputProblem& problem) {
    if (problem.detail)
        error_set_text2(err, message, problem.detail);
    else
        error_set_text(err, message);
}

OutputFile* output_reserve(PathManager* paths, const char* name, const char* extension,
                           const OutputMessages& messages, ErrorRecord* err) {
    ProblemHolder holder;
    OutputFile* file = output_file_reserve(paths, name, extension, &holder.problem);
    if (file || holder.problem.kind == OutputProblemKind::none) return file;
    output_report_problem(err,
                          holder.problem.kind == OutputProblemKind::refused ? messages.create_failed
                                                                            : messages.no_name,
                          holder.problem);
    return nullptr;
}

bool output_publish(OutputFile* file, const FileTime* creation_time, ErrorRecord* err) {
    ProblemHolder holder;
    if (output_file_publish(file, creation_time, &holder.problem)) return true;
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
        error_set_text2(err, message, detail ? detail.get() : path);
    }
    error_append_text(err, OUTPUT_NOTHING_KEPT);
    output_file_discard(file);
}
