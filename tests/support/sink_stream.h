// An output Stream that collects what is written and can be made to fail: it accepts at
// most `capacity` bytes in all (the write that crosses the limit transfers only what fits),
// and its flush can fail. Allocates with new, so it does not show in heap_test_live_blocks.
#pragma once
#include <string>

#include "io/stream.h"

Stream* sink_stream_create(u64 capacity = ~0ull, bool flush_fails = false);
const std::string& sink_stream_data(Stream* stream);
u32 sink_stream_flushes(Stream* stream);
