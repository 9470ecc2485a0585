// MemoryStream: a Stream over a memory block it does not own. It never grows: writes
// stop at the block's end.
#include "io/memory_stream.h"

#include "base/heap.h"
#include "io/stream_path.h"

namespace {

struct MemoryStreamState {
    u8* data;      // not owned
    u64 position;  // 0 <= position <= size
    u64 size;      // below 4 GiB
    char* path;    // the name recorded by open
    u32 access;
};

struct MemoryStreamRecord {
    Stream stream;
    MemoryStreamState state;
};

MemoryStreamState* state_of(Stream* stream) {
    return stream ? static_cast<MemoryStreamState*>(stream->state) : nullptr;
}

void ms_close(Stream* stream) {
    MemoryStreamState* st = state_of(stream);
    if (!st) return;
    heap_free(st->path);
    st->path = nullptr;
}

int ms_open(Stream* stream, const char* name, u32 access, u32 flags) {
    (void)access;
    (void)flags;
    // resolve_stream_name drops the old name (all that close does) only after resolving the
    // new one, which may be that very name; on failure no name is left.
    return resolve_stream_name(stream, name);
}

// Bytes that can move at the position: min(n, size - position).
u32 transfer_count(const MemoryStreamState* st, u32 n) {
    const u64 left = st->size - st->position;
    return left < n ? static_cast<u32>(left) : n;
}

u32 ms_read(Stream* stream, void* buffer, u32 n) {
    MemoryStreamState* st = state_of(stream);
    if (!st || !buffer || n == 0 || !(st->access & STREAM_READ)) return 0;
    const u32 count = transfer_count(st, n);
    mem_move(buffer, st->data + st->position, count);
    st->position += count;
    return count;
}

u32 ms_write(Stream* stream, const void* buffer, u32 n) {
    MemoryStreamState* st = state_of(stream);
    if (!st || !buffer || n == 0 || !(st->access & STREAM_WRITE)) return 0;
    const u32 count = transfer_count(st, n);
    mem_move(st->data + st->position, buffer, count);
    st->position += count;
    return count;
}

int ms_tell(Stream* stream, u32* low, u32* high) {
    MemoryStreamState* st = state_of(stream);
    if (!st) return 0;
    u64_to_pair(st->position, low, high);
    return 1;
}

int ms_seek(Stream* stream, u32 low, u32 high, int origin) {
    MemoryStreamState* st = state_of(stream);
    if (!st) return 0;
    u64 base;
    switch (origin) {
        case STREAM_SEEK_BEGIN: base = 0; break;
        case STREAM_SEEK_CURRENT: base = st->position; break;
        case STREAM_SEEK_END: base = st->size; break;
        default: return 0;
    }
    // Wrapping addition: (0xFFFFFFFF, 0xFFFFFFFF) steps one byte back.
    const u64 target = base + u64_from_pair(low, high);
    if (target > st->size) return 0;
    st->position = target;
    return 1;
}

int ms_size(Stream* stream, u32* low, u32* high) {
    MemoryStreamState* st = state_of(stream);
    if (!st) return 0;
    u64_to_pair(st->size, low, high);
    return 1;
}

int ms_flush(Stream* stream) { return state_of(stream) ? 1 : 0; }

const char* ms_name(Stream* stream) {
    MemoryStreamState* st = state_of(stream);
    return st ? st->path : nullptr;
}

void ms_destroy(Stream* stream) {
    if (!stream) return;
    ms_close(stream);
    auto* record = reinterpret_cast<MemoryStreamRecord*>(stream);
    mem_fill(record, 0, sizeof *record);
    heap_free(record);
}

}  // namespace

Stream* memory_stream_create(void* block, u32 size_low, u32 size_high, u32 access) {
    if (size_high != 0) return nullptr;
    // Without a block only an empty stream is safe: any transfer would touch address 0.
    if (!block && size_low != 0) return nullptr;
    access &= STREAM_READ | STREAM_WRITE;
    if (access == 0) access = STREAM_READ;
    auto* record = static_cast<MemoryStreamRecord*>(heap_alloc(sizeof(MemoryStreamRecord)));
    if (!record) return nullptr;
    record->state = MemoryStreamState{static_cast<u8*>(block), 0, size_low, nullptr, access};
    record->stream = Stream{&record->state, ms_open,  ms_close, ms_read,  ms_write,
                            ms_tell,        ms_seek,  ms_size,  ms_flush, ms_name,
                            ms_destroy};
    return &record->stream;
}

int resolve_stream_name(Stream* stream, const char* name) {
    MemoryStreamState* st = state_of(stream);
    if (!st) return 0;
    // Resolved before the stored name goes: name may be that very text.
    size_t folder_start = 0;
    char* resolved = stream_resolve_path(name, &folder_start);
    heap_free(st->path);
    st->path = resolved;
    return resolved ? 1 : 0;
}
