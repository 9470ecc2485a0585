// A read/write Stream over a copy of a byte string, for tests. It behaves like a file
// stream: seeking beyond the end is allowed (reads there return 0), so a position beyond
// the size can be set up. Allocates with new, so it does not show in heap_test_live_blocks.
#pragma once
#include <string>

#include "io/stream.h"
#include "support/owners.h"

Stream* bytes_stream_create(const std::string& bytes);
// The current contents (writes included).
const std::string& bytes_stream_data(Stream* stream);

// A bytes stream holding prefix + bytes + suffix, positioned at the start of bytes.
StreamPtr bytes_stream_at(const std::string& bytes, const std::string& prefix,
                          const std::string& suffix = "");
