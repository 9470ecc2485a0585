// Stream-failure sweeps: an operation runs once over a wrapper that counts its stream calls,
// then once for each of those calls with exactly that one failing. Every run starts with the
// inner stream at the same position.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/owners.h"
#include "support/stream_position.h"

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

// A row of a container decoder's creation sweep.
struct CreationFailureFixture {
    const char* what;
    std::string bytes;                  // the container
    std::vector<const char*> messages;  // by number of the failing call
    bool accepted;
};

// For each fixture, with the container behind prefix: creation without a failure makes
// exactly messages.size() counted calls and is accepted or not; with call n failing it gives
// no decoder, sets message n, leaves nothing allocated and the stream back at the container.
// create(stream, err) makes a decoder, destroy(decoder, err) destroys one.
template <typename Create, typename Destroy>
void check_creation_stream_failures(const std::string& prefix,
                                    const std::vector<CreationFailureFixture>& fixtures,
                                    Create create, Destroy destroy) {
    for (const CreationFailureFixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        StreamPtr inner(bytes_stream_create(prefix + f.bytes));
        const u32 calls = static_cast<u32>(f.messages.size());
        {
            RecordPtr err(error_record_create(0));
            const u32 counted = count_stream_calls(
                inner.get(), prefix.size(), [&](Stream* s) { return create(s, err.get()); },
                [&](auto* d) {
                    EXPECT_EQ(d != nullptr, f.accepted);
                    destroy(d, err.get());
                });
            EXPECT_EQ(counted, calls);
        }
        for_each_stream_failure(inner.get(), prefix.size(), calls, [&](Stream* faulty, u32 n) {
            RecordPtr err(error_record_create(0));
            const i64 live = heap_test_live_blocks();
            EXPECT_EQ(create(faulty, err.get()), nullptr);
            EXPECT_STREQ(error_message(err.get()), f.messages[n - 1]);
            EXPECT_EQ(heap_test_live_blocks(), live);
            // Every failing seek is followed by another one that puts the stream back.
            EXPECT_EQ(position_of(inner.get()), prefix.size());
        });
    }
}
