// One pack's run: what it was asked, what it has told the front end, its counts, and the
// output, written without a name and given it only when complete, checked and never
// overwriting. Every part of the pack reports through it.
#pragma once
#include "formats/pac_write.h"
#include "pack/pack.h"
#include "pack/pack_support.h"
#include "paths/folder_make.h"

// The stream the archive is written to, and read back from to check it: the output's
// temporary, or with dry_run nothing (only the position moves). The first failed write
// keeps the system's reason.
struct OutputStream {
    Stream stream{};
    PlatFile* file = nullptr;
    u64 position = 0;  // with dry_run
    PlatError error = 0;
    bool failed = false;

    static OutputStream* of(Stream* self) { return static_cast<OutputStream*>(self->state); }
    void fail() {
        if (!failed) error = plat_last_error();
        failed = true;
    }

    OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
};

inline constexpr PackArg NO_ARG = {PackArgKind::plain, nullptr, nullptr, nullptr};

class PackRun {
public:
    PackRun(const PackRequest& request, const PackSlots& slots) : request_(request), slots_(slots) {}
    ~PackRun() {
        plat_output_discard(output_);
        plat_dir_close(output_dir_);
    }
    PackRun(const PackRun&) = delete;
    PackRun& operator=(const PackRun&) = delete;

    const PackRequest& request() const { return request_; }

    // Whether an allocation has failed since the pack began. The layers below report most
    // failures as a plain false, so a file that "cannot be read" may only have met the lack
    // of memory: the refusal then says so.
    bool memory_ran_out() const { return heap_failure_count() != failures_at_start_; }

    // A refusal: nothing is written; exit status 1. file: the file it concerns, for the event.
    bool refuse(const PackText& text, const char* file = nullptr) {
        if (memory_ran_out()) return report(pack_text(PackMessage::out_of_memory), file);
        return report(text, file);
    }
    bool refuse(PackMessage id) { return refuse(pack_text(id)); }
    // id's first %s is the file, a second one the detail.
    bool refuse_file(const char* path, PackMessage id, PackArg detail = NO_ARG) {
        return refuse_file(path, pack_text(id, {pack_arg_path(path), detail}));
    }
    // text: a refusal about the file at path.
    bool refuse_file(const char* path, const PackText& text) {
        if (memory_ran_out()) return report(pack_text(PackMessage::file_out_of_memory, {pack_arg_path(path)}), path);
        return report(text, path);
    }
    // The same with the system's reason for code after the message.
    bool refuse_file_because(const char* path, PackMessage id, PlatError code) {
        return refuse(pack_text(id, {pack_arg_path(path)}, code), path);
    }
    // The output folder could not be made.
    bool refuse_folder(const FolderMakeProblem& problem);
    // False, after the line that says so, once the abort was requested: the run stops at the
    // next entry. Waits here while the pack is paused.
    bool go_on() {
        if (slots_.wait_if_paused) slots_.wait_if_paused(slots_.user);
        if (abort_requested()) report(pack_text(PackMessage::interrupted_plain), nullptr);
        return !refused_;
    }
    bool abort_requested() const { return slots_.is_abort_requested && slots_.is_abort_requested(slots_.user) != 0; }
    bool interrupted() const { return interrupted_; }
    // A warning that cannot be given whole is a refusal: the user would miss what it says.
    // After a refusal nothing more is said. id's first %s is the file, the others the details.
    void warn_file(const char* path, PackMessage id, PackArg detail = NO_ARG, PackArg more = NO_ARG) {
        warn(pack_text(id, {pack_arg_path(path), detail, more}), path);
    }
    // A line of information (a warning: it goes where warnings go). False, refused, when it
    // could not be given whole.
    bool warn(const PackText& text, const char* file) {
        if (refused_) return false;
        if (memory_ran_out() || !emit(PackEventKind::warning, nullptr, file, text)) return refuse(PackMessage::out_of_memory);
        return true;
    }
    // What became of an entry: id's %s are the entry's path through the archives and the file
    // it comes from.
    void show(PackEventKind kind, PackMessage id, const char* entry, const char* file);
    bool refused() const { return refused_; }
    // PACK_EXIT_OK when a folder stands at path, else the status of the reported reason.
    int check_folder(const char* path);
    // The one line for a link, FIFO, socket or device found in the folder, which is not read.
    // False after a refusal.
    bool warn_left_out(const char* path, const PlatFindData& data);

    // Progress of the plan: entries found (nested archives add theirs) and planned.
    void add_entries(u64 n) {
        entry_total_ += n;
        progress(PackPhase::planning, entries_done_, entry_total_);
    }
    void entry_done() { progress(PackPhase::planning, ++entries_done_, entry_total_); }
    void progress(PackPhase phase, u64 done, u64 total) {
        if (slots_.on_progress) slots_.on_progress(slots_.user, phase, done, total);
    }

    // Puts a built archive into *out (kind, archive, size); a refusal, the archive freed, when
    // it would not fit a record's 32-bit offsets. id: the refusal, its %s the file.
    bool take_archive(PackArchive* archive, const char* cp932_file, PackMessage id, PackRecord* out);

    u32 kept = 0;
    u32 replaced = 0;
    u32 added = 0;

    // Makes the output's file, which the archive is written to as it is built and which
    // gets its name only once complete, by a call that fails when the name exists: nothing
    // is ever overwritten, and a failure or an abort leaves nothing behind. With
    // request.output_path a name that exists already is refused at once; with
    // request.output_folder the file goes below it under name or, when that is taken, the
    // next of its candidates. With dry_run nothing is made.
    bool open_output(const char* name);
    const char* output_path() const { return output_path_; }
    // The output's path for the result (heap text, null when none was chosen); the run names
    // nothing after this.
    char* release_output_path() {
        output_path_ = nullptr;
        return candidate_path_.length() > 0 ? candidate_path_.release() : nullptr;
    }

    // Writes size bytes at position at of the output: an entry that is ready before the
    // archive around it is.
    bool place(u64 at, const u8* bytes, u64 size);

    // Writes the rest of the planned record to the output and publishes it (with dry_run
    // only says how large it would be), after the summary event. Nothing is published after
    // a refusal, nor once an allocation has failed or the abort was requested.
    int finish(Stream* source, const PackFolder& folder, const PackRecord& record);

    // The exit status after a refusal: PACK_EXIT_INTERRUPTED when it was the abort.
    int status() const { return interrupted_ ? PACK_EXIT_INTERRUPTED : PACK_EXIT_REFUSED; }
    bool written() const { return written_; }
    u64 size() const { return size_; }

private:
    // The first refusal's message; later ones follow from it and are not shown. Once the
    // abort was requested every refusal is that one line.
    bool report(const PackText& text, const char* file);

    bool emit(PackEventKind kind, const char* entry, const char* file, const PackText& text) {
        if (!slots_.on_event) return true;
        const PackEvent event{kind, entry, file, text};
        return slots_.on_event(slots_.user, event);
    }

    static bool stop_writing(void* user);

    // The file given by output_path: its folder is made when missing.
    bool open_output_path(const char* path);

    // The output folder's candidate for name_ with that many leading underscores becomes the
    // output's name and path.
    bool candidate(u32 underscores);

    bool refuse_exists() { return refuse_file(output_path_, PackMessage::output_exists); }

    bool write_failed() { return refuse_file_because(output_path_, PackMessage::cannot_write_output, output_stream_.error); }

    PackText write_failure(const PacWriteResult& result) const;

    // Reads the temporary back (pack_verify); a difference or a failed read is the reason the
    // output is not published.
    bool verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record);

    const PackRequest& request_;
    const PackSlots& slots_;
    const u64 failures_at_start_ = heap_failure_count();
    bool refused_ = false;
    bool interrupted_ = false;
    bool written_ = false;
    u64 size_ = 0;
    u64 entry_total_ = 0;
    u64 entries_done_ = 0;
    const char* output_path_ = nullptr;
    const char* output_name_ = nullptr;  // its last component
    bool below_folder_ = false;          // request.output_folder: output_path_ is a candidate
    const char* name_ = nullptr;         // the name whose candidates are tried
    u32 attempt_ = 0;
    TextBuffer candidate_path_;
    PlatDir* output_dir_ = nullptr;
    PlatOutput* output_ = nullptr;
    OutputStream output_stream_;
};
