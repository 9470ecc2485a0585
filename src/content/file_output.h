// File output: writes one extracted entry to disk. The content decides the extension
// (PNG, Ogg, RIFF-WAVE, TGA); a Windows bitmap is re-encoded by image_output; anything else
// is copied under its own name. Outputs are taken by output_file_reserve, so nothing is
// overwritten, and appear under their names only when complete: a failed entry leaves
// nothing behind.
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "io/stream.h"

struct PathManager;

// name: the entry's name (may contain folders). input: positioned at the entry's first
// byte; size (all bits set = to the end) is cut to what the stream still holds. file_time
// (may be null) becomes the output's creation time. 1 when the entry was written; 0 with a
// message in err otherwise (no message for a null paths, name or input). The input is back
// at its starting position on return, whatever the outcome.
//
// inspect (may be null) looks at the entry's bytes once they were written: it is called with a
// stream at their first byte over len bytes, the copy in memory when the entry was read whole,
// so that the caller need not read them again.
struct FileOutputInspect {
    void (*run)(void* user, Stream* data, u64 len);
    void* user;
};
int file_output(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err,
                const FileOutputInspect* inspect = nullptr);

// The most file_output takes from the heap for an entry of length bytes whose first
// head_length bytes are head (fewer when the entry is shorter): the entry's bytes when it is
// small enough to be read at once, the probes' tables, the copy buffer, or the picture
// writers' memory when the head is a bitmap whose rows the entry holds.
u64 file_output_memory(const u8* head, u32 head_length, u64 length);
