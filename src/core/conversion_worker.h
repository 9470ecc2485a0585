// ConversionWorker: runs one conversion job over a list of input files on a thread of its
// own, offering each file to the PAC, BGM and PGD expanders in that order. It owns the job
// from its start, reports only through the job's ProgressSink, and frees all of the job at
// the end.
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "paths/input_file_list.h"

struct PathManager;

enum class JobMoment : u8 {
    now,         // the moment each file is written (the default)
    fixed,       // moment_seconds, for every output (SOURCE_DATE_EPOCH)
    input_time,  // the modification time of the input file the output comes from
};

struct ConversionJob {
    ErrorRecord* errors;
    ProgressSink* sink;
    InputFileList inputs;
    // Base output folder (heap text), or null for the executable's folder. Should be a full
    // path: the file layer resolves a relative one against the executable's folder.
    char* base_folder;
    // Non-zero: an output whose first-choice name exists is skipped, never renamed.
    int skip_existing;
    // Threads converting entries: 0 or 1, the worker's own thread alone; more, an engine of
    // that many (conversion_engine.h) with exactly the same results.
    u32 workers;
    // The moment PNG outputs carry (tIME, "Created Time").
    JobMoment moment;
    i64 moment_seconds;  // JobMoment::fixed: seconds since 1970-01-01 UTC
};

// A job with an empty ErrorRecord (1024-byte message buffer), a sink with every slot empty,
// an empty input list and no base folder; null when memory runs out.
ConversionJob* conversion_job_create();
// The name of the environment variable that fixes the moment (reproducible outputs).
inline constexpr char SOURCE_DATE_EPOCH_NAME[] = "SOURCE_DATE_EPOCH";
// Reads SOURCE_DATE_EPOCH: JobMoment::fixed and its seconds when it holds seconds since
// 1970 (a decimal integer); both left alone when it is not set. False, with both left alone,
// when it is set to anything else.
bool conversion_moment_from_environment(JobMoment* moment, i64* seconds);
// Frees a job that was never started: sink, error record, input list, base folder, record.
void conversion_job_free(ConversionJob* job);

// Starts ConversionWorker on a new thread with the default stack size. On success the job
// belongs to the worker, which calls the sink's on_finished exactly once, as its last use
// of the sink, and frees everything. On failure nothing has run: the job is still the
// caller's (conversion_job_free).
bool conversion_job_start(ConversionJob* job);

// The worker routine itself (the started thread runs it); frees the job before returning.
void ConversionWorker(ConversionJob* job);

// Sets the PathManager's base folder to the folder of the running executable.
int set_base_to_exe_folder(PathManager* paths);
