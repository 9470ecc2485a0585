#include "cli/pack.h"

#include "cli/convert.h"
#include "cli/inputs.h"
#include "cli/messages.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "pack/pack.h"
#include "platform/console.h"
#include "platform/platform.h"

static_assert(PACK_EXIT_OK == CLI_EXIT_OK && PACK_EXIT_REFUSED == CLI_EXIT_LOGGED && PACK_EXIT_USAGE == CLI_EXIT_USAGE &&
              PACK_EXIT_INTERRUPTED == CONSOLE_EXIT_INTERRUPTED);

namespace {

using M = PackMessage;

// What the command prints of a pack: the pack's events, and the refusals of the command
// line's own steps before it (the arguments, the output's name, the --log file). Only the
// first refusal is shown; once an interrupt was requested it is the line that says so.
class PackPrinter {
public:
    PackPrinter(const CliOptions& options, Reporter* reporter) : options_(options), reporter_(reporter) {}

    // Whether an allocation has failed since the command began.
    bool memory_ran_out() const { return heap_failure_count() != failures_at_start_; }
    bool refused() const { return refused_; }
    bool interrupted() const { return interrupted_; }

    // A refusal of the pack's messages.
    bool refuse(const PackText& text) {
        if (memory_ran_out()) return show_refusal(pack_text(M::out_of_memory), true);
        return show_refusal(text, true);
    }
    // A refusal of the command line's own (format from cli_tr, its %s the path).
    bool refuse_file(const char* cp932_path, const char* format) {
        if (memory_ran_out()) return show_refusal(pack_text(M::file_out_of_memory, {pack_arg_path(cp932_path)}), true);
        TextBuffer path, message;
        append_terminal_text(&path, cp932_path, true);
        cli_format(&message, format, {path.text()});
        return report(path.failed() || message.failed() ? nullptr : message.text());
    }
    // A refusal whose message (UTF-8) is made already.
    bool refuse_text(const char* utf8) {
        if (memory_ran_out() || *utf8 == '\0') return refuse(pack_text(M::out_of_memory));
        TextBuffer message;
        cli_format(&message, "%s", {utf8});
        return report(message.failed() ? nullptr : message.text());
    }

    // The pack's events.
    static bool on_event(void* user, const PackEvent& event) {
        return static_cast<PackPrinter*>(user)->event(event);
    }
    static int on_abort(void*) { return console_interrupt_requested() ? 1 : 0; }

    // The summary line, shown once the file stands complete (or with --dry-run).
    void show_summary() {
        if (has_summary_) reporter_->put_line(summary_);
    }

private:
    bool event(const PackEvent& event) {
        switch (event.kind) {
            case PackEventKind::same:
            case PackEventKind::kept:
                if (!options_.verbose) return true;
                [[fallthrough]];
            case PackEventKind::replaced:
            case PackEventKind::added: {
                TextBuffer line;
                cli_append_pack_text(&line, event.text);
                return made(line) && reporter_->report_line(line.text());
            }
            case PackEventKind::warning: {
                TextBuffer line;
                cli_append_pack_text(&line, event.text);
                return made(line) && reporter_->warning(line.text());
            }
            case PackEventKind::refusal: show_refusal(event.text, false); return true;
            case PackEventKind::summary: {
                TextBuffer line;
                cli_append_pack_text(&line, event.text);
                has_summary_ = made(line) && Reporter::prepare_line(&summary_, line.text());
                return has_summary_;
            }
        }
        return true;
    }

    // Whether a line was made whole: the terminal's conversions show what they cannot convert
    // as '?', so a failed allocation on the way is what tells.
    bool made(const TextBuffer& line) const { return !line.failed() && !memory_ran_out(); }

    // interrupt: as report.
    bool show_refusal(const PackText& text, bool interrupt) {
        if (refused_) return false;
        if (text.id == M::interrupted) {
            interrupted_ = true;
            TextBuffer message;
            cli_append_pack_text(&message, text);
            reporter_->error(message.failed() ? "interrupted" : message.text());
            refused_ = true;
            return false;
        }
        TextBuffer message;
        cli_append_pack_text(&message, text);
        return report(message.failed() ? nullptr : message.text(), interrupt);
    }

    // utf8: null when the message could not be made. interrupt: an interrupt requested by
    // now is the reason (the pack's own refusals have asked already).
    bool report(const char* utf8, bool interrupt = true) {
        if (refused_) return false;
        refused_ = true;
        if (interrupt && console_interrupt_requested()) {
            // Before the pack has chosen its output nothing names it.
            show_refusal_interrupted();
            return false;
        }
        reporter_->error(utf8 ? utf8 : "out of memory");
        return false;
    }

    void show_refusal_interrupted() {
        interrupted_ = true;
        TextBuffer message;
        cli_append_pack_text(&message, pack_text(M::interrupted, {pack_arg_path(nullptr)}));
        reporter_->error(message.failed() ? "interrupted" : message.text());
    }

    const CliOptions& options_;
    Reporter* reporter_;
    const u64 failures_at_start_ = heap_failure_count();
    bool refused_ = false;
    bool interrupted_ = false;
    TextBuffer summary_;
    bool has_summary_ = false;
};

// A resolved path argument; null after the reason has been reported (a usage error unless
// memory ran out).
char* resolve(const char* utf8, PackPrinter* printer) {
    TextBuffer error;
    char* path = cli_resolve_path(utf8, &error);
    if (!path) printer->refuse_text(error.text());
    return path;
}

int failed_argument(const PackPrinter& printer) {
    return printer.memory_ran_out() ? CLI_EXIT_LOGGED : CLI_EXIT_USAGE;
}

bool output_is_free(const char* path, PackPrinter* printer) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) return printer->refuse(pack_text(M::out_of_memory));
    if (attributes == PLAT_ATTR_MISSING) return true;
    return printer->refuse(pack_text(M::output_exists, {pack_arg_path(path)}));
}

// Opens the --log file, which gets the same lines as the terminal. It may be none of the
// files read or written and may not lie in the folder being packed (it would be packed, or
// emptied). False after the reason was given.
bool open_log(const CliOptions& options, const char* output, Reporter* reporter, PackPrinter* printer) {
    if (!options.log_file) return true;
    HeapBlock<char> log(resolve(options.log_file, printer));
    if (!log) return false;
    // ORIGINAL and DIR, or what --new names.
    const char* files[2] = {options.pack_new ? options.pack_new : options.inputs[0],
                            options.pack_new ? nullptr : options.inputs[1]};
    const bool is_folder[2] = {options.pack_new && !options.pack_bgm && !options.pack_pgd, !options.pack_new};
    bool clash = cli_same_path(log.get(), output);
    for (u32 i = 0; i < 2 && !clash; ++i) {
        if (!files[i]) continue;
        HeapBlock<char> path(resolve(files[i], printer));
        if (!path) return false;
        clash = cli_same_path(log.get(), path.get()) || (is_folder[i] && cli_path_below(path.get(), log.get()));
    }
    if (clash)
        return printer->refuse_file(log.get(), cli_tr("the log file %s would be one of the files packed or written"));
    if (!reporter->open_log_file(log.get()))
        return printer->refuse_file(log.get(), cli_tr("cannot create the log file %s"));
    return true;
}

// A second interrupt ends the process at once: the output's temporary and its reserved name
// are removed then, and this is the line it leaves.
bool set_interrupt_note(const char* output, PackPrinter* printer) {
    TextBuffer note, line;
    cli_append_pack_text(&note, pack_text(M::interrupted, {pack_arg_path(output)}));
    line.append("rvconv: ");
    line.append(note.text());
    line.append(CONSOLE_LINE_END);
    if (note.failed() || line.failed()) return printer->refuse(pack_text(M::out_of_memory));
    console_set_interrupt_note(line.text());
    console_install_interrupt_handler();
    return true;
}

int pack_command(const CliOptions& options, Reporter* reporter, PackPrinter* printer) {
    HeapBlock<char> output(resolve(options.output_folder, printer));
    if (!output) return failed_argument(*printer);
    if (!output_is_free(output.get(), printer)) return CLI_EXIT_LOGGED;
    if (!open_log(options, output.get(), reporter, printer)) return failed_argument(*printer);
    if (!set_interrupt_note(output.get(), printer)) return CLI_EXIT_LOGGED;

    PackRequest request;
    HeapBlock<char> first, second;
    if (options.pack_bgm || options.pack_pgd) {
        request.form = options.pack_bgm ? PackForm::bgm : PackForm::pgd;
        first.reset(resolve(options.pack_new, printer));
        request.input = first.get();
    } else if (options.pack_new) {
        request.form = PackForm::new_archive;
        first.reset(resolve(options.pack_new, printer));
        request.folder = first.get();
    } else {
        request.form = PackForm::rebuild;
        first.reset(resolve(options.inputs[0], printer));
        second.reset(first ? resolve(options.inputs[1], printer) : nullptr);
        request.original = first.get();
        request.folder = second.get();
    }
    if (!first || (request.form == PackForm::rebuild && !second)) return failed_argument(*printer);
    // A failure that a step before took in its stride leaves the pack nothing to rely on.
    if (printer->memory_ran_out()) {
        printer->refuse(pack_text(M::out_of_memory));
        return CLI_EXIT_LOGGED;
    }
    request.output_path = output.get();
    request.pgd_method = options.pgd_method;
    request.has_offset = options.has_offset;
    request.offset_x = options.offset_x;
    request.offset_y = options.offset_y;
    request.dry_run = options.dry_run;
    request.no_verify = options.no_verify;

    PackSlots slots;
    slots.user = printer;
    slots.on_event = PackPrinter::on_event;
    slots.is_abort_requested = PackPrinter::on_abort;
    PackResult result = pack_run(request, slots);
    if (result.exit_status == PACK_EXIT_OK) printer->show_summary();
    const int status = result.exit_status;
    pack_result_free(&result);
    return status;
}

}  // namespace

int cli_pack(const CliOptions& options) {
    Reporter reporter;
    PackPrinter printer(options, &reporter);
    if (!reporter.has_lock()) {
        printer.refuse(pack_text(M::out_of_memory));
        return CLI_EXIT_LOGGED;
    }
    const int status = pack_command(options, &reporter, &printer);
    return printer.interrupted() ? CONSOLE_EXIT_INTERRUPTED : status;
}
