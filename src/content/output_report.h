// Output reports: the output stages' side of the output seam (paths/output_file.h). Each
// step's problem becomes the entry's message as the log shows it: the stage's own message,
// then the path, ": " and the system's reason; once an output was taken and given up, the
// note that nothing of it was kept follows.
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "paths/output_file.h"

// The stage's messages for a reservation that fails.
struct OutputMessages {
    MessageId no_name;        // no candidate could be made or every candidate is taken
    MessageId create_failed;  // the system refused a folder or file
};

// output_file_reserve with the problem set in err (the first message wins, as always). A
// skipped output (skip_existing) is no failure: null, nothing in err, *skipped set (skipped
// may be null) and the sink told.
OutputFile* output_reserve(PathManager* paths, const char* name, const char* extension,
                           const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                           bool* skipped);
// output_reserve for an entry, showing the path as the destination. On a job of several
// threads this happens in the entry's naming turn (PathManager::naming_turn), so that names,
// skips and destinations are those of one thread, in entry order.
OutputFile* output_take(PathManager* paths, const char* name, const char* extension,
                        const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                        bool* skipped);
// output_file_publish; the sink hears of the complete file (written or renamed). A failed
// publication is reported with the path, the reason and the note. With skip_existing, a name
// taken meanwhile by someone else skips the output as output_reserve does: false, nothing in
// err, *skipped set (skipped may be null).
bool output_publish(OutputFile* file, const FileTime* creation_time, ProgressSink* sink,
                    ErrorRecord* err, bool* skipped = nullptr);
// Gives the output up: sets message with the path (and the write's reason, when a write
// failed) unless err already holds a message, appends note_nothing_kept, and discards.
void output_fail(OutputFile* file, MessageId message, ErrorRecord* err);
// message with the problem's path and reason (output_problem_message).
void output_report_problem(ErrorRecord* err, MessageId message, const OutputProblem& problem);
