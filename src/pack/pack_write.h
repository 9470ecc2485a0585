// Writing a planned pack: formats/pac_write with the files of the folder being packed.
#pragma once
#include "formats/pac_write.h"
#include "io/stream.h"
#include "platform/platform.h"

// The folder that file records are read from: their paths start with its path (prefix bytes
// long), and the rest is opened below dir, nothing followed (plat_file_open_below).
struct PackFolder {
    PlatDir* dir;
    size_t prefix;
};

// Asked between the pieces written: true stops the writing (PacWriteFailure::interrupted).
using PackWriteStop = bool (*)(void* user);

// pac_write_record with the files of folder.
PacWriteResult pack_write_record(Stream* output, Stream* source, const PackFolder& folder,
                                 const PackRecord& record, u64* written, PackWriteStop stop, void* user);
