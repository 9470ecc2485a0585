#include "cli/convert.h"

#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
#include "core/conversion_worker.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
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
    // --batch: the inputs that are no game files do not decide the exit status.
    bool batch;
};

JobContext* context_of(void* user_data) { return static_cast<JobContext*>(user_data); }

int on_is_abort_requested(void*) { return console_interrupt_requested() ? 1 : 0; }
int on_get_image_format(void* user_data) { return context_of(user_data)->image_format; }
int on_get_png_level(void* user_data) { return context_of(user_data)->png_level; }
void on_show_source(void* user_data, const char* text) {
    context_of(user_data)->reporter->set_source(text);
}
// Destinations change too quickly to be read: they are only kept for a second Ctrl-C.
void on_show_destination(void* user_data, const char* text) {
    context_of(user_data)->reporter->set_destination(text);
}
void on_output(void* user_data, const char* path, int outcome) {
    context_of(user_data)->reporter->output_done(path, outcome);
}
void on_file_progress(void* user_data, u32 done, u32 total) {
    JobContext* context = context_of(user_data);
    context->files_done = done;
    context->file_total = total;
    context->reporter->set_files(done, total);
}
void on_entry_progress(void* user_data, u32 written, u32 done, u32 total) {
    context_of(user_data)->reporter->set_entries(written, done, total);
}
void on_message(void* user_data, const Message* message, const char* detail) {
    JobContext* context = context_of(user_data);
    if (message && message->id == MessageId::not_a_game_file)
        context->reporter->log_not_a_game_file(message, detail, !context->batch);
    else
        context->reporter->log(message, detail);
}
// There is no pause on the command line.
void on_wait_if_paused(void*) {}
void on_finished(void* user_data) { plat_event_set(context_of(user_data)->finished); }
void run_worker(void* job) { ConversionWorker(static_cast<ConversionJob*>(job)); }

enum class JobOutcome { completed, ended_early, not_started };

void report_out_of_memory(Reporter* reporter) {
    TextBuffer text;
    cli_format(&text, cli_tr("out of memory"), {});
    reporter->error(text.text());
}

// Whether files can be created in the folder: a temporary is created exclusively (never
// through a link) and removed again. *reason: the system's code when not.
bool folder_is_writable(const char* folder, PlatError* reason) {
    PlatDir* dir = plat_dir_open(folder, reason);
    const bool writable = dir && plat_dir_try_write(dir, reason);
    plat_dir_close(dir);
    return writable;
}

// True when a native path has a ".." component: it may not open from the current folder
// as typed (POSIX resolves ".." after a symbolic link, or fails below a missing folder).
bool climbs(const char* native) {
    for (const char* at = native; *at != '\0'; ++at) {
        const bool start = at == native || at[-1] == '/' || (at[-1] == '\\' && !PLAT_BACKSLASH_IS_ROOT);
        const char end = at[0] == '.' && at[1] == '.' ? at[2] : 'x';
        if (start && (end == '\0' || end == '/' || (end == '\\' && !PLAT_BACKSLASH_IS_ROOT))) return true;
    }
    return false;
}

// The form of the output folder for -v: what the user typed with a separator after it,
// nothing for the current folder, or the full path when what was typed climbs with "..".
void written_prefix(const CliOptions& options, const char* base, TextBuffer* out) {
    if (!options.output_folder) return;
    if (climbs(options.output_folder))
        append_terminal_text(out, base, true);
    else
        out->append(options.output_folder);
    const char last = out->length() > 0 ? out->text()[out->length() - 1] : '/';
    if (last != '/' && !(last == '\\' && !PLAT_BACKSLASH_IS_ROOT)) out->append_char(PLAT_BACKSLASH_IS_ROOT ? '/' : '\\');
}

// The moment PNG outputs carry: each input's modification time with --reproducible, else
// SOURCE_DATE_EPOCH when set, else the moment of writing.
struct Moment {
    JobMoment source = JobMoment::now;
    i64 seconds = 0;
};

// False when SOURCE_DATE_EPOCH is set but malformed.
bool choose_moment(const CliOptions& options, Moment* moment) {
    if (!options.reproducible) return conversion_moment_from_environment(&moment->source, &moment->seconds);
    moment->source = JobMoment::input_time;
    return true;
}

JobOutcome run_job(const Selection& selection, const char* base_folder, const CliOptions& options,
                   const Moment& moment, Reporter* reporter, PlatEvent* finished) {
    ConversionJob* job = conversion_job_create();
    if (!job || !file_list_set(&job->inputs, selection.buffer) ||
        !(job->base_folder = text_duplicate(base_folder))) {
        conversion_job_free(job);
        report_out_of_memory(reporter);
        return JobOutcome::not_started;
    }
    job->skip_existing = options.skip_existing ? 1 : 0;
    job->workers = options.jobs > 0 ? options.jobs : plat_cpu_count();
    job->moment = moment.source;
    job->moment_seconds = moment.seconds;
    JobContext context{reporter, options.image_format, options.png_level, finished, 0, 0,
                       selection.arguments == nullptr};
    ProgressSink* sink = job->sink;
    sink_set_is_abort_requested(sink, on_is_abort_requested, &context);
    sink_set_get_image_format(sink, on_get_image_format, &context);
    sink_set_get_png_level(sink, on_get_png_level, &context);
    sink_set_show_source(sink, on_show_source, &context);
    sink_set_show_destination(sink, on_show_destination, &context);
    sink_set_on_file_progress(sink, on_file_progress, &context);
    sink_set_on_entry_progress(sink, on_entry_progress, &context);
    sink_set_on_message(sink, on_message, &context);
    sink_set_wait_if_paused(sink, on_wait_if_paused, &context);
    sink_set_on_finished(sink, on_finished, &context);
    sink_set_on_output(sink, on_output, &context);

    plat_event_reset(finished);
    reporter->begin_job(selection.sizes, selection.file_count);
    // A thread that is joined: the job's thread still frees the job after it said it was
    // finished, and none of that may run on while the event is destroyed or the process exits.
    PlatThread* thread = plat_thread_create(run_worker, job);
    if (!thread) {
        conversion_job_free(job);
        TextBuffer text;
        cli_format(&text, cli_tr("cannot start the conversion thread"), {});
        reporter->error(text.text());
        return JobOutcome::not_started;
    }
    bool noted = false;
    while (!plat_event_wait(finished, TICK_MS)) {
        if (!noted && console_interrupt_requested()) {
            TextBuffer text;
            cli_format(&text, cli_tr("stopping after the current entry; Ctrl-C again quits at once"), {});
            reporter->note(text.text());
            noted = true;
        }
        reporter->tick();
    }
    plat_thread_join(thread);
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
    // Every FILE was bad (each said so): there is nothing to convert.
    if (selections.count() == 0) return CLI_EXIT_LOGGED;

    TextBuffer error;
    Moment moment;
    if (!choose_moment(options, &moment)) {
        cli_format(&error, cli_tr("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 UTC"), {});
        reporter.error(error.text());
        return CLI_EXIT_USAGE;
    }
    HeapBlock<char> base(options.output_folder ? cli_resolve_path(options.output_folder, &error)
                                        : cli_resolve_path(".", &error));
    if (!base) {
        reporter.error(error.text());
        return CLI_EXIT_USAGE;
    }
    // An output folder that cannot be made or written ends the job before it starts.
    if (!cli_make_folder(base.get(), &error)) {
        reporter.error(error.text());
        return CLI_EXIT_ENDED_EARLY;
    }
    PlatError reason = 0;
    if (!folder_is_writable(base.get(), &reason)) {
        TextBuffer path;
        append_terminal_text(&path, base.get(), true);
        error.clear();
        cli_format(&error, cli_tr("cannot write to the output folder %s"), {path.text()});
        cli_append_reason(&error, reason);
        reporter.error(error.text());
        return CLI_EXIT_ENDED_EARLY;
    }
    PlatEvent* finished = plat_event_create(false);
    if (!finished) {
        report_out_of_memory(&reporter);
        return CLI_EXIT_USAGE;
    }

    if (options.verbose) {
        TextBuffer prefix;
        written_prefix(options, base.get(), &prefix);
        reporter.set_verbose(base.get(), prefix.text());
    }
    if (!options.quiet) reporter.enable_display();
    console_install_interrupt_handler();
    reporter.begin(selections.file_total(), selections.byte_total());
    reporter.tick();

    bool ended_early = false;
    // After an interrupt the next job still starts: its worker sees the request before its
    // first file and ends with the log line that says so, as one job over all inputs would.
    for (u32 i = 0; i < selections.count() && !ended_early; ++i) {
        const JobOutcome outcome = run_job(selections[i], base.get(), options, moment, &reporter, finished);
        ended_early = outcome != JobOutcome::completed;
    }
    reporter.finish();
    plat_event_destroy(finished);

    if (console_interrupt_requested()) {
        TextBuffer text;
        cli_format(&text, cli_tr("interrupted; every file written so far is complete"), {});
        reporter.error(text.text());
        return CONSOLE_EXIT_INTERRUPTED;
    }
    if (ended_early) return CLI_EXIT_ENDED_EARLY;
    return reporter.lines_written() > 0 || reporter.log_file_failed()
               ? CLI_EXIT_LOGGED
               : CLI_EXIT_OK;
}
