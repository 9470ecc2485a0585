#include "paths/output_file.h"

#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "paths/output_naming.h"
#include "paths/path_manager.h"

namespace {

constexpr u32 NAME_ATTEMPTS = 10;   // no, then 1 ... 9 leading underscores
constexpr u32 CANDIDATES = 1000;    // the folder itself, then 01 ... 99, ten names each
// Room for the folder number, separators, the underscores and the NUL.
constexpr u64 NAME_SLACK = 55;
constexpr u32 MEMO_FIRST_CAPACITY = 256;

const char REASON_ALL_TAKEN[] = "1000個の候補がすべて使用済みです";
const char REASON_NOT_A_FOLDER[] = "フォルダの位置にリンクかファイルがあります";
const char REASON_SEPARATOR[] = ": ";

// Where one folder and name's candidates go on: candidate-0 path -> next index to try.
struct MemoSlot {
    u64 hash;
    char* key;  // null: empty slot
    u32 next;
};

u64 text_hash(const char* text) {
    u64 h = 0xCBF29CE484222325ull;
    for (const u8* p = reinterpret_cast<const u8*>(text); *p; ++p) h = (h ^ *p) * 0x100000001B3ull;
    return h;
}

size_t next_char(const char* text, size_t i) {
    return sjis_is_lead(static_cast<u8>(text[i])) && sjis_is_trail(static_cast<u8>(text[i + 1]))
               ? i + 2
               : i + 1;
}

size_t count_separators(const char* text) {
    size_t n = 0;
    for (size_t i = 0; text[i] != '\0'; i = next_char(text, i))
        if (text[i] == '\\') ++n;
    return n;
}

}  // namespace

struct OutputNames {
    PlatDir* base;
    PlatError base_error;  // set once the base itself failed
    MemoSlot* slots;
    u32 capacity;  // a power of two, or 0
    u32 count;
};

namespace {

MemoSlot* memo_find(OutputNames* names, const char* key, u64 hash) {
    if (names->capacity == 0) return nullptr;
    for (u32 i = static_cast<u32>(hash) & (names->capacity - 1);; i = (i + 1) & (names->capacity - 1)) {
        MemoSlot& slot = names->slots[i];
        if (!slot.key) return &slot;
        if (slot.hash == hash && text_length(slot.key) == text_length(key) &&
            mem_compare(slot.key, key, text_length(key)) == 0)
            return &slot;
    }
}

bool memo_grow(OutputNames* names) {
    const u32 capacity = names->capacity == 0 ? MEMO_FIRST_CAPACITY : names->capacity * 2;
    if (capacity < names->capacity) return false;
    auto* slots = static_cast<MemoSlot*>(heap_alloc(sizeof(MemoSlot) * capacity));
    if (!slots) return false;
    mem_fill(slots, 0, sizeof(MemoSlot) * capacity);
    MemoSlot* old = names->slots;
    const u32 old_capacity = names->capacity;
    names->slots = slots;
    names->capacity = capacity;
    for (u32 i = 0; i < old_capacity; ++i)
        if (old[i].key) *memo_find(names, old[i].key, old[i].hash) = old[i];
    heap_free(old);
    return true;
}

u32 memo_start(OutputNames* names, const char* key) {
    const MemoSlot* slot = memo_find(names, key, text_hash(key));
    return slot && slot->key ? slot->next : 0;
}

// Remembering is an optimisation only: without memory the walk starts at 0 next time.
void memo_remember(OutputNames* names, const char* key, u32 next) {
    const u64 hash = text_hash(key);
    MemoSlot* slot = memo_find(names, key, hash);
    if (slot && slot->key) {
        slot->next = next;
        return;
    }
    if ((names->count + 1) * 4 > names->capacity * 3) {
        if (!memo_grow(names)) return;
        slot = memo_find(names, key, hash);
    }
    char* copy = text_duplicate(key);
    if (!copy) return;
    *slot = MemoSlot{hash, copy, next};
    ++names->count;
}

OutputNames* names_of(PathManager* paths) {
    if (!paths->outputs) {
        paths->outputs = static_cast<OutputNames*>(heap_alloc(sizeof(OutputNames)));
        if (paths->outputs) {
            mem_fill(paths->outputs, 0, sizeof(OutputNames));
            paths->release_outputs = output_names_destroy;
        }
    }
    return paths->outputs;
}

// "text: reason" as one heap text; the reason is the system's, or given.
char* with_reason(const char* text, PlatError code, const char* given) {
    HeapBlock<char> reason;
    if (!given) {
        reason.reset(plat_error_text(code));
        given = reason ? reason.get() : "";
    }
    HeapBlock<char> head;
    head.reset(text_join(text, REASON_SEPARATOR));
    return head ? text_join(head.get(), given) : nullptr;
}

void set_problem(OutputProblem* problem, OutputProblemKind kind, const char* path, PlatError code,
                 const char* given_reason) {
    if (!problem) return;
    output_problem_clear(problem);
    problem->kind = kind;
    problem->code = code;
    if (path) problem->detail = with_reason(path, code, given_reason);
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

// The folders opened for one candidate, from the first below the base to the one holding
// the file; each stays open until the output is published or discarded.
struct DirChain {
    PlatDir** dirs = nullptr;
    u32 depth = 0;
    u32 capacity = 0;
    DirChain() = default;
    DirChain(const DirChain&) = delete;
    DirChain& operator=(const DirChain&) = delete;
    ~DirChain() { close_from(0); heap_free(dirs); }
    bool reserve(u32 n) {
        dirs = static_cast<PlatDir**>(heap_alloc(sizeof(PlatDir*) * (n + 1)));
        capacity = n + 1;
        return dirs != nullptr;
    }
    void close_from(u32 level) {
        while (depth > level) plat_dir_close(dirs[--depth]);
    }
};

enum class Step { done, taken, failed };

// Opens (making it when missing) each '\'-separated component of text[start, end) below
// the chain's last folder (or parent when the chain is empty). full is the text the
// components belong to, for the message of a failure.
Step open_components(DirChain& chain, PlatDir* parent, char* text, size_t start, size_t end,
                     PlatError* error, size_t* failed_at) {
    size_t at = start;
    while (at < end) {
        size_t stop = at;
        while (stop < end && text[stop] != '\\') stop = next_char(text, stop);
        const char kept = text[stop];
        text[stop] = '\0';
        PlatDir* below = chain.depth > 0 ? chain.dirs[chain.depth - 1] : parent;
        PlatDir* opened = nullptr;
        const PlatTake take = plat_dir_open_below(below, text + at, &opened, error);
        text[stop] = kept;
        if (take != PlatTake::done) {
            *failed_at = stop;
            return take == PlatTake::taken ? Step::taken : Step::failed;
        }
        chain.dirs[chain.depth++] = opened;
        at = stop + 1;
    }
    return Step::done;
}

// The stream into an output's temporary.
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
    PlatOutput* output;
    PlatDir** dirs;  // the folders from the base down, kept open
    u32 depth;
    char* path;
    PlatError write_error;
    bool renamed;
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
    if (low) *low = u64_low(position);
    if (high) *high = u64_high(position);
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
    if (low) *low = u64_low(size);
    if (high) *high = u64_high(size);
    return 1;
}

int os_flush(Stream* stream) {
    return plat_file_flush(plat_output_file(file_of(stream)->output)) ? 1 : 0;
}

const char* os_name(Stream* stream) { return file_of(stream)->path; }

void free_file(OutputFile* file) {
    while (file->depth > 0) plat_dir_close(file->dirs[--file->depth]);
    heap_free(file->dirs);
    heap_free(file->path);
    mem_fill(file, 0, sizeof *file);
    heap_free(file);
}

// The texts of one reservation, made from the PathManager and the name.
struct Candidates {
    HeapBlock<char> normalized;
    HeapBlock<char> tail_prefix;  // extra + the name's folder part
    const char* file_part = nullptr;
    HeapBlock<char> tail;         // the part below the folder, before it is made portable
    HeapBlock<char> candidate;    // the full candidate path
    size_t parent_length = 0;     // base + rel up to the last folder's own name
    size_t folder_start = 0;      // where that name starts
    size_t dir_length = 0;        // base + rel without its final '\'
    const char* extension = nullptr;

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
        size_t n = text_length(tail_prefix.get());
        mem_move(tail.get(), tail_prefix.get(), n);
        mem_fill(tail.get() + n, '_', underscores);
        n += underscores;
        mem_move(tail.get() + n, file_part, text_length(file_part) + 1);
        if (extension) replace_extension(tail.get(), extension);
        make_portable_components(tail.get(), candidate.get() + length);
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
    c.extension = extension;
    c.normalized.reset(text_duplicate(name));
    if (!c.normalized || !normalize_path(c.normalized.get(), c.normalized.get(), 0)) return false;

    const u64 base_length = text_length(paths->base_dir);
    const u64 rel_length = text_length(rel);
    // Making the components portable adds at most one byte per component.
    const u64 growth = count_separators(extra) + count_separators(c.normalized.get()) + 1;
    const u64 total = base_length + rel_length + text_length(extra) +
                      text_length(c.normalized.get()) + text_length(extension) + growth;
    if (total + NAME_SLACK > UINT32_MAX) return false;

    const size_t file_start = static_cast<size_t>(sjis_find_last(c.normalized.get(), '\\') + 1);
    const char file_first = c.normalized[file_start];
    c.normalized[file_start] = '\0';
    c.tail_prefix.reset(text_join(extra, c.normalized.get()));
    c.normalized[file_start] = file_first;
    c.file_part = c.normalized.get() + file_start;
    c.tail.reset(static_cast<char*>(heap_alloc(total + NAME_SLACK)));
    c.candidate.reset(static_cast<char*>(heap_alloc(total + NAME_SLACK)));
    if (!c.tail_prefix || !c.tail || !c.candidate) return false;

    mem_move(c.candidate.get(), paths->base_dir, base_length);
    mem_move(c.candidate.get() + base_length, rel, rel_length);
    c.dir_length = base_length + rel_length - 1;  // rel ends with '\'
    c.candidate[c.dir_length] = '\0';
    const i32 last = sjis_find_last(c.candidate.get(), '\\');
    c.folder_start = static_cast<size_t>(last + 1);
    c.parent_length = base_length;
    return c.folder_start >= base_length;
}

}  // namespace

void output_problem_clear(OutputProblem* problem) {
    if (!problem) return;
    heap_free(problem->detail);
    *problem = OutputProblem{};
}

OutputFile* output_file_reserve(PathManager* paths, const char* name, const char* extension,
                                OutputProblem* problem) {
    output_problem_clear(problem);
    if (!paths || !name) return nullptr;
    OutputNames* names = paths->base_dir ? names_of(paths) : nullptr;
    Candidates c;
    if (!names || !make_candidates(paths, name, extension, c)) {
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0, nullptr);
        return nullptr;
    }
    if (!open_base(names, paths->base_dir)) {
        HeapBlock<char> base;
        base.reset(base_for_message(paths->base_dir));
        set_problem(problem, OutputProblemKind::refused, base ? base.get() : paths->base_dir,
                    names->base_error, nullptr);
        return nullptr;
    }

    // The candidate-0 text names this folder and name in the memo.
    c.make(0);
    HeapBlock<char> key;
    key.reset(text_duplicate(c.candidate.get()));
    const u32 depth_room = static_cast<u32>(count_separators(c.candidate.get() + c.parent_length)) + 2;
    DirChain chain;
    if (!key || !chain.reserve(depth_room)) {
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0, nullptr);
        return nullptr;
    }

    // The relative directory's folders above its last one, shared by every candidate.
    PlatError error = 0;
    size_t failed_at = 0;
    const Step above = open_components(chain, names->base, c.candidate.get(), c.parent_length,
                                       c.folder_start > c.parent_length ? c.folder_start - 1 : c.parent_length,
                                       &error, &failed_at);
    const u32 rel_depth = chain.depth;
    u32 k = above == Step::done ? memo_start(names, key.get()) : CANDIDATES;
    // Skipping never renames: only the first candidate counts.
    const u32 last = paths->skip_existing ? 1 : CANDIDATES;
    if (paths->skip_existing && k > 0 && above == Step::done) {
        set_problem(problem, OutputProblemKind::skipped, nullptr, 0, nullptr);
        return nullptr;
    }
    u32 open_folder = CANDIDATES;  // the numbered folder whose chain is open
    Step outcome = above == Step::failed ? Step::failed : Step::taken;
    bool base_level = above == Step::failed && chain.depth == 0;

    for (; k < last; ++k) {
        const u32 folder = k / NAME_ATTEMPTS;
        c.make(k);
        // The file part: after the last '\' of the candidate.
        const size_t file_start = static_cast<size_t>(sjis_find_last(c.candidate.get(), '\\') + 1);
        if (folder != open_folder) {
            chain.close_from(rel_depth);
            open_folder = folder;
            const Step opened = open_components(chain, names->base, c.candidate.get(),
                                                c.folder_start, file_start - 1, &error, &failed_at);
            if (opened == Step::taken) {
                // Every name in this folder is out of reach: on to the next numbered one.
                k = folder * NAME_ATTEMPTS + NAME_ATTEMPTS - 1;
                continue;
            }
            if (opened == Step::failed) {
                outcome = Step::failed;
                base_level = chain.depth == 0;
                break;
            }
        }
        if (chain.depth == 0) break;  // no folder below the base: no candidate at all
        PlatOutput* output = nullptr;
        const PlatTake take =
            plat_output_create(chain.dirs[chain.depth - 1], c.candidate.get() + file_start, &output, &error);
        if (take == PlatTake::taken) {
            if (paths->skip_existing) {
                memo_remember(names, key.get(), 1);
                set_problem(problem, OutputProblemKind::skipped, nullptr, 0, nullptr);
                return nullptr;
            }
            continue;
        }
        if (take == PlatTake::failed) {
            outcome = Step::failed;
            failed_at = text_length(c.candidate.get());
            break;
        }
        auto* file = static_cast<OutputFile*>(heap_alloc(sizeof(OutputFile)));
        char* path = text_duplicate(c.candidate.get());
        if (!file || !path) {
            heap_free(file);
            heap_free(path);
            plat_output_discard(output);
            memo_remember(names, key.get(), k + 1);
            set_problem(problem, OutputProblemKind::no_name, nullptr, 0, nullptr);
            return nullptr;
        }
        memo_remember(names, key.get(), k + 1);
        file->stream = Stream{file,    os_open, os_close, os_read,  os_write,  os_tell,
                              os_seek, os_size, os_flush, os_name, os_destroy};
        file->output = output;
        file->dirs = chain.dirs;
        file->depth = chain.depth;
        file->path = path;
        file->write_error = 0;
        file->renamed = k > 0;
        chain.dirs = nullptr;
        chain.depth = 0;
        return file;
    }

    if (outcome == Step::failed) {
        // The folder or file the system refused, as far as the walk got. Refused directly in
        // the base, or for a reason of the whole file system, it is the base that cannot be
        // written: the same for every later entry.
        c.candidate[failed_at] = '\0';
        if ((base_level && plat_error_means_unwritable(error)) || plat_error_is_volume_wide(error))
            names->base_error = error;
        set_problem(problem, OutputProblemKind::refused, c.candidate.get(), error, nullptr);
        return nullptr;
    }
    if (above == Step::taken) {
        c.candidate[failed_at] = '\0';
        set_problem(problem, OutputProblemKind::no_name, c.candidate.get(), 0, REASON_NOT_A_FOLDER);
        return nullptr;
    }
    if (paths->skip_existing) {
        // The first candidate's folder is a link or a file: the name cannot be made there.
        set_problem(problem, OutputProblemKind::no_name, key.get(), 0, REASON_NOT_A_FOLDER);
        return nullptr;
    }
    memo_remember(names, key.get(), CANDIDATES);
    set_problem(problem, OutputProblemKind::no_name, key.get(), 0, REASON_ALL_TAKEN);
    return nullptr;
}

const char* output_file_path(const OutputFile* file) { return file ? file->path : nullptr; }

bool output_file_renamed(const OutputFile* file) { return file && file->renamed; }

Stream* output_file_stream(OutputFile* file) { return file ? &file->stream : nullptr; }

PlatError output_file_write_error(const OutputFile* file) { return file ? file->write_error : 0; }

bool output_file_publish(OutputFile* file, const FileTime* creation_time, OutputProblem* problem) {
    output_problem_clear(problem);
    if (!file) return false;
    PlatError error = 0;
    const bool published = plat_output_publish(file->output, creation_time, &error);
    if (!published) set_problem(problem, OutputProblemKind::refused, file->path, error, nullptr);
    free_file(file);
    return published;
}

void output_file_discard(OutputFile* file) {
    if (!file) return;
    plat_output_discard(file->output);
    free_file(file);
}

void output_names_destroy(OutputNames* names) {
    if (!names) return;
    for (u32 i = 0; i < names->capacity; ++i) heap_free(names->slots[i].key);
    heap_free(names->slots);
    plat_dir_close(names->base);
    mem_fill(names, 0, sizeof *names);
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
        set_problem(problem, OutputProblemKind::no_name, nullptr, 0, nullptr);
        return false;
    }
    PlatError error = 0;
    if (open_base(names, paths->base_dir) && plat_dir_try_write(names->base, &error)) return true;
    if (!names->base_error) names->base_error = error ? error : 1;
    HeapBlock<char> base;
    base.reset(base_for_message(paths->base_dir));
    set_problem(problem, OutputProblemKind::refused, base ? base.get() : paths->base_dir,
                names->base_error, nullptr);
    return false;
}
