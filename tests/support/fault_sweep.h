// Stream-failure sweeps: an operation runs once over a wrapper that counts its stream calls,
// then once for each of those calls with exactly that one failing. Every run starts with the
// inner stream at the same position.
#pragma once
#include <gtest/gtest.h>

#include "support/fault_stream.h"
#include "support/owners.h"

// Runs operation(counting) once over a wrapper of inner that fails nothing, with inner at
// start, and returns the number of counted calls it made.
template <typename Operation>
u32 count_stream_calls(Stream* inner, u64 start, Operation operation) {
    EXPECT_TRUE(stream_seek64(inner, start, STREAM_SEEK_BEGIN));
    StreamPtr counting(fault_stream_create(inner, 0));
    operation(counting.get());
    return fault_stream_calls(counting.get());
}

// The same for an operation whose result must be released through the wrapper, as a decoder
// is destroyed: release(result) runs after the count, so its calls are not counted.
template <typename Operation, typename Release>
u32 count_stream_calls(Stream* inner, u64 start, Operation operation, Release release) {
    EXPECT_TRUE(stream_seek64(inner, start, STREAM_SEEK_BEGIN));
    StreamPtr counting(fault_stream_create(inner, 0));
    auto result = operation(counting.get());
    const u32 calls = fault_stream_calls(counting.get());
    release(result);
    return calls;
}

// Calls attempt(faulty, n) for n = 1 .. calls, where faulty wraps inner, put back at start,
// and fails its n-th counted call.
template <typename Attempt>
void for_each_stream_failure(Stream* inner, u64 start, u32 calls, Attempt attempt) {
    for (u32 n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(stream_seek64(inner, start, STREAM_SEEK_BEGIN));
        StreamPtr faulty(fault_stream_create(inner, n));
        attempt(faulty.get(), n);
    }
}
