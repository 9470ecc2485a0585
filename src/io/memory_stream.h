// MemoryStream: a Stream over a memory block it does not own.
#pragma once
#include "io/stream.h"

// Null when size_high is not 0 or memory runs out; access & 3, 0 means read.
Stream* memory_stream_create(void* block, u32 size_low, u32 size_high, u32 access);
// Frees a stored name, then stores a copy resolved as prepare_file_path does, creating
// no folders.
int resolve_stream_name(Stream* stream, const char* name);
