// The command line's side of writing the packed archives: the folder that file records are
// read from, and the writer's failures in the user's words.
#pragma once
#include "cli/text_buffer.h"
#include "formats/pac_write.h"
#include "io/stream.h"
#include "platform/platform.h"

// The folder that file records are read from: their paths start with its path (prefix bytes
// long), and the rest is opened below dir, nothing followed (plat_file_open_below).
struct PackFolder {
    PlatDir* dir;
    size_t prefix;
};

// pac_write_record with the files of folder, stopping once an interrupt was requested. False
// on a failure, with the reason (UTF-8) in error.
bool pack_write_record(Stream* output, Stream* source, const PackFolder& folder,
                       const PackRecord& record, u64* written, TextBuffer* error);
