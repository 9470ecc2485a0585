// FileStream: a Stream over an operating-system file (through the platform layer).
#pragma once
#include "io/stream.h"

// A closed FileStream, or null when memory runs out.
Stream* file_stream_create();
// First step of open: resolves path (drive, UNC, POSIX root, or relative to the
// executable's folder), stores it as the stream's path and optionally creates the
// missing folders.
int prepare_file_path(Stream* stream, const char* path, int create_folders);
// The open file's modification time in seconds since 1970-01-01 UTC; false for a closed
// stream, a stream of another kind or a failure.
bool file_stream_modified_time(Stream* stream, i64* unix_seconds);
