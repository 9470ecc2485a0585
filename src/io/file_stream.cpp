// FileStream: a Stream over an operating-system file, through the platform layer.
#include "io/file_stream.h"

#include "base/heap.h"
#include "io/stream_path.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

// The position and size are answered from the state where they are certain, so the
// recognisers' many "where am I, how long is it, go back" calls cost no system call:
// - the position is what the system reported last, advanced by every count transferred; after
//   a failed transfer (which may have moved the file by an unknown amount) or seek it is asked
//   again;
// - the size of a stream without write access is asked once, on the first request. Nothing
//   this stream does can change it; on Windows the share mode (read only) also keeps every
//   other handle from writing, while elsewhere an input file changed by another program
//   during a job is not supported. With write access the system is asked every time.
// A stream without write access keeps its position itself and reads at it (seeks cost no
// system call), through a window of the file that serves the many small reads of the
// recognisers and probes: one read of the window, then reads from memory.
constexpr u32 WINDOW_SIZE = 0x10000;

struct FileStreamState {
    PlatFile* handle;     // null while closed
    char* path;           // the resolved path of the open file
    u32 access;           // access bits in force (0 while closed)
    u32 flags;            // open flags in force (0 while closed)
    u64 position;         // the file's position, when position_known
    u64 size;             // the file's size, when size_known
    bool position_known;  // false while closed and after a failed read, write or seek
    bool size_known;      // only ever true without write access
    bool reads_at;        // no write access: the position is the stream's own
    u8* window;           // null until a small read needs it (or when there is no room)
    u64 window_start;
    u32 window_length;
};

// The record and its private state live in one heap block.
struct FileStreamRecord {
    Stream stream;
    FileStreamState state;
};

FileStreamState* state_of(Stream* stream) {
    return stream ? static_cast<FileStreamState*>(stream->state) : nullptr;
}

void fs_close(Stream* stream);
int fs_flush(Stream* stream);
int fs_size(Stream* stream, u32* low, u32* high);

int fs_open_path(Stream* stream, const char* path, u32 access, u32 flags) {
    FileStreamState* st = state_of(stream);
    access &= STREAM_READ | STREAM_WRITE;
    if (access == 0) access = STREAM_READ;
    flags &= 15;
    if ((flags & 7) == 0) flags |= STREAM_OPEN_EXISTING;

    fs_close(stream);
    st->access = access;
    st->flags = flags;
    const bool create_folders = (flags & (STREAM_CREATE_ALWAYS | STREAM_OPEN_ALWAYS)) != 0 &&
                                (flags & STREAM_OPEN_EXISTING) == 0;
    if (!prepare_file_path(stream, path, create_folders ? 1 : 0)) {
        fs_close(stream);
        return 0;
    }
    PlatDisposition disposition = PlatDisposition::open_always;
    if (flags & STREAM_OPEN_EXISTING) disposition = PlatDisposition::open_existing;
    else if (flags & STREAM_CREATE_ALWAYS) disposition = PlatDisposition::create_always;
    st->handle = plat_file_open(st->path, (access & STREAM_READ) != 0, (access & STREAM_WRITE) != 0,
                                disposition);
    if (!st->handle) {
        // No file was opened, so delete_on_close must not delete whatever is there.
        heap_free(st->path);
        st->path = nullptr;
        fs_close(stream);
        return 0;
    }
    // Every disposition opens at the start, and no access mode appends.
    st->position = 0;
    st->position_known = true;
    st->reads_at = (access & STREAM_WRITE) == 0;
    st->window_length = 0;
    return 1;
}

int fs_open(Stream* stream, const char* path, u32 access, u32 flags) {
    FileStreamState* st = state_of(stream);
    if (!st || !path) return 0;
    if (path != st->path) return fs_open_path(stream, path, access, flags);
    // Reopening under the stream's own name: close frees that text, so a copy is opened.
    char* own = text_duplicate(path);
    if (!own) {
        fs_close(stream);
        return 0;
    }
    const int opened = fs_open_path(stream, own, access, flags);
    heap_free(own);
    return opened;
}

void fs_close(Stream* stream) {
    FileStreamState* st = state_of(stream);
    if (!st) return;
    if (st->handle) {
        fs_flush(stream);
        plat_file_close(st->handle);
        st->handle = nullptr;
    }
    if (st->path) {
        if (st->flags & STREAM_DELETE_ON_CLOSE) plat_file_delete(st->path);
        heap_free(st->path);
        st->path = nullptr;
    }
    st->access = 0;
    st->flags = 0;
    st->position_known = false;
    st->size_known = false;
    st->reads_at = false;
    heap_free(st->window);
    st->window = nullptr;
    st->window_length = 0;
}

// Takes the count a read or write reports; false when the call failed.
void fs_advance(FileStreamState* st, bool ok, u32 done) {
    if (ok) st->position += done;
    else st->position_known = false;
}

// A read at the stream's own position: from the window where it holds the bytes, else
// through it for a small read, else straight into the buffer. A failed read returns 0 and
// leaves the position where the bytes it did take end.
u32 read_at(FileStreamState* st, u8* out, u32 n) {
    u32 total = 0;
    while (total < n) {
        const u64 end = st->window_start + st->window_length;
        if (st->window && st->position >= st->window_start && st->position < end) {
            const u64 held = end - st->position;
            const u32 take = held < n - total ? static_cast<u32>(held) : n - total;
            mem_move(out + total, st->window + (st->position - st->window_start), take);
            st->position += take;
            total += take;
            continue;
        }
        const u32 rest = n - total;
        if (rest >= WINDOW_SIZE) {
            u32 done = 0;
            if (!plat_file_read_at(st->handle, st->position, out + total, rest, &done)) return 0;
            st->position += done;
            return total + done;
        }
        // Without room for the window the read fails, as every lack of memory does.
        if (!st->window) st->window = static_cast<u8*>(heap_alloc(WINDOW_SIZE));
        if (!st->window) return 0;
        u32 got = 0;
        st->window_length = 0;
        if (!plat_file_read_at(st->handle, st->position, st->window, WINDOW_SIZE, &got)) return 0;
        st->window_start = st->position;
        st->window_length = got;
        if (got == 0) break;  // the end of the file
    }
    return total;
}

u32 fs_read(Stream* stream, void* buffer, u32 n) {
    FileStreamState* st = state_of(stream);
    if (!st || !buffer || n == 0 || !st->handle || !(st->access & STREAM_READ)) return 0;
    if (st->reads_at) return read_at(st, static_cast<u8*>(buffer), n);
    u32 done = 0;
    const bool ok = plat_file_read(st->handle, buffer, n, &done);
    fs_advance(st, ok, done);
    return ok ? done : 0;
}

u32 fs_write(Stream* stream, const void* buffer, u32 n) {
    FileStreamState* st = state_of(stream);
    if (!st || !buffer || n == 0 || !st->handle || !(st->access & STREAM_WRITE)) return 0;
    u32 done = 0;
    const bool ok = plat_file_write(st->handle, buffer, n, &done);
    fs_advance(st, ok, done);
    return ok ? done : 0;
}

int fs_tell(Stream* stream, u32* low, u32* high) {
    FileStreamState* st = state_of(stream);
    if (!st || !st->handle) return 0;
    if (!st->position_known) {
        if (!plat_file_seek(st->handle, 0, STREAM_SEEK_CURRENT, &st->position)) return 0;
        st->position_known = true;
    }
    u64_to_pair(st->position, low, high);
    return 1;
}

int fs_seek(Stream* stream, u32 low, u32 high, int origin) {
    FileStreamState* st = state_of(stream);
    if (!st || !st->handle) return 0;
    if (origin != STREAM_SEEK_BEGIN && origin != STREAM_SEEK_CURRENT && origin != STREAM_SEEK_END)
        return 0;
    const u64 offset = u64_from_pair(low, high);
    if (st->reads_at) {
        u64 from = 0;
        if (origin == STREAM_SEEK_CURRENT) from = st->position;
        if (origin == STREAM_SEEK_END) {
            u32 size_low = 0;
            u32 size_high = 0;
            if (!fs_size(stream, &size_low, &size_high)) return 0;
            from = u64_from_pair(size_low, size_high);
        }
        // The distance is signed, and no position is negative (or beyond the system's).
        const i64 distance = static_cast<i64>(offset);
        if ((distance < 0 && static_cast<u64>(-(distance + 1)) + 1 > from) ||
            (distance > 0 && from + static_cast<u64>(distance) > static_cast<u64>(INT64_MAX)))
            return 0;
        st->position = from + static_cast<u64>(distance);
        return 1;
    }
    // Staying where the file is always succeeds, so the system need not be asked.
    if (st->position_known && ((origin == STREAM_SEEK_BEGIN && offset == st->position) ||
                               (origin == STREAM_SEEK_CURRENT && offset == 0)))
        return 1;
    // A failed seek leaves the file where it was; the system is asked again all the same.
    st->position_known = plat_file_seek(st->handle, static_cast<i64>(offset), origin,
                                        &st->position);
    return st->position_known ? 1 : 0;
}

int fs_size(Stream* stream, u32* low, u32* high) {
    FileStreamState* st = state_of(stream);
    if (!st || !st->handle) return 0;
    if (!st->size_known) {
        if (!plat_file_size(st->handle, &st->size)) return 0;
        st->size_known = (st->access & STREAM_WRITE) == 0;
    }
    u64_to_pair(st->size, low, high);
    return 1;
}

int fs_flush(Stream* stream) {
    FileStreamState* st = state_of(stream);
    if (!st || !st->handle) return 0;
    if (st->access & STREAM_WRITE) return plat_file_flush(st->handle) ? 1 : 0;
    return 1;
}

const char* fs_name(Stream* stream) {
    FileStreamState* st = state_of(stream);
    return st ? st->path : nullptr;
}

void fs_destroy(Stream* stream) {
    if (!stream) return;
    fs_close(stream);
    auto* record = reinterpret_cast<FileStreamRecord*>(stream);
    mem_fill(record, 0, sizeof *record);
    heap_free(record);
}

}  // namespace

Stream* file_stream_create() {
    auto* record = static_cast<FileStreamRecord*>(heap_alloc(sizeof(FileStreamRecord)));
    if (!record) return nullptr;
    record->state = FileStreamState{nullptr, nullptr, 0, 0, 0, 0, false, false, false, nullptr, 0, 0};
    record->stream = Stream{&record->state, fs_open,  fs_close, fs_read,  fs_write,
                            fs_tell,        fs_seek,  fs_size,  fs_flush, fs_name,
                            fs_destroy};
    return &record->stream;
}

int prepare_file_path(Stream* stream, const char* path, int create_folders) {
    FileStreamState* st = state_of(stream);
    if (!st) return 0;
    // Resolved before the stored path goes: path may be that very text.
    size_t start = 0;
    char* resolved = stream_resolve_path(path, &start);
    heap_free(st->path);
    st->path = nullptr;
    if (!resolved) return 0;
    if (create_folders) {
        // Each '\' from the start on ends a folder that must exist; a trail byte 0x5C is
        // part of its character, not a separator.
        for (i32 k = sjis_find_first(resolved + start, '\\'); k >= 0;) {
            const size_t end = start + static_cast<size_t>(k);
            resolved[end] = '\0';
            const bool ok = plat_path_attributes(resolved) != PLAT_ATTR_MISSING ||
                            plat_create_directory(resolved);
            resolved[end] = '\\';
            if (!ok) {
                heap_free(resolved);
                return 0;
            }
            const i32 next = sjis_find_first(resolved + end + 1, '\\');
            k = next < 0 ? -1 : static_cast<i32>(end + 1 - start) + next;
        }
    }
    st->path = resolved;
    return 1;
}

bool file_stream_modified_time(Stream* stream, i64* unix_seconds) {
    if (!stream || stream->open != fs_open) return false;
    FileStreamState* st = state_of(stream);
    return st->handle && plat_file_modified_time(st->handle, unix_seconds);
}
