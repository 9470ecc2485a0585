#include "cli/convert.h"

#include "cli/inputs.h"
#include "cli/reporter.h"
#include "core/conversion_worker.h"
#include "io/heap.h"
#include "io/text.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

constexpr u32 TICK_MS = 100;

// What the sink's callbacks share with the command; lives until the job's on_finished.
struct JobContext {
    Reporter* reporter;
    int image_format;
    int png_level;
    PlatEvent* finished;
    u32 files_done;
    u32 file_total;
};

JobContext* context_of(void* user_data) { return static_cast<JobContext*>(user_data); }

int on_is_abort_requested(void*) { return console_interrupt_requested() ? 1 : 0; }
int on_get_image_format(void* user_data) { return context_of(user_data)->image_format; }
int on_get_png_level(void* user_data) { return context_of(user_data)->png_level; }
void on_show_source(void* user_data, const char* text) {
    context_of(user_data)->reporter->set_source(text);
}
// Only the source is shown: destinations change too quickly to be read.
void on_show_destination(void*, const char*) {}
void on_file_progress(void* user_data, u32 done, u32 total) {
    JobContext* context = context_of(user_data);
    context->files_done = done;
    context->file_total = total;
    context->reporter->set_files(done, total);
}
void on_entry_progress(void* user_data, u32 written, u32 done, u32 total) {
    context_of(user_data)->reporter->set_entries(written, done, total);
}
void on_log(void* user_data, const char* message, const char* detail) {
    context_of(user_data)->reporter->log(message, detail);
}
// There is no pause on the command line.
void on_wait_if_paused(void*) {}
void on_finished(void* user_data) { plat_event_set(context_of(user_data)->finished); }

enum class JobOutcome { completed, ended_early, not_started };

JobOutcome run_job(const Selection& selection, const char* base_folder, const CliOptions& options,
                   Reporter* reporter, PlatEvent* finished) {
    ConversionJob* job = conversion_job_create();
    if (!job || !file_list_set(&job->inputs, selection.buffer) ||
        !(job->base_folder = text_duplicate(base_folder))) {
        conversion_job_free(job);
        reporter->error("out of memory");
        return JobOutcome::not_started;
    }
    job->workers = options.jobs > 0 ? options.jobs : plat_cpu_count();
    JobContext context{reporter, options.image_format, options.png_level, finished, 0, 0};
    ProgressSink* sink = job->sink;
    sink_set_is_abort_requested(sink, on_is_abort_requested, &context);
    sink_set_get_image_format(sink, on_get_image_format, &context);
    sink_set_get_png_level(sink, on_get_png_level, &context);
    sink_set_show_source(sink, on_show_source, &context);
    sink_set_show_destination(sink, on_show_destination, &context);
    sink_set_on_file_progress(sink, on_file_progress, &context);
    sink_set_on_entry_progress(sink, on_entry_progress, &context);
    sink_set_on_log(sink, on_log, &context);
    sink_set_wait_if_paused(sink, on_wait_if_paused, &context);
    sink_set_on_finished(sink, on_finished, &context);

    plat_event_reset(finished);
    if (!conversion_job_start(job)) {
        conversion_job_free(job);
        reporter->error("cannot start the conversion thread");
        return JobOutcome::not_started;
    }
    bool noted = false;
    while (!plat_event_wait(finished, TICK_MS)) {
        if (!noted && console_interrupt_requested()) {
            reporter->note("stopping after the current entry; Ctrl-C again quits at once");
            noted = true;
        }
        reporter->tick();
    }
    reporter->end_job();
    // Files not reached are not counted as done: a failure ended the job (or an interrupt).
    return context.files_done < context.file_total ? JobOutcome::ended_early
                                                   : JobOutcome::completed;
}

}  // namespace

int cli_convert(const CliOptions& options) {
    Reporter reporter;
    SelectionList selections;
    if (!cli_prepare(options, &reporter, &selections)) return CLI_EXIT_USAGE;

    TextBuffer error;
    HeapText base(options.output_folder ? cli_resolve_path(options.output_folder, &error)
                                        : cli_resolve_path(".", &error));
    if (!base) {
        reporter.error(error.text());
        return CLI_EXIT_USAGE;
    }
    // An output folder that cannot be made ends the job before it starts, with the reason.
    if (!cli_make_folder(base.get(), &error)) {
        reporter.error(error.text());
        return CLI_EXIT_ENDED_EARLY;
    }
    PlatEvent* finished = plat_event_create(false);
    if (!finished) {
        reporter.error("out of memory");
        return CLI_EXIT_USAGE;
    }

    if (!options.quiet) reporter.enable_display();
    console_install_interrupt_handler();
    reporter.begin(selections.file_total());
    reporter.tick();

    bool ended_early = false;
    // After an interrupt the next job still starts: its worker sees the request before its
    // first file and ends with the log line that says so, as one job over all inputs would.
    for (u32 i = 0; i < selections.count() && !ended_early; ++i) {
        const JobOutcome outcome = run_job(selections[i], base.get(), options, &reporter, finished);
        ended_early = outcome != JobOutcome::completed;
    }
    reporter.finish();
    plat_event_destroy(finished);

    if (console_interrupt_requested()) {
        reporter.error("interrupted; every file written so far is complete");
        return CONSOLE_EXIT_INTERRUPTED;
    }
    if (ended_early) return CLI_EXIT_ENDED_EARLY;
    return reporter.lines_written() > 0 || reporter.log_file_failed() ? CLI_EXIT_LOGGED
                                                                       : CLI_EXIT_OK;
}
