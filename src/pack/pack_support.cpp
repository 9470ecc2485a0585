/*
 * Loads whole files into heap memory; the path version only opens the file and leaves the size
 * check, read and close to the other.
 */
#include "pack/pack_support.h"

bool pack_read_and_close(PlatFile* file, Bytes* out) {
    u64 size = 0;
    bool ok = plat_file_size(file, &size) && size < PACK_LIMIT;
    if (ok) {
        out->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(size)));
        out->size = size;
        u32 done = 0;
        ok = out->data && plat_file_read(file, out->data, static_cast<u32>(size), &done) && done == size;
    }
    // Reached on failure too, so the caller must not close file again.
    plat_file_close(file);
    return ok;
}

bool pack_read_file(const char* path, Bytes* out) {
    PlatFile* file = plat_file_open(path, true, false, PlatDisposition::open_existing);
    return file && pack_read_and_close(file, out);
}
