#include "paths/output_file.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "io/text_table.h"
#include "paths/entry_output_name.h"
#include "paths/path_manager.h"

#include <new>

namespace {

constexpr u32 CANDIDATES = 100 * NAME_ATTEMPTS;  // the folder itself, then 01 ... 99, each with its names
// Room for the folder number, separators, the underscores and the NUL.
constexpr u64 NAME_SLACK = 55;


size_t count_separators(const char* text) {
    size_t n = 0;
    for (size_t i = 0; text[i] != '\0'; i = next_char(text, i))
        if (text[i] == '\\') ++n;
    return n;
}

// An open folder shared by the job's folder cache and the outputs being written in it.
struct SharedDir {
    PlatDir* dir;
    u32 users;
};

// One folder of a chain: the folder and where its component ends in the chain's text.
struct Level {
    SharedDir* dir;
    size_t end;
};

// The folders below the base of the last output folder, kept open for its next entries.
struct FolderCache {
    char* text = nullptr;  // the folder path below the base, without a final '\'
    size_t room = 0;
    Level* levels = nullptr;
    u32 depth = 0;
    u32 capacity = 0;
};

}  // namespace

struct OutputNames {
    PlatDir* base;
    PlatError base_error;  // set once the base itself failed
    // Where names differ only in letter case, the tables compare them with ASCII letters
    // folded (the file system decides the rest when the name is given).
    TextTable memo{PLAT_NAMES_IGNORE_CASE};   // candidate-0 path -> the next candidate to try
    TextTable given{PLAT_NAMES_IGNORE_CASE};  // every name given to an output of this job
    FolderCache cache;
    // Held by a reservation and by a publication that needs another name, which happens
    // on a worker outside the naming turn; and for the users of the shared folders.
    PlatMutex* lock;
};

namespace {

// Where the candidates of a folder and name go on (0 for the first).
u32 memo_start(const TextTable& memo, const char* key) {
    const u32* next = memo.find(key);
    return next ? *next : 0;
}

// Called with the names' lock held.
void dir_release(SharedDir* shared) {
    if (!shared || --shared->users > 0) return;
    plat_dir_close(shared->dir);
    heap_free(shared);
}

void cache_truncate(FolderCache& cache, u32 depth) {
    while (cache.depth > depth) dir_release(cache.levels[--cache.depth].dir);
    if (cache.text) cache.text[cache.depth > 0 ? cache.levels[cache.depth - 1].end : 0] = '\0';
}

void cache_free(FolderCache& cache) {
    cache_truncate(cache, 0);
    heap_free(cache.text);
    heap_free(cache.levels);
    cache = FolderCache{};
}

OutputNames* names_of(PathManager* paths) {
    if (!paths->outputs) {
        paths->outputs = static_cast<OutputNames*>(heap_alloc(sizeof(OutputNames)));
        if (paths->outputs) {
            new (paths->outputs) OutputNames{};
            paths->outputs->lock = plat_mutex_create();
            if (!paths->outputs->lock) {
                heap_free(paths->outputs);
                paths->outputs = nullptr;
            } else {
                paths->release_outputs = output_names_destroy;
            }
        }
    }
    return paths->outputs;
}

// The problem with the path concerned (may be null) and its reason: given (reason_*), else
// the system's text for code.
void set_problem(OutputProblem* problem, OutputProblemKind kind, const char* path, PlatError code,
                 MessageId given_reason = MessageId::none) {
    if (!problem) return;
    output_problem_clear(problem);
    problem->kind = kind;
    problem->code = code;
    if (!path) return;
    problem->path = text_duplicate(path);
    problem->reason = given_reason != MessageId::none ? given_reason : MessageId::foreign_text;
    if (given_reason == MessageId::none) problem->reason_text = plat_error_text(code);
}

// The base folder for messages: without its final '\' (a root keeps it).
char* base_for_message(const char* base_dir) {
    char* text = text_duplicate(base_dir);
    if (!text) return nullptr;
    const size_t length = text_length(text);
    if (length > 1 && sjis_find_last(text, '\\') == static_cast<i32>(length) - 1 && text[length - 2] != ':')
        text[length - 1] = '\0';
    return text;
}

// Opens the base folder once per job, creating it and the folders above it when missing
// (links in the base path are followed: the user chose it).
bool open_base(OutputNames* names, const char* base_dir) {
    if (names->base) return true;
    if (names->base_error) return false;
    HeapBlock<char> path;
    path.reset(base_for_message(base_dir));
    if (!path) return false;
    PlatError error = 0;
    names->base = plat_dir_open(path.get(), &error);
    if (!names->base) {
        // Every '\' after the first character ends a folder that must exist.
        char* text = path.get();
        for (size_t i = 1; text[i] != '\0'; i = next_char(text, i)) {
            if (text[i] != '\\' || text[i - 1] == ':' || text[i - 1] == '\\') continue;
            text[i] = '\0';
            if (plat_path_attributes(text) == PLAT_ATTR_MISSING) plat_create_directory(text);
            text[i] = '\\';
        }
        if (plat_path_attributes(text) == PLAT_ATTR_MISSING) plat_create_directory(text);
        names->base = plat_dir_open(text, &error);
    }
    if (!names->base) names->base_error = error ? error : 1;
    return names->base != nullptr;
}

// The folders of one output, from the first below the base to the one holding the file;
// each stays open until the output is published or discarded.
struct DirChain {
    SharedDir** dirs = nullptr;
    u32 depth = 0;
    u32 capacity = 0;
    PlatDir* last() const { return dirs[depth - 1]->dir; }
};

// Under the names' lock.
void chain_release(DirChain& chain) {
    while (chain.depth > 0) dir_release(chain.dirs[--chain.depth]);
}

enum class Step { done, taken, failed };

// Opens the folders of text[0, length) ('\'-separated components below the base) into
// chain, which must be empty (its array is reused): the leading components the job's cache
// holds open already are reused, the rest opened (made when missing) below them, and the
// cache then holds the chain. full is the whole path, text starts at offset in it; a folder
// whose path the job gave to a file is taken, as it will be once that file is published. On
// a failure *failed_at is where the component that failed ends and *depth_reached how many
// folders were opened. Under the names' lock.
Step open_folders(OutputNames* names, char* full, size_t offset, size_t length, DirChain& chain,
                  PlatError* error, size_t* failed_at, u32* depth_reached) {
    const char* text = full + offset;
    FolderCache& cache = names->cache;
    u32 kept = 0;
    while (kept < cache.depth) {
        const size_t end = cache.levels[kept].end;
        if (end > length || (end < length && text[end] != '\\') || mem_compare(cache.text, text, end) != 0)
            break;
        ++kept;
    }
    cache_truncate(cache, kept);
    u32 components = 1;
    for (size_t i = 0; i < length; i = next_char(text, i))
        if (text[i] == '\\') ++components;
    if (components > cache.capacity || length + 1 > cache.room) {
        auto* levels = static_cast<Level*>(heap_alloc(sizeof(Level) * components));
        auto* copy = static_cast<char*>(heap_alloc(length + 1));
        if (!levels || !copy) {
            heap_free(levels);
            heap_free(copy);
            *error = plat_error_out_of_memory();
            *failed_at = 0;
            *depth_reached = 0;
            return Step::failed;
        }
        if (cache.depth > 0) {
            mem_move(levels, cache.levels, sizeof(Level) * cache.depth);
            mem_move(copy, cache.text, cache.levels[cache.depth - 1].end);
        }
        heap_free(cache.levels);
        heap_free(cache.text);
        cache.levels = levels;
        cache.capacity = components;
        cache.text = copy;
        cache.room = length + 1;
    }
    if (components > chain.capacity) {
        heap_free(chain.dirs);
        chain.dirs = static_cast<SharedDir**>(heap_alloc(sizeof(SharedDir*) * components));
        chain.capacity = chain.dirs ? components : 0;
        if (!chain.dirs) {
            *error = plat_error_out_of_memory();
            *failed_at = 0;
            *depth_reached = 0;
            return Step::failed;
        }
    }
    mem_move(cache.text, text, length);
    Step step = Step::done;
    size_t at = cache.depth > 0 ? cache.levels[cache.depth - 1].end + 1 : 0;
    while (at < length && step == Step::done) {
        size_t stop = at;
        while (stop < length && cache.text[stop] != '\\') stop = next_char(cache.text, stop);
        cache.text[stop] = '\0';
        PlatDir* below = cache.depth > 0 ? cache.levels[cache.depth - 1].dir->dir : names->base;
        PlatDir* opened = nullptr;
        const char kept_byte = full[offset + stop];
        full[offset + stop] = '\0';
        const bool given = names->given.contains(full);
        full[offset + stop] = kept_byte;
        const PlatTake take =
            given ? PlatTake::taken : plat_dir_open_below(below, cache.text + at, &opened, error);
        auto* shared =
            take == PlatTake::done ? static_cast<SharedDir*>(heap_alloc(sizeof(SharedDir))) : nullptr;
        if (take != PlatTake::done || !shared) {
            if (opened) {
                plat_dir_close(opened);
                *error = plat_error_out_of_memory();
            }
            *failed_at = stop;
            step = take == PlatTake::taken ? Step::taken : Step::failed;
            break;
        }
        if (stop < length) cache.text[stop] = '\\';
        *shared = SharedDir{opened, 1};
        cache.levels[cache.depth++] = Level{shared, stop};
        at = stop + 1;
    }
    cache.text[cache.depth > 0 ? cache.levels[cache.depth - 1].end : 0] = '\0';
    *depth_reached = cache.depth;
    if (step != Step::done) return step;
    for (u32 i = 0; i < cache.depth; ++i) {
        chain.dirs[i] = cache.levels[i].dir;
        ++chain.dirs[i]->users;
    }
    chain.depth = cache.depth;
    return Step::done;
}

// The texts of one reservation, kept by its output: a publication that finds its name taken
// goes on to the next free candidate.
struct Candidates {
    EntryNameParts name;
    HeapBlock<char> tail;       // the part below the folder, before it is made portable
    HeapBlock<char> candidate;  // the full candidate path
    size_t parent_length = 0;   // base + rel up to the last folder's own name
    size_t folder_start = 0;    // where that name starts
    size_t dir_length = 0;      // base + rel without its final '\'
    HeapBlock<char> extension;  // null: the name's own

    // Writes candidate k into `candidate`; returns the index where the part below the
    // (numbered) folder starts.
    size_t make(u32 k) {
        const u32 folder = k / NAME_ATTEMPTS;
        const u32 underscores = k % NAME_ATTEMPTS;
        size_t length = dir_length;
        if (folder > 0) {
            candidate[length++] = static_cast<char>('0' + folder / 10);
            candidate[length++] = static_cast<char>('0' + folder % 10);
        }
        candidate[length++] = '\\';
        entry_name_compose(name.folders.get(), name.file_part, underscores, extension.get(), tail.get(),
                           candidate.get() + length);
        return length;
    }
};

bool make_candidates(PathManager* paths, const char* name, const char* extension, Candidates& c) {
    const char* rel = path_manager_relative_dir(paths);
    if (!rel || rel[0] == '\0') return false;
    // The folder's own name must end at a real separator: a lone lead byte would take the
    // '\' after it for its second byte.
    if (sjis_find_last(rel, '\\') != static_cast<i32>(text_length(rel)) - 1) return false;
    const char* extra = path_manager_extra_dir(paths);
    if (extension) {
        c.extension.reset(text_duplicate(extension));
        if (!c.extension) return false;
    }
    if (!entry_name_split(extra, name, &c.name)) return false;

    const u64 base_length = text_length(paths->base_dir);
    const u64 rel_length = text_length(rel);
    // Making the components portable adds at most one byte per component.
    const u64 growth = count_separators(extra) + count_separators(c.name.normalized.get()) + 1;
    const u64 total = base_length + rel_length + text_length(extra) +
                      text_length(c.name.normalized.get()) + text_length(extension) + growth;
    if (total + NAME_SLACK > U32_ALL) return false;

    c.tail.reset(static_cast<char*>(heap_alloc(total + NAME_SLACK)));
    c.candidate.reset(static_cast<char*>(heap_alloc(total + NAME_SLACK)));
    if (!c.tail || !c.candidate) return false;

    mem_move(c.candidate.get(), paths->base_dir, base_length);
    mem_move(c.candidate.get() + base_length, rel, rel_length);
    c.dir_length = base_length + rel_length - 1;  // rel ends with '\'
    c.candidate[c.dir_length] = '\0';
    const i32 last = sjis_find_last(c.candidate.get(), '\\');
    c.folder_start = static_cast<size_t>(last + 1);
    c.parent_length = base_length;
    return c.folder_start >= base_length;
}

enum class Found {
    name,          // a free candidate: in the candidate text, its folders in the chain
    skipped,       // skip_existing, and the first candidate is taken
    refused,       // the system refused a folder or the look at a name (*failed_at)
    not_a_folder,  // a link or file stands where a folder above the numbered ones goes
    all_taken,     // every candidate is taken
    folder_taken,  // skip_existing, and the first candidate's folder is a link or a file
    no_memory,
};

// The first candidate from the job's memo on that this job has not given out and where
// nothing stands; gives it out. Under the names' lock.
Found find_free(OutputNames* names, Candidates& c, const char* key, bool skip_existing, DirChain& chain,
                u32* chosen, size_t* file_start, PlatError* error, size_t* failed_at, bool* base_level) {
    *base_level = false;
    u32 k = memo_start(names->memo, key);
    // Skipping never renames: only the first candidate counts.
    if (skip_existing && k > 0) return Found::skipped;
    const u32 last = skip_existing ? 1 : CANDIDATES;
    // The relative directory's folders above its last one: a link there leaves no candidate.
    u32 above = 0;
    for (size_t i = c.parent_length; i < c.folder_start; i = next_char(c.candidate.get(), i))
        if (c.candidate[i] == '\\') ++above;
    for (; k < last; ++k) {
        c.make(k);
        char* candidate = c.candidate.get();
        const size_t start = static_cast<size_t>(sjis_find_last(candidate, '\\') + 1);
        if (names->given.contains(candidate)) {
            if (skip_existing) return Found::skipped;
            continue;
        }
        chain_release(chain);
        u32 reached = 0;
        const Step opened = open_folders(names, candidate, c.parent_length, start - 1 - c.parent_length,
                                         chain, error, failed_at, &reached);
        *failed_at += c.parent_length;
        if (opened == Step::taken) {
            if (reached < above) return Found::not_a_folder;
            // Every name in this numbered folder is out of reach: on to the next one.
            k = k / NAME_ATTEMPTS * NAME_ATTEMPTS + NAME_ATTEMPTS - 1;
            continue;
        }
        if (opened == Step::failed) {
            *base_level = reached == 0;
            return Found::refused;
        }
        if (chain.depth == 0) break;  // no folder below the base: no candidate at all
        const PlatTake take = plat_dir_probe_name(chain.last(), candidate + start, error);
        if (take == PlatTake::failed) {
            *failed_at = text_length(candidate);
            return Found::refused;
        }
        if (take == PlatTake::taken) {
            if (skip_existing) {
                names->memo.put(key, 1);
                return Found::skipped;
            }
            continue;
        }
        if (!names->given.put(candidate)) return Found::no_memory;
        // Remembering where to go on is an optimisation only: the given names stay taken.
        names->memo.put(key, k + 1);
        *chosen = k;
        *file_start = start;
        return Found::name;
    }
    chain_release(chain);
    if (skip_existing) return Found::folder_taken;
    names->memo.put(key, CANDIDATES);
    return Found::all_taken;
}

// The stream into an output's file.
u32 os_write(Stream* stream, const void* buffer, u32 n);
int os_tell(Stream* stream, u32* low, u32* high);
int os_seek(Stream* stream, u32 low, u32 high, int origin);
int os_size(Stream* stream, u32* low, u32* high);
int os_open(Stream*, const char*, u32, u32) { return 0; }
void os_close(Stream*) {}
u32 os_read(Stream*, void*, u32) { return 0; }
int os_flush(Stream* stream);
const char* os_name(Stream* stream);
void os_destroy(Stream*) {}

}  // namespace

struct OutputFile {
    Stream stream;
    OutputNames* names;
    PlatOutput* output;
    DirChain chain;
    Candidates c;
    HeapBlock<char> key;   // the candidate-0 path: the memo's key
    HeapBlock<char> path;  // the chosen candidate
    size_t file_start;     // where its file part starts
    PlatError write_error;
    bool renamed;
    bool skip_existing;
};

namespace {

OutputFile* file_of(Stream* stream) { return static_cast<OutputFile*>(stream->state); }

u32 os_write(Stream* stream, const void* buffer, u32 n) {
    OutputFile* file = file_of(stream);
    if (!buffer || n == 0) return 0;
    u32 done = 0;
    if (!plat_file_write(plat_output_file(file->output), buffer, n, &done)) {
        file->write_error = plat_last_error();
        return 0;
    }
    return done;
}

int os_tell(Stream* stream, u32* low, u32* high) {
    u64 position = 0;
    if (!plat_file_seek(plat_output_file(file_of(stream)->output), 0, STREAM_SEEK_CURRENT, &position))
        return 0;
    u64_to_pair(position, low, high);
    return 1;
}

int os_seek(Stream* stream, u32 low, u32 high, int origin) {
    return plat_file_seek(plat_output_file(file_of(stream)->output),
                          static_cast<i64>(u64_from_pair(low, high)), origin, nullptr)
               ? 1
               : 0;
}

int os_size(Stream* stream, u32* low, u32* high) {
    u64 size = 0;
    if (!plat_file_size(plat_output_file(file_of(stream)->output), &size)) return 0;
    u64_to_pair(size, low, high);
    return 1;
}

int os_flush(Stream* stream) {
    return plat_file_flush(plat_output_file(file_of(stream)->output)) ? 1 : 0;
}

const char* os_name(Stream* stream) { return file_of(stream)->path.get(); }

void free_file(OutputFile* file) {
    {
        PlatLock lock(file->names->lock);
        chain_release(file->chain);
    }
    heap_free(file->chain.dirs);
    file->~OutputFile();
    heap_free(file);
}

// The problem of a walk that found no name; the candidate text is cut where it failed.
void set_walk_problem(OutputProblem* problem, OutputNames* names, Found found, Candidates& c, const char* key,
                      PlatError error, size_t failed_at, bool base_level) {
    switch (found) {
        case Found::name: break;
        case Found::skipped: set_problem(problem, OutputProblemKind::skipped, nullptr, 0); break;
        case Found::no_memory: set_problem(problem, OutputProblemKind::no_name, nullptr, 0); break;
        case Found::refused:
            // Refused directly in the base, or for a reason of the whole file system, it is
            // the base that cannot be written: the same for every later entry.
            c.candidate[failed_at] = '\0';
            if ((base_level && plat_error_means_unwritable(error)) || plat_error_is_volume_wide(error))
                names->base_error = error;
            set_problem(problem, OutputProblemKind::refused, c.candidate.get(), error);
            break;
        case Found::not_a_folder:
            c.candidate[failed_at] = '\0';
            set_problem(problem, OutputProblemKind::no_name, c.candidate.get(), 0, MessageId::reason_not_a_folder);
            break;
        case Found::all_taken:
            set_problem(problem, OutputProblemKind::no_name, key, 0, MessageId::reason_all_taken);
            break;
        case Found::folder_taken:
            set_problem(problem, OutputProblemKind::no_name, key, 0, MessageId::reason_not_a_folder);
            break;
    }
}

}  // namespace

void output_problem_clear(OutputProblem* problem) {
    if (!problem) return;
    heap_free(problem->path);
    heap_free(problem->reason_text);
    *problem = OutputProblem{};
}

Message output_problem_message(MessageId id, const OutputProblem& problem,
                               const char* fallback_path) {
    if (!problem.path) return fallback_path ? message_make(id, {msg_path(fallback_path)}) : message_make(id);
    const MessageArg reason = problem.reason == MessageId::foreign_text
                                  ? msg_text(problem.reason_text)
                                  : msg_message(problem.reason);
    return message_make(id, {msg_path(problem.path), reason});
}

OutputFile* output_file_reserve(PathManager* paths, const char* name, const char* extension,
                                OutputProblem* problem) {
    output_problem_clear(problem);
    if (!paths || !name) return nullptr;
    OutputNames* names = paths->base_dir ? names_of(paths) : nullptr;
    auto* file = static_cast<OutputFile*>(heap_alloc(sizeof(OutputFile)));
    if (!names || !file) {
        heap_free(file);
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0);
        return nullptr;
    }
    new (file) OutputFile{};
    file->names = names;
    file->skip_existing = paths->skip_existing != 0;
    Candidates& c = file->c;
    PlatLock lock(names->lock);
    if (!make_candidates(paths, name, extension, c)) {
        file->~OutputFile();
        heap_free(file);
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0);
        return nullptr;
    }
    if (!open_base(names, paths->base_dir)) {
        file->~OutputFile();
        heap_free(file);
        HeapBlock<char> base;
        base.reset(base_for_message(paths->base_dir));
        set_problem(problem, OutputProblemKind::refused, base ? base.get() : paths->base_dir,
                    names->base_error);
        return nullptr;
    }
    // The candidate-0 text names this folder and name in the memo.
    c.make(0);
    file->key.reset(text_duplicate(c.candidate.get()));
    Found found = Found::no_memory;
    PlatError error = 0;
    size_t failed_at = 0;
    bool base_level = false;
    u32 chosen = 0;
    if (file->key)
        found = find_free(names, c, file->key.get(), file->skip_existing, file->chain, &chosen,
                          &file->file_start, &error, &failed_at, &base_level);
    if (found == Found::name) file->path.reset(text_duplicate(c.candidate.get()));
    if (found == Found::name && !file->path) found = Found::no_memory;
    if (found == Found::name) {
        if (plat_output_create(file->chain.last(), &file->output, &error) != PlatTake::done) {
            found = Found::refused;
            failed_at = text_length(c.candidate.get());
        }
    }
    if (found != Found::name) {
        set_walk_problem(problem, names, found, c, file->key.get(), error, failed_at, base_level);
        chain_release(file->chain);
        heap_free(file->chain.dirs);
        file->~OutputFile();
        heap_free(file);
        return nullptr;
    }
    file->stream = Stream{file,    os_open, os_close, os_read,  os_write,  os_tell,
                          os_seek, os_size, os_flush, os_name, os_destroy};
    file->renamed = chosen > 0;
    return file;
}

const char* output_file_path(const OutputFile* file) { return file ? file->path.get() : nullptr; }

bool output_file_renamed(const OutputFile* file) { return file && file->renamed; }

Stream* output_file_stream(OutputFile* file) { return file ? &file->stream : nullptr; }

PlatError output_file_write_error(const OutputFile* file) { return file ? file->write_error : 0; }

bool output_file_publish(OutputFile* file, const FileTime* creation_time, OutputProblem* problem) {
    output_problem_clear(problem);
    if (!file) return false;
    for (;;) {
        PlatError error = 0;
        const PlatTake take = plat_output_publish(file->output, file->chain.last(),
                                                  file->path.get() + file->file_start, creation_time, &error);
        if (take == PlatTake::done) break;
        if (take == PlatTake::failed) {
            set_problem(problem, OutputProblemKind::refused, file->path.get(), error);
            output_file_discard(file);
            return false;
        }
        // Someone outside the job took the name meanwhile: the next free candidate.
        if (file->skip_existing) {
            set_problem(problem, OutputProblemKind::skipped, nullptr, 0);
            output_file_discard(file);
            return false;
        }
        OutputNames* names = file->names;
        Found found;
        u32 chosen = 0;
        size_t failed_at = 0;
        bool base_level = false;
        {
            PlatLock lock(names->lock);
            found = find_free(names, file->c, file->key.get(), false, file->chain, &chosen,
                              &file->file_start, &error, &failed_at, &base_level);
            if (found != Found::name)
                set_walk_problem(problem, names, found, file->c, file->key.get(), error, failed_at,
                                 base_level);
        }
        if (found == Found::name) file->path.reset(text_duplicate(file->c.candidate.get()));
        if (found == Found::name && !file->path)
            set_problem(problem, OutputProblemKind::no_name, nullptr, 0);
        if (!file->path || found != Found::name) {
            output_file_discard(file);
            return false;
        }
        file->renamed = true;
    }
    free_file(file);
    return true;
}

void output_file_discard(OutputFile* file) {
    if (!file) return;
    plat_output_discard(file->output);
    free_file(file);
}

void output_names_destroy(OutputNames* names) {
    if (!names) return;
    cache_free(names->cache);
    plat_dir_close(names->base);
    plat_mutex_destroy(names->lock);
    names->~OutputNames();
    heap_free(names);
}

bool output_names_base_failed(const PathManager* paths) {
    return paths && paths->outputs && paths->outputs->base_error != 0;
}

bool output_base_check(PathManager* paths, OutputProblem* problem) {
    output_problem_clear(problem);
    if (!paths || !paths->base_dir) return false;
    OutputNames* names = names_of(paths);
    if (!names) {
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0);
        return false;
    }
    PlatLock lock(names->lock);
    PlatError error = 0;
    if (open_base(names, paths->base_dir) && plat_dir_try_write(names->base, &error)) return true;
    if (!names->base_error) names->base_error = error ? error : 1;
    HeapBlock<char> base;
    base.reset(base_for_message(paths->base_dir));
    set_problem(problem, OutputProblemKind::refused, base ? base.get() : paths->base_dir,
                names->base_error);
    return false;
}
