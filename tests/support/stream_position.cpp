/*
 * Wraps stream_tell64 in a non-fatal gtest expectation, so the test continues.
 */
#include "support/stream_position.h"

#include <gtest/gtest.h>

u64 position_of(Stream* s) {
    u64 p = 0;
    EXPECT_TRUE(stream_tell64(s, &p));
    return p;
}
