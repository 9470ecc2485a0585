#include "paths/output_naming.h"

#include "io/file_stream.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

#include <cstdint>
#include <initializer_list>

namespace {

constexpr int FOLDER_ATTEMPTS = 100;  // the folder itself, then 01 ... 99
constexpr int NAME_ATTEMPTS = 10;     // no, then 1 ... 9 leading underscores
// Room for the folder number, separators, the underscores and the NUL.
constexpr u64 NAME_SLACK = 55;

size_t next_char(const char* text, size_t i) {
    return sjis_is_lead(static_cast<u8>(text[i])) && sjis_is_trail(static_cast<u8>(text[i + 1]))
               ? i + 2
               : i + 1;
}

bool is_forbidden_byte(u8 c) {
    if (c < 0x20) return true;
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return false;
    }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(const char* text, size_t n, const char* upper) {
    for (size_t i = 0; i < n; ++i)
        if (upper[i] == '\0' || ascii_upper(text[i]) != upper[i]) return false;
    return upper[n] == '\0';
}

// The names Windows opens as devices whatever folder or extension they carry.
bool is_device_name(const char* stem, size_t n) {
    for (const char* name : {"CON", "PRN", "AUX", "NUL"})
        if (equals_upper(stem, n, name)) return true;
    if (n == 4 && stem[3] >= '1' && stem[3] <= '9')
        return equals_upper(stem, 3, "COM") || equals_upper(stem, 3, "LPT");
    return false;
}

struct Writer {
    char* dst;
    size_t length = 0;
    void put(char c) {
        if (dst) dst[length] = c;
        ++length;
    }
};

// One component text[start, end) of make_portable_components.
void write_portable_component(const char* text, size_t start, size_t end, Writer& out) {
    // '.' and ' ' are never part of a double-byte character, so byte scans are exact here.
    size_t run = end;  // start of the '.' / ' ' run that ends the component
    while (run > start && (text[run - 1] == '.' || text[run - 1] == ' ')) --run;
    size_t stem_end = start;
    while (stem_end < run && text[stem_end] != '.') ++stem_end;

    // Where '_' goes when the part before the first '.' is a device name.
    size_t mark = end;
    bool device = false;
    if (stem_end < run) {
        // Windows ignores spaces before the extension as well ("NUL .txt").
        size_t stem = stem_end;
        while (stem > start && text[stem - 1] == ' ') --stem;
        device = is_device_name(text + start, stem - start);
        mark = stem_end;
    } else {
        // No '.' before the final run: a replaced run leaves the name ending in '_'.
        device = run == end && is_device_name(text + start, end - start);
    }

    for (size_t i = start; i < end;) {
        const size_t next = next_char(text, i);
        if (device && i == mark) out.put('_');
        if (next == i + 2) {
            out.put(text[i]);
            out.put(text[i + 1]);
        } else if (i >= run || is_forbidden_byte(static_cast<u8>(text[i]))) {
            out.put('_');
        } else {
            out.put(text[i]);
        }
        i = next;
    }
    if (device && mark == end) out.put('_');
}

struct ProbeStream {
    Stream* stream = file_stream_create();
    ProbeStream() = default;
    ProbeStream(const ProbeStream&) = delete;
    ProbeStream& operator=(const ProbeStream&) = delete;
    ~ProbeStream() {
        if (!stream) return;
        stream->close(stream);  // deletes the probe file; the folders made for it stay
        stream_destroy(stream);
    }
};

// True when anything stands at path: a file, a folder or a link (even a dangling one, which
// must not be written through). A search that fails for another reason than "nothing
// there" (no memory, an unreadable folder) counts as taken: the probe's create_always would
// otherwise truncate, and its delete_on_close delete, a file that does exist.
bool is_taken(const char* path) {
    PlatFindData data;
    PlatFind* find = plat_find_first(path, &data);
    if (find) {
        plat_find_close(find);
        return true;
    }
    const PlatFindStatus status = plat_find_status();
    return status != PlatFindStatus::no_match && status != PlatFindStatus::no_folder;
}

size_t count_separators(const char* text) {
    size_t n = 0;
    for (size_t i = 0; text[i] != '\0'; i = next_char(text, i))
        if (text[i] == '\\') ++n;
    return n;
}

}  // namespace

size_t make_portable_components(const char* text, char* dst) {
    Writer out{dst};
    if (!text) {
        out.put('\0');
        return 0;
    }
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (text[end] != '\0' && text[end] != '\\') end = next_char(text, end);
        write_portable_component(text, start, end, out);
        if (text[end] == '\0') break;
        out.put('\\');
        start = end + 1;
    }
    const size_t length = out.length;
    out.put('\0');
    return length;
}

char* make_output_path(PathManager* paths, const char* name, const char* extension) {
    OutputNameOutcome outcome;
    return make_output_path_choice(paths, name, extension, &outcome);
}

char* make_output_path_choice(PathManager* paths, const char* name, const char* extension,
                              OutputNameOutcome* outcome) {
    OutputNameOutcome ignored;
    if (!outcome) outcome = &ignored;
    *outcome = OutputNameOutcome::failed;
    if (!paths || !paths->base_dir || !name) return nullptr;
    const char* rel = path_manager_relative_dir(paths);
    if (!rel || rel[0] == '\0') return nullptr;
    const char* extra = path_manager_extra_dir(paths);

    ProbeStream probe;
    if (!probe.stream) return nullptr;

    HeapBlock<char> normalized;
    normalized.reset(text_duplicate(name));
    if (!normalized || !normalize_path(normalized.get(), normalized.get(), 0)) return nullptr;

    const u64 base_length = text_length(paths->base_dir);
    const u64 rel_length = text_length(rel);
    const u64 extra_length = text_length(extra);
    const u64 name_length = text_length(normalized.get());
    const u64 extension_length = text_length(extension);
    // Making the components portable adds at most one byte per component.
    const u64 growth = count_separators(extra) + count_separators(normalized.get()) + 1;
    const u64 total =
        base_length + rel_length + extra_length + name_length + extension_length + growth;
    if (total + NAME_SLACK > UINT32_MAX) return nullptr;

    // The name's folder part (up to its last '\') and its file part.
    const size_t file_start = static_cast<size_t>(sjis_find_last(normalized.get(), '\\') + 1);
    const char file_first = normalized[file_start];
    normalized[file_start] = '\0';
    HeapBlock<char> tail_prefix;  // extra + the name's folder part
    tail_prefix.reset(text_join(extra, normalized.get()));
    normalized[file_start] = file_first;
    const char* file_part = normalized.get() + file_start;

    // The folder: base + rel without its final '\'; a number is appended to that name.
    HeapBlock<char> dir;
    dir.reset(text_join(paths->base_dir, rel));
    // The part below the folder before it is made portable.
    HeapBlock<char> tail(total + NAME_SLACK);
    HeapBlock<char> candidate(total + NAME_SLACK);
    if (!tail_prefix || !dir || !tail || !candidate) return nullptr;
    const size_t dir_length = text_length(dir.get()) - 1;
    dir[dir_length] = '\0';

    for (int folder = 0; folder < FOLDER_ATTEMPTS; ++folder) {
        mem_move(candidate.get(), dir.get(), dir_length);
        size_t folder_length = dir_length;
        if (folder > 0) {
            candidate[folder_length++] = static_cast<char>('0' + folder / 10);
            candidate[folder_length++] = static_cast<char>('0' + folder % 10);
        }
        candidate[folder_length++] = '\\';
        for (int underscores = 0; underscores < NAME_ATTEMPTS; ++underscores) {
            size_t n = text_length(tail_prefix.get());
            mem_move(tail.get(), tail_prefix.get(), n);
            mem_fill(tail.get() + n, '_', static_cast<size_t>(underscores));
            n += static_cast<size_t>(underscores);
            mem_move(tail.get() + n, file_part, text_length(file_part) + 1);
            if (extension) replace_extension(tail.get(), extension);
            make_portable_components(tail.get(), candidate.get() + folder_length);
            const bool first = folder == 0 && underscores == 0;
            if (is_taken(candidate.get())) {
                if (first && paths->skip_existing) {
                    *outcome = OutputNameOutcome::skipped;
                    return nullptr;
                }
                continue;
            }
            if (probe.stream->open(probe.stream, candidate.get(), STREAM_WRITE,
                                   STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE)) {
                *outcome = first ? OutputNameOutcome::first_choice : OutputNameOutcome::renamed;
                return candidate.release();
            }
            // Skipping never renames: a first choice that cannot be created is a failure.
            if (paths->skip_existing) return nullptr;
        }
    }
    return nullptr;
}
