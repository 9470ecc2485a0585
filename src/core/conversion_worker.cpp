#include "core/conversion_worker.h"

#include "core/conversion_engine.h"
#include "formats/entry_memory.h"
#include "formats/expander.h"
#include "io/file_stream.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "paths/output_file.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

namespace {

// Standalone BGM and PGD inputs are written below this folder of the base folder.
const char CONVERT_DIR[] = "convert";

// What one input file holds; released on every way out of the file's processing.
struct InputFile {
    char* path = nullptr;
    Stream* stream = nullptr;
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        stream_destroy(stream);
        heap_free(path);
    }
};

// Offers the whole input to the container formats that nest (an archive, in the input's own
// folder) or to the others, in the table's order; whether one took it. Stops at a failure.
int try_formats(bool nesting, const char* rel, Stream* input, PathManager* paths,
                ProgressSink* sink, ErrorRecord* err, EntryDispatcher* dispatcher = nullptr) {
    return expander_convert(nesting ? ContainerTrial::nesting : ContainerTrial::others, rel, input, paths,
                            sink, err, dispatcher);
}

// The input's path relative to the list's folder, or its file name without one.
const char* relative_name(const InputFileList* inputs, const char* path) {
    // A negative folder length means the list has no common folder. For C:\in\a\b.pac a length of
    // 6 gives a\b.pac; without a folder the last '\' is at 7 and the result is b.pac. The result
    // points into path and is valid only as long as path is.
    const i32 folder_length = file_list_folder_length(inputs);
    if (folder_length >= 0) return path + folder_length;
    const i32 cut = sjis_find_last(path, '\\');
    return cut >= 0 ? path + cut + 1 : path;
}

// The trials after the archive format (BGM, then PGD); then the input's report.
void convert_standalone(const char* rel, Stream* input, PathManager* paths, ProgressSink* sink,
                        ErrorRecord* err) {
    const int handled = try_formats(false, rel, input, paths, sink, err);
    if (error_is_set(err))
        sink_log_error(sink, err);
    else if (!handled && container_describe_damage(input, U64_ALL, err))
        sink_log_error(sink, err);
    else if (!handled)
        sink_log_id(sink, MessageId::not_a_game_file, error_file_name(err));
}

// An input that is no archive, converted on a worker of the job's engine.
void run_handed_out_input(const EntryWork& work, Stream* stream, PathManager* paths,
                          ProgressSink* sink, ErrorRecord* err) {
    convert_standalone(work.name, stream, paths, sink, err);
}

// The moment the outputs of one input file carry.
OutputMoment input_moment(const ConversionJob* job, Stream* input) {
    OutputMoment moment;
    if (job->moment == JobMoment::fixed) {
        moment = {true, job->moment_seconds};
    } else if (job->moment == JobMoment::input_time) {
        i64 seconds = 0;
        // A file time outside 1970 ... 9999 is held at the nearer end.
        if (file_stream_modified_time(input, &seconds))
            moment = {true, seconds < 0 ? 0 : seconds > UNIX_SECONDS_MAX ? UNIX_SECONDS_MAX : seconds};
    }
    return moment;
}

// Processes input i, reporting through sink (the job's, or its engine's walker sink). False
// when the job must end (after its one log line).
bool convert_input(ConversionJob* job, PathManager* paths, u32 i, ConversionEngine* engine,
                   ProgressSink* sink) {
    ErrorRecord* err = job->errors;

    sink_wait_if_paused(sink);
    error_clear(err);
    path_manager_clear_relative_dirs(paths);
    path_manager_clear_extra_dirs(paths);
    error_clear_file_names(err);
    if (sink_abort_requested(sink)) {
        sink_log_id(sink, MessageId::worker_aborted, nullptr);
        return false;
    }

    InputFile input;
    input.path = file_list_path(&job->inputs, i);
    if (!input.path) {
        sink_log_id(sink, MessageId::worker_no_path_memory, nullptr);
        return false;
    }
    sink_show_source(sink, input.path);
    input.stream = file_stream_create();
    if (!input.stream) {
        sink_log_id(sink, MessageId::worker_no_stream, nullptr);
        return false;
    }
    if (!input.stream->open(input.stream, input.path, STREAM_READ, STREAM_OPEN_EXISTING)) {
        sink_log_id(sink, MessageId::worker_open_failed, input.path);
        return false;
    }
    if (!error_push_file_name(err, input.path)) {
        sink_log_id(sink, MessageId::worker_error_name, input.path);
        return false;
    }
    paths->moment = input_moment(job, input.stream);
    const char* rel = relative_name(&job->inputs, input.path);
    if (!path_manager_push_relative_dir(paths, rel)) {
        sink_log_id(sink, MessageId::worker_archive_dir, rel);
        return false;
    }

    // Entries of this input are read by the workers from the same file.
    if (engine && !engine_begin_input(engine, input.path, i + 1 < file_list_count(&job->inputs))) {
        engine_drain(engine);
        engine = nullptr;
    }
    const int handled =
        try_formats(true, rel, input.stream, paths, sink, err, engine_dispatcher(engine));
    if (error_is_set(err)) {
        sink_log_error(sink, err);
    } else {
        path_manager_pop_relative_dir(paths);
        if (!handled) {
            if (!path_manager_push_relative_dir(paths, CONVERT_DIR)) {
                sink_log_id(sink, MessageId::worker_convert_dir, CONVERT_DIR);
                return false;
            }
            // Its size, and what it takes for the engine's count of memory.
            u64 size = 0;
            if (!stream_size64(input.stream, &size)) size = ~0ull;
            const EntryWork work{run_handed_out_input, rel, 0, u64_low(size), u64_high(size),
                                 nullptr, 1, nullptr, false,
                                 entry_memory_need(input.stream, u64_low(size), u64_high(size))};
            if (!engine || !engine_dispatch(engine, work, paths, err)) {
                engine_drain(engine);  // out of memory: converted here, after all before it
                convert_standalone(rel, input.stream, paths, sink, err);
            }
        }
    }
    // The base folder refused an output: the entry's line said why, and the job ends.
    return engine ? !engine_base_failed(engine) : !output_names_base_failed(paths);
}

// Sets the base output folder: the job's own, or the executable's folder.
bool set_base_folder(ConversionJob* job, PathManager* paths) {
    if (job->base_folder) {
        if (path_manager_set_base(paths, job->base_folder)) return true;
        sink_log_id(job->sink, MessageId::worker_base_folder, job->base_folder);
        return false;
    }
    if (set_base_to_exe_folder(paths)) return true;
    sink_log_id(job->sink, MessageId::worker_exe_folder, nullptr);
    return false;
}

void run_job(ConversionJob* job, PathManager* paths) {
    if (!path_manager_init(paths)) {
        sink_log_id(job->sink, MessageId::worker_paths_init, nullptr);
        return;
    }
    paths->skip_existing = job->skip_existing;
    if (!set_base_folder(job, paths)) return;
    // A base folder that cannot be written ends the job at once, with its reason.
    OutputProblem problem;
    const bool writable = output_base_check(paths, &problem);
    if (!writable) {
        const Message message = output_problem_message(MessageId::worker_base_unwritable, problem,
                                                       job->base_folder);
        sink_log_message(job->sink, &message, nullptr);
    }
    output_problem_clear(&problem);
    if (!writable) return;
    // Several workers: the entries go to an engine, and this thread walks the inputs and
    // archives. Without one (one worker, or none could start) it converts everything itself.
    // Each worker frees the blocks of its entries (pictures of megabytes): they must not stay
    // with the worker's own heap.
    if (job->workers > 1) plat_heap_return_large_blocks();
    ConversionEngine* engine = job->workers > 1 ? engine_create(job->workers, job->sink, paths) : nullptr;
    ProgressSink* sink = engine ? engine_walk_sink(engine) : job->sink;
    const u32 count = file_list_count(&job->inputs);
    for (u32 i = 0; i < count; ++i) {
        if (!convert_input(job, paths, i, engine, sink)) break;
        sink_add_files_done(sink, 1);
    }
    engine_destroy(engine);
}

void worker_thread_entry(void* argument) { ConversionWorker(static_cast<ConversionJob*>(argument)); }

}  // namespace

ConversionJob* conversion_job_create() {
    auto* job = static_cast<ConversionJob*>(heap_alloc(sizeof(ConversionJob)));
    if (!job) return nullptr;
    // The zeroed record lets a half-built job go through conversion_job_free: whichever of errors
    // and sink was not made is null there.
    mem_fill(job, 0, sizeof(ConversionJob));
    file_list_init(&job->inputs);
    job->errors = error_record_create(0);
    job->sink = sink_create();
    if (!job->errors || !job->sink) {
        conversion_job_free(job);
        return nullptr;
    }
    return job;
}

bool conversion_moment_from_environment(JobMoment* moment, i64* seconds) {
    if (!moment || !seconds) return false;
    HeapBlock<char> value(plat_environment(SOURCE_DATE_EPOCH_NAME));
    if (!value) return true;
    i64 parsed = 0;
    if (!parse_unix_seconds(value.get(), &parsed)) return false;
    *moment = JobMoment::fixed;
    *seconds = parsed;
    return true;
}

void conversion_job_free(ConversionJob* job) {
    if (!job) return;
    sink_destroy(job->sink);
    error_record_destroy(job->errors);
    file_list_clear(&job->inputs);
    heap_free(job->base_folder);
    mem_fill(job, 0, sizeof(ConversionJob));
    heap_free(job);
}

bool conversion_job_start(ConversionJob* job) {
    if (!job) return false;
    // After a successful start the caller must not touch the job again, not even to read it: the
    // worker may already have freed it.
    return plat_thread_start(worker_thread_entry, job);
}

void ConversionWorker(ConversionJob* job) {
    if (!job) return;
    sink_set_file_total(job->sink, file_list_count(&job->inputs));
    sink_add_entry_total(job->sink, 0);

    // Lives on this thread's stack and starts zeroed, so path_manager_destroy below gets a defined
    // object even when run_job stops at path_manager_init.
    PathManager paths{};
    run_job(job, &paths);

    // run_job may return at any stage, so the release is done here for all its exits. Everything
    // but the sink and the job record goes first, so it is already released when sink_finished
    // reports the end.
    error_record_destroy(job->errors);
    job->errors = nullptr;
    path_manager_destroy(&paths);
    file_list_clear(&job->inputs);
    heap_free(job->base_folder);
    job->base_folder = nullptr;
    // The sink's last use: the front end may free its context here.
    sink_finished(job->sink);
    sink_destroy(job->sink);
    mem_fill(job, 0, sizeof(ConversionJob));
    heap_free(job);
}

int set_base_to_exe_folder(PathManager* paths) {
    if (!paths) return 0;
    char* exe = plat_executable_path();
    if (!exe) return 0;
    // Cut after the last '\' (a trail byte 0x5C is not one); a text without any stays whole.
    const i32 cut = sjis_find_last(exe, '\\');
    if (cut >= 0) exe[cut + 1] = '\0';
    const int result = path_manager_set_base(paths, exe);
    heap_free(exe);
    return result;
}
