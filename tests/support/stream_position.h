// The position of a stream under test.
#pragma once
#include "io/stream.h"

// The stream's position; a failing tell fails the test (and gives 0).
u64 position_of(Stream* s);
