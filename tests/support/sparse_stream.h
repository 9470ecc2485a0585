// A read-only Stream of any 64-bit size that holds only a few real bytes: the given prefix,
// then zeros up to the size. For inputs of 4 GiB and more, which memory cannot hold.
// Allocates with new, so it does not show in heap_test_live_blocks.
#pragma once
#include <string>

#include "io/stream.h"

Stream* sparse_stream_create(const std::string& prefix, u64 size);
