// File output: writes one extracted entry to disk. The content decides the extension
// (PNG, Ogg, RIFF-WAVE, TGA); a Windows bitmap is re-encoded by image_output; anything else
// is copied under its own name. Outputs are taken by output_file_reserve, so nothing is
// overwritten, and appear under their names only when complete: a failed entry leaves
// nothing behind.
#pragma once
#include "core/error_record.h"
#include "core/progress_sink.h"
#include "io/stream.h"

struct PathManager;

// name: the entry's name (may contain folders). input: positioned at the entry's first
// byte; size (all bits set = to the end) is cut to what the stream still holds. file_time
// (may be null) becomes the output's creation time. 1 when the entry was written; 0 with a
// message in err otherwise (no message for a null paths, name or input). The input is back
// at its starting position on return, whatever the outcome.
int file_output(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err);

struct OutputFile;
struct OutputMessages;

// output_reserve for an entry, showing the path as the destination. On a job of several
// threads this happens in the entry's naming turn (PathManager::naming_turn), so that names,
// skips and destinations are those of one thread, in entry order.
OutputFile* output_take(PathManager* paths, const char* name, const char* extension,
                        const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                        bool* skipped);

// What file_output writes the entry at input's position as (len bytes, already cut to the
// stream): *bitmap when it is re-encoded as a BMP or PNG image, otherwise *extension is the
// extension its content gives (null: the entry's own name). 0 with a message in err when a
// probe fails. The input is back at its position.
int file_output_classify(Stream* input, u64 len, bool* bitmap, const char** extension, ErrorRecord* err);
