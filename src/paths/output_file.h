// Output files: every output is written without a name and given its final name only once
// the last byte is written, by a call that fails when anything stands there: no partial file
// ever stands under a final name, nothing is replaced, and no output is ever a link.
//
// The seam between naming and writing:
//   1. output_file_reserve (naming): walks the output naming candidates in their
//      order (the name, then 1-9 leading underscores, then the same in the numbered sibling
//      folders 01-99) and chooses the first one that the job has not given out and where
//      nothing stands: every folder below the base is opened without following links (a
//      link, or a file where a folder goes, counts as taken), and the folders of the last
//      output folder stay open for the next entries. The name is recorded as given (the
//      job's OutputNames) and the output's file is created in its folder. Nothing is ever
//      opened through a link below the base.
//   2. output_file_stream (writing): a Stream that writes into that file.
//   3. output_file_publish: gives the file its name. When someone outside the job took the
//      name meanwhile, the output goes to the next free candidate (with skip_existing it is
//      skipped). Or output_file_discard: removes the file. A given name stays taken for the
//      rest of the job, published or not, so every thread count gives the tree of one.
// content/output_report.h turns the problems of these steps into the entry's messages.
//
// Threads: the reservation reads the PathManager's stacks, which hold no lock: reserve on
// one thread at a time (the job's naming thread, in entry order). An OutputFile once
// reserved belongs to one thread at a time, any thread; a publication that needs another
// name and the release of its folders take the OutputNames' lock. The only process-wide
// state is the platform's table of unfinished outputs (removed on a second interrupt,
// plat_output_remove_unfinished) and its test hook.
#pragma once
#include "io/stream.h"
#include "messages/message.h"
#include "platform/platform.h"

struct PathManager;
struct OutputNames;
struct OutputFile;

enum class OutputProblemKind {
    none,
    no_name,  // no candidate could be made (memory, a name that cannot be one), or every
              // candidate is taken
    refused,  // the system refused a folder or a file (or the publication)
    skipped,  // skip_existing is set and the first candidate is taken: nothing was made
};
// Why a reservation, a base check or a publication failed. path (heap text, or null when
// there is nothing to say beyond the kind): the path concerned; with it, the reason: why every
// candidate is out of reach (reason_*), or foreign_text with the system's reason_text (heap
// text; null when memory ran out).
struct OutputProblem {
    OutputProblemKind kind = OutputProblemKind::none;
    PlatError code = 0;
    char* path = nullptr;
    MessageId reason = MessageId::none;
    char* reason_text = nullptr;
};
// Frees the texts and resets the record.
void output_problem_clear(OutputProblem* problem);
// The message id about the problem: its path and reason appended (without a path, the
// fallback path alone, or nothing). Its texts are borrowed from the problem.
Message output_problem_message(MessageId id, const OutputProblem& problem,
                               const char* fallback_path = nullptr);

// Reserves the output for name (with its extension replaced by extension; null keeps it)
// below the PathManager's current folders. Null, with *problem filled (problem may be null),
// when no output could be taken; a null paths or name is no_name without a detail. With
// paths->skip_existing only the first candidate is tried: when a file, folder or link
// stands under its name the result is skipped; one that cannot be made is a failure.
OutputFile* output_file_reserve(PathManager* paths, const char* name, const char* extension,
                                OutputProblem* problem);
// The final full path (internal form), for display and messages.
const char* output_file_path(const OutputFile* file);
// True when the output is not the first candidate (underscores or a numbered folder).
bool output_file_renamed(const OutputFile* file);
// The stream into the output's file; owned by the OutputFile (never destroyed by the caller).
Stream* output_file_stream(OutputFile* file);
// The system's reason of the stream's last failed write (0 when none).
PlatError output_file_write_error(const OutputFile* file);
// Publishes the complete file and frees the OutputFile. False (nothing left on disk, *problem
// filled) when it cannot be published: refused, no_name when every later candidate is out of
// reach too, or skipped (skip_existing, the name taken meanwhile).
bool output_file_publish(OutputFile* file, const FileTime* creation_time, OutputProblem* problem);
// Removes what the output wrote and frees the OutputFile.
void output_file_discard(OutputFile* file);

// The job's record of output names: the names given out, where each folder and name's next
// free candidate is, the base folder once opened and the folders of the last output folder.
// Created on the first reservation, freed with the PathManager (after every OutputFile).
void output_names_destroy(OutputNames* names);
// True once the base output folder itself could not be opened, created or written (or a
// folder or file below it could not be created because its file system is read-only or
// full): every further reservation fails at once with that reason, and the job should end.
bool output_names_base_failed(const PathManager* paths);
// Checks that the base folder can be written (creating it when missing) by taking a
// temporary in it; false with *problem filled otherwise.
bool output_base_check(PathManager* paths, OutputProblem* problem);
