// Image output: writes the Windows bitmap at a stream's position as BMP or PNG, as the
// ProgressSink's image format choice says (asked once per image; the PNG level is asked for
// every PNG just before it is encoded).
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "io/stream.h"

struct PathManager;

// name: as for file_output; its extension becomes ".bmp" or ".png". size: the bitmap
// entry's length, already cut to the rest of the stream. 1 when the image file was
// written; 0 with a message in err otherwise (no message for a null paths, name or input).
int image_output(PathManager* paths, const char* name, Stream* input, u32 size_low,
                 u32 size_high, const FileTime* file_time, ProgressSink* sink, ErrorRecord* err);
