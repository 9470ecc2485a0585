/*
 * Drives one pack's output from choosing a name to publishing the finished file. open_output()
 * settles the name and creates the output, place() may write parts of it early, and finish()
 * writes the record, verifies it and publishes it, so open_output() has to succeed before the
 * other two are called. They share output_stream_, whose null file turns writes into mere position
 * changes, and candidate_path_, whose text output_path_ and output_name_ point into. Failures end
 * in report(), which sets refused_ and discards the output, so later steps see the flag and stop.
 */
#include "pack/pack_run.h"

#include "base/heap_block.h"
#include "pack/pack_verify.h"
#include "paths/entry_output_name.h"

namespace {

using M = PackMessage;

}  // namespace

// The callbacks capture nothing and find their object again through state, which holds this
// object's address; a copied stream would still point at the first one, hence the deleted copy
// operations.
OutputStream::OutputStream() {
    stream.state = this;
    stream.write = [](Stream* self, const void* buffer, u32 n) -> u32 {
        OutputStream* out = of(self);
        // Preset to n, so that without a file the whole request counts as written and only
        // position advances.
        u32 done = n;
        if (out->file && !plat_file_write(out->file, buffer, n, &done)) {
            out->fail();
            return 0;
        }
        if (!out->file) out->position += done;
        return done;
    };
    stream.read = [](Stream* self, void* buffer, u32 n) -> u32 {
        u32 done = 0;
        return of(self)->file && plat_file_read(of(self)->file, buffer, n, &done) ? done : 0;
    };
    stream.tell = [](Stream* self, u32* low, u32* high) -> int {
        OutputStream* out = of(self);
        u64 at = out->position;
        // A seek by 0 from the current place moves nothing but yields the file's position; without
        // a file the counted position is the answer.
        if (out->file && !plat_file_seek(out->file, 0, STREAM_SEEK_CURRENT, &at)) return 0;
        *low = u64_low(at);
        *high = u64_high(at);
        return 1;
    };
    stream.seek = [](Stream* self, u32 low, u32 high, int origin) -> int {
        OutputStream* out = of(self);
        const u64 distance = u64_from_pair(low, high);
        if (!out->file) {
            // Without a file no size is kept and relative moves are not worked out, so only
            // absolute positions are accepted.
            if (origin != STREAM_SEEK_BEGIN) return 0;
            out->position = distance;
            return 1;
        }
        // The signed cast lets the pair carry a backward distance: low and high both 0xFFFFFFFF
        // mean -1.
        if (plat_file_seek(out->file, static_cast<i64>(distance), origin, nullptr)) return 1;
        out->fail();
        return 0;
    };
    stream.size = [](Stream* self, u32* low, u32* high) -> int {
        u64 size = 0;
        if (!of(self)->file || !plat_file_size(of(self)->file, &size)) return 0;
        *low = u64_low(size);
        *high = u64_high(size);
        return 1;
    };
}

// Turns the fault from folder_make() into a refusal and returns false. Memory failure leaves the
// switch and shares the last line with none, so a caller must come here only after folder_make()
// has failed.
bool PackRun::refuse_folder(const FolderMakeProblem& problem) {
    switch (problem.fault) {
        case FolderMakeFault::none:
        case FolderMakeFault::out_of_memory: break;
        case FolderMakeFault::not_a_folder:
            return refuse(pack_text(M::folder_not_a_folder, {pack_arg_quoted(problem.path)}), problem.path);
        case FolderMakeFault::cannot_create:
            return refuse(pack_text(M::cannot_create_folder, {pack_arg_quoted(problem.path)}, problem.code),
                          problem.path);
    }
    return refuse(M::out_of_memory);
}

void PackRun::show(PackEventKind kind, PackMessage id, const char* entry, const char* file) {
    if (refused_) return;
    // A kept entry's line is one a front end may leave out: only a line that fails to be
    // shown says that memory ran out.
    const bool kept = kind == PackEventKind::same || kind == PackEventKind::kept;
    if (!kept && memory_ran_out()) {
        refuse(M::out_of_memory);
        return;
    }
    const PackText text = entry ? pack_text(id, {pack_arg_path(entry), pack_arg_path(file)})
                                : pack_text(id, {pack_arg_path(file)});
    if (!emit(kind, entry, file, text)) refuse(M::out_of_memory);
}

bool PackRun::take_archive(PackArchive* archive, const char* cp932_file, PackMessage id, PackRecord* out) {
    const u64 size = pack_archive_size(archive);
    // A size of exactly PACK_LIMIT is still accepted. Past this check the archive belongs to the
    // record in out.
    if (size > PACK_LIMIT) {
        pack_archive_destroy(archive);
        return refuse_file(cp932_file, id);
    }
    out->kind = PackSourceKind::archive;
    out->archive = archive;
    out->size = size;
    return true;
}

// With an output folder, tries candidates in turn until the probe finds a free one. A dry run
// probes in the same way but stops before creating anything, so it names the file a real run would
// choose at that moment.
bool PackRun::open_output(const char* name) {
    if (!request_.output_folder) return open_output_path(request_.output_path);
    const char* folder = request_.output_folder;
    below_folder_ = true;
    name_ = name;
    if (request_.dry_run) {
        u32 attributes = PLAT_ATTR_MISSING;
        if (!plat_path_lookup(folder, &attributes)) return refuse(M::out_of_memory);
        // A folder that is not there yet would be made: its first candidate is free.
        if (attributes == PLAT_ATTR_MISSING) return candidate(0);
    } else {
        FolderMakeProblem problem;
        const bool made = folder_make(folder, &problem);
        if (!made) refuse_folder(problem);
        folder_make_problem_clear(&problem);
        if (!made) return false;
    }
    PlatError code = 0;
    output_dir_ = plat_dir_open(folder, &code);
    if (!output_dir_) return refuse_file_because(folder, M::cannot_open_output_folder, code);
    // attempt_ is a member because finish() carries on from it if the chosen name is taken before
    // publication.
    for (attempt_ = 0; attempt_ < NAME_ATTEMPTS; ++attempt_) {
        if (!candidate(attempt_)) return false;
        const PlatTake take = plat_dir_probe_name(output_dir_, output_name_, &code);
        if (take == PlatTake::taken) continue;
        if (take != PlatTake::done) return refuse_file_because(output_path_, M::cannot_create_output, code);
        if (request_.dry_run) return true;
        if (plat_output_create(output_dir_, &output_, &code) != PlatTake::done)
            return refuse_file_because(output_path_, M::cannot_create_output, code);
        output_stream_.file = plat_output_file(output_);
        return true;
    }
    // Reached only when NAME_ATTEMPTS candidates were all taken; the path in the message is the
    // last one tried.
    return refuse_file(output_path_, M::no_free_name);
}

bool PackRun::place(u64 at, const u8* bytes, u64 size) {
    if (refused_) return false;
    // The stream takes a 32-bit count, so size has to fit in 32 bits. In a dry run both calls only
    // move the position.
    if (!stream_seek64(&output_stream_.stream, at, STREAM_SEEK_BEGIN) ||
        !stream_write_exact(&output_stream_.stream, bytes, static_cast<u32>(size)))
        return write_failed();
    return true;
}

// The order matters: summary, write, length check, verification, a last look for an abort, then
// publication. Each step that fails has already reported its reason, so the function just returns
// status().
int PackRun::finish(Stream* source, const PackFolder& folder, const PackRecord& record) {
    size_ = record.size;
    const Number size(static_cast<i64>(record.size)), kept_count(kept), replaced_count(replaced),
        added_count(added);
    const PackText summary = pack_text(request_.dry_run ? M::would_write : M::wrote,
                                       {size.arg(), pack_arg_path(output_path_), kept_count.arg(),
                                        replaced_count.arg(), added_count.arg()});
    // Also a failure that a layer below took in its stride (a text left short) ends it.
    if (memory_ran_out() || !emit(PackEventKind::summary, nullptr, nullptr, summary)) refuse(M::out_of_memory);
    if (!go_on()) return status();
    if (request_.dry_run) return PACK_EXIT_OK;
    u64 written = 0;
    progress(PackPhase::writing, 0, record.size);
    const PacWriteResult result =
        stream_seek64(&output_stream_.stream, 0, STREAM_SEEK_BEGIN)
            ? pack_write_record(&output_stream_.stream, source, folder, record, &written, stop_writing, this)
            : PacWriteResult{PacWriteFailure::write_output, nullptr};
    if (result.failure != PacWriteFailure::none) {
        // When the stream itself failed, this line with the system's reason goes first; report()
        // shows only the first refusal, so the general one below then adds nothing.
        if (output_stream_.failed) write_failed();
        refuse(write_failure(result));
        return status();
    }
    progress(PackPhase::writing, written, record.size);
    // A count that differs from the planned size is a failure even when the writer reported none.
    if (written != record.size || !pack_verify_apply_test_damage(&output_stream_.stream)) {
        refuse_file(output_path_, M::cannot_write_output);
        return status();
    }
    if (!request_.no_verify) {
        progress(PackPhase::verifying, 0, record.size);
        if (!verify(&output_stream_.stream, source, folder, record)) return status();
        progress(PackPhase::verifying, record.size, record.size);
    }
    // The last point where a pause or an abort request is heeded before the name is given.
    if (!go_on()) return status();
    for (;;) {
        PlatError code = 0;
        const PlatTake take = plat_output_publish(output_, output_dir_, output_name_, nullptr, &code);
        if (take == PlatTake::done) break;
        // Someone else took the name meanwhile: below a folder the next candidate is
        // tried, else (or when the system refused it) the file is discarded.
        if (take == PlatTake::taken && below_folder_ && attempt_ + 1 < NAME_ATTEMPTS) {
            // The data already written stays as it is and only the name changes: if attempt_ is 2
            // and that name is taken, candidate(3) is published next.
            if (!candidate(++attempt_)) return status();
            continue;
        }
        if (take == PlatTake::taken)
            refuse_exists();
        else
            refuse_file_because(output_path_, M::cannot_write_output, code);
        return status();
    }
    // Cleared so that neither the destructor nor a later report() passes the published output to
    // plat_output_discard().
    output_ = nullptr;
    written_ = true;
    return PACK_EXIT_OK;
}

// Always returns false, so callers can return its result directly. An abort request replaces
// whatever text was passed and sets interrupted_, which changes the exit status.
bool PackRun::report(const PackText& text, const char* file) {
    if (!refused_) {
        if (abort_requested()) {
            interrupted_ = true;
            emit(PackEventKind::refusal, nullptr, nullptr, pack_text(M::interrupted, {pack_arg_path(output_path_)}));
        } else {
            emit(PackEventKind::refusal, nullptr, file, text);
        }
    }
    refused_ = true;
    // Nothing is kept of a refused run, also not while the refusal is being reported.
    plat_output_discard(output_);
    // Both pointers are dropped after the discard, so a second refusal or the destructor does not
    // discard the same output again and the stream keeps no stale file.
    output_ = nullptr;
    output_stream_.file = nullptr;
    return false;
}

// Polled by pack_write_record() with the run as user; true asks it to stop. The pause is waited
// out first, so that an abort requested during it is noticed at once. Nothing is reported here:
// finish() does that from the result.
bool PackRun::stop_writing(void* user) {
    auto* run = static_cast<PackRun*>(user);
    if (run->slots_.wait_if_paused) run->slots_.wait_if_paused(run->slots_.user);
    return run->abort_requested();
}

bool PackRun::open_output_path(const char* path) {
    // The result names it: a copy made now, so that no allocation follows the publication.
    candidate_path_.append(path);
    if (candidate_path_.failed()) return refuse(M::out_of_memory);
    output_path_ = candidate_path_.text();
    if (request_.dry_run) return true;
    // The search follows Shift-JIS characters, because the second byte of a two-byte character can
    // equal a backslash. For D:\out\a.pac it gives 6: the folder is the first 6 bytes, D:\out, and
    // the name starts at 7. For \a.pac it gives 0, and the length of 1 keeps the root backslash.
    const i32 slash = sjis_find_last(path, '\\');
    HeapBlock<char> folder(text_duplicate_prefix(path, slash > 0 ? static_cast<size_t>(slash) : 1));
    if (!folder) return refuse(M::out_of_memory);
    FolderMakeProblem problem;
    const bool made = folder_make(folder.get(), &problem);
    if (!made) refuse_folder(problem);
    folder_make_problem_clear(&problem);
    if (!made) return false;
    PlatError code = 0;
    output_dir_ = plat_dir_open(folder.get(), &code);
    if (!output_dir_) return refuse_file_because(folder.get(), M::cannot_open_output_folder, code);
    output_name_ = output_path_ + slash + 1;
    PlatTake take = plat_dir_probe_name(output_dir_, output_name_, &code);
    if (take == PlatTake::done) take = plat_output_create(output_dir_, &output_, &code);
    // Covers both a name found by the probe and one that appeared between the probe and the
    // creation.
    if (take == PlatTake::taken) return refuse_exists();
    if (take != PlatTake::done) return refuse_file_because(path, M::cannot_create_output, code);
    output_stream_.file = plat_output_file(output_);
    return true;
}

bool PackRun::candidate(u32 underscores) {
    HeapBlock<char> name(entry_output_name("", name_, underscores, nullptr));
    if (!name) return refuse(M::out_of_memory);
    candidate_path_.clear();
    candidate_path_.append(request_.output_folder);
    // A folder that is nothing but a root gets no further separator. D:\out does get one, which
    // makes folder_length 7, the offset where the name begins.
    if (path_root_length(request_.output_folder) != text_length(request_.output_folder))
        candidate_path_.append_char('\\');
    const size_t folder_length = candidate_path_.length();
    candidate_path_.append(name.get());
    // One check after the last append covers them all, and the two pointers are set only once the
    // text is complete.
    if (candidate_path_.failed()) return refuse(M::out_of_memory);
    output_path_ = candidate_path_.text();
    output_name_ = output_path_ + folder_length;
    return true;
}

// Chooses the message for a failed write. The path is used only for failures about an input file;
// finish() itself passes a null path with write_output, whose message takes none.
PackText PackRun::write_failure(const PacWriteResult& result) const {
    const PackArg path = pack_arg_path(result.path);
    switch (result.failure) {
        case PacWriteFailure::none: break;
        case PacWriteFailure::out_of_memory: return pack_text(M::out_of_memory);
        case PacWriteFailure::interrupted: return pack_text(M::interrupted_plain);
        case PacWriteFailure::read_original: return pack_text(M::cannot_read_original);
        case PacWriteFailure::read_file: return pack_text(M::cannot_read_file, {path});
        case PacWriteFailure::open_file: return pack_text(M::cannot_open_file, {path});
        case PacWriteFailure::file_changed: return pack_text(M::file_changed, {path});
        case PacWriteFailure::write_output: break;
    }
    return pack_text(M::cannot_write_output_plain);
}

bool PackRun::verify(Stream* written, Stream* source, const PackFolder& folder, const PackRecord& record) {
    TextBuffer entry;
    const PackVerifyResult result = pack_verify(written, source, folder, record, &entry);
    if (result == PackVerifyResult::same) return true;
    const PackArg path = pack_arg_path(output_path_);
    // A difference found while memory was short is reported as lack of memory, since it may not be
    // a real one.
    if (result == PackVerifyResult::failed || memory_ran_out())
        return refuse(pack_text(memory_ran_out() ? M::verify_out_of_memory : M::verify_cannot_read, {path}));
    // An empty entry means that the difference was not tied to a particular entry.
    if (entry.length() == 0) return refuse(pack_text(M::verify_differs, {path}));
    return refuse(pack_text(M::verify_entry_differs, {path, pack_arg_path(entry.text())}));
}

int PackRun::check_folder(const char* path) {
    u32 attributes = PLAT_ATTR_MISSING;
    if (!plat_path_lookup(path, &attributes)) {
        refuse(M::out_of_memory);
        return PACK_EXIT_REFUSED;
    }
    // The missing value is compared as a whole first, so that its bits are not read as attributes.
    // A missing path and one that is not a folder get the same refusal and the usage status.
    if (attributes != PLAT_ATTR_MISSING && (attributes & PLAT_ATTR_DIRECTORY)) return PACK_EXIT_OK;
    refuse_file(path, M::not_a_folder);
    return PACK_EXIT_USAGE;
}

bool PackRun::warn_left_out(const char* path, const PlatFindData& data) {
    warn_file(path, data.is_link ? M::left_out_link : M::left_out_special);
    // warn_file() returns nothing, so the flag tells whether the warning itself turned into a
    // refusal.
    return !refused();
}
