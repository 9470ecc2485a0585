/*
 * Exercises the heap layer at its edges: zero sizes, null blocks, refused requests, the counters,
 * the growth arithmetic for arrays and the memory primitives. The counters and the failure and
 * limit switches are shared by all tests in the process, so the tests record a starting value and
 * compare against it, or reset the record first. A switch that is set must be put back before the
 * next test, which the guard objects do even when an ASSERT leaves a test early.
 */
#include "base/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Turns failure injection off when the test ends, so that a failure still pending cannot hit a
// later test.
struct InjectionOff {
    ~InjectionOff() { heap_test_fail_nth(0); }
};

TEST(Heap, ZeroSizeAllocatesAndFreesCleanly) {
    const i64 live = heap_test_live_blocks();
    void* a = heap_alloc(0);
    ASSERT_NE(a, nullptr);
    void* b = heap_realloc(a, 0);
    ASSERT_NE(b, nullptr);
    // One block remains after both calls: reallocating to size 0 replaces the block and does not
    // merely free it.
    EXPECT_EQ(heap_test_live_blocks(), live + 1);
    heap_free(b);
    // Freeing null must leave the live count alone, which the next check confirms.
    heap_free(nullptr);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Heap, ReallocOfNullAllocatesAndGrowKeepsContents) {
    const i64 live = heap_test_live_blocks();
    u8* p = static_cast<u8*>(heap_realloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    for (u8 i = 0; i < 4; ++i) p[i] = i + 1;
    p = static_cast<u8*>(heap_realloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[3], 4);
    heap_free(p);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Heap, FailedReallocKeepsOldBlock) {
    InjectionOff off;
    const i64 live = heap_test_live_blocks();
    char* p = static_cast<char*>(heap_alloc(3));
    ASSERT_NE(p, nullptr);
    p[0] = 'a';
    p[1] = 'b';
    p[2] = 'c';
    // Armed only after the first allocation, so that the next request, the realloc, is the one
    // that fails.
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_realloc(p, 1 << 20), nullptr);
    EXPECT_EQ(p[0], 'a');
    EXPECT_EQ(p[2], 'c');
    EXPECT_EQ(heap_test_live_blocks(), live + 1);
    // The failed realloc left p with its owner, so it still has to be freed here.
    heap_free(p);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Heap, RequestsAboveTheLimitFailAndTheLargestIsRecorded) {
    struct LimitOff {
        ~LimitOff() { heap_test_limit_request(0); }
    } off;
    const i64 live = heap_test_live_blocks();
    heap_test_reset_largest_request();
    heap_test_limit_request(1000);
    // The limit itself is still granted; 1001 is the first size refused.
    void* small = heap_alloc(1000);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(heap_alloc(1001), nullptr);
    EXPECT_EQ(heap_realloc(small, 5000), nullptr);  // the old block stays
    // The refused 5000 is recorded as well, so the record shows what was asked for and not what
    // was granted.
    EXPECT_EQ(heap_test_largest_request(), 5000u);
    heap_test_limit_request(0);
    void* grown = heap_realloc(small, 5000);
    ASSERT_NE(grown, nullptr);
    heap_free(grown);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

// Zeroed blocks read as zero, count as live blocks, obey the limit and the injection, and
// are recorded apart from the other requests.
TEST(Heap, ZeroedBlocksAreCountedAndLimitedApart) {
    struct Off {
        ~Off() {
            heap_test_limit_request(0);
            heap_test_fail_nth(0);
        }
    } off;
    const i64 live = heap_test_live_blocks();
    heap_test_reset_largest_request();
    u8* block = static_cast<u8*>(heap_alloc_zeroed(1 << 22));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(heap_test_live_blocks(), live + 1);
    // The step is just under 4096, so every 4096-byte stretch is probed, at a shifting offset.
    for (size_t i = 0; i < (1u << 22); i += 4093) ASSERT_EQ(block[i], 0);
    heap_free(block);
    EXPECT_EQ(heap_test_largest_zeroed_request(), 1u << 22);
    // The zeroed request of 4 MiB must not show up in the record of plain requests.
    EXPECT_EQ(heap_test_largest_request(), 0u);
    heap_test_limit_request(1000);
    EXPECT_EQ(heap_alloc_zeroed(1001), nullptr);
    heap_test_limit_request(0);
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_alloc_zeroed(10), nullptr);
    // The injected failure was used up by the call before, so this empty request gets a real
    // block.
    void* empty = heap_alloc_zeroed(0);
    EXPECT_NE(empty, nullptr);
    heap_free(empty);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Heap, BytesInUseAndTheirPeakFollowEveryKindOfBlock) {
    const u64 start = heap_test_bytes_in_use();
    heap_test_reset_peak_bytes();
    EXPECT_EQ(heap_test_peak_bytes(), start);
    void* plain = heap_alloc(100000);
    void* zeroed = heap_alloc_zeroed(200000);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(zeroed, nullptr);
    // A lower bound, 100000 + 200000, leaves room for the heap to count more than was asked for.
    EXPECT_GE(heap_test_bytes_in_use(), start + 300000);
    // Growing counts the new block; both may exist while it is copied.
    void* grown = heap_realloc(plain, 400000);
    ASSERT_NE(grown, nullptr);
    const u64 held = heap_test_bytes_in_use();
    // 200000 zeroed plus 400000 grown make 600000. Staying below 700000 shows that the old 100000
    // is no longer counted.
    EXPECT_GE(held, start + 600000);
    EXPECT_LT(held, start + 700000);
    heap_free(zeroed);
    heap_free(grown);
    EXPECT_EQ(heap_test_bytes_in_use(), start);
    // Only a lower bound, because the old and new blocks may have overlapped during the realloc
    // and lifted the peak above held.
    EXPECT_GE(heap_test_peak_bytes(), held);
    heap_test_reset_peak_bytes();
    EXPECT_EQ(heap_test_peak_bytes(), start);
    // A refused request changes nothing.
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_alloc(1000), nullptr);
    EXPECT_EQ(heap_test_bytes_in_use(), start);
}

TEST(Heap, InjectionFailsExactlyTheNthCallOnce) {
    InjectionOff off;
    const u64 before = heap_test_alloc_count();
    heap_test_fail_nth(3);
    void* blocks[5];
    for (void*& b : blocks) b = heap_alloc(8);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_NE(blocks[4], nullptr);
    // The failed request counts too, hence 5 and not 4.
    EXPECT_EQ(heap_test_alloc_count(), before + 5);
    // blocks[2] is null here, and heap_free accepts it.
    for (void* b : blocks) heap_free(b);

    heap_test_fail_nth(1);
    // Zero cancels the pending failure, so the next allocation succeeds.
    heap_test_fail_nth(0);
    void* b = heap_alloc(1);
    EXPECT_NE(b, nullptr);
    heap_free(b);
}

TEST(Heap, InjectionCountsReallocCallsAndIsRelativeToTheCall) {
    InjectionOff off;
    void* a = heap_alloc(1);
    ASSERT_NE(a, nullptr);
    // Counting starts at this call; the allocation of a above does not count.
    heap_test_fail_nth(2);
    void* b = heap_realloc(a, 16);  // first call from now
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(heap_realloc(b, 32), nullptr);  // second
    // b survived the failed call, so the same request can be repeated on it. The failure happened
    // once and does not return.
    void* c = heap_realloc(b, 32);
    EXPECT_NE(c, nullptr);
    heap_free(c);
}

// Every refused request is counted: an injected failure, one above the limit, of each of the
// three calls; granted ones are not.
TEST(Heap, RefusedRequestsAreCounted) {
    InjectionOff off;
    const u64 before = heap_failure_count();
    void* granted = heap_alloc(8);
    ASSERT_NE(granted, nullptr);
    EXPECT_EQ(heap_failure_count(), before);
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_alloc(8), nullptr);
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_alloc_zeroed(8), nullptr);
    heap_test_fail_nth(1);
    EXPECT_EQ(heap_realloc(granted, 64), nullptr);
    heap_test_limit_request(16);
    // No failure is pending here: 64 is refused because it exceeds the limit of 16. With the three
    // injected ones that makes 4.
    EXPECT_EQ(heap_realloc(granted, 64), nullptr);
    heap_test_limit_request(0);
    EXPECT_EQ(heap_failure_count(), before + 4);
    heap_free(granted);
}

TEST(Heap, CountersHoldAcrossThreads) {
    InjectionOff off;
    const i64 live = heap_test_live_blocks();
    const u64 before = heap_test_alloc_count();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // The threads make 4 * 2000 = 8000 requests together, so the 1000th falls in one of them and
    // exactly one request fails, whichever thread makes it.
    heap_test_fail_nth(1000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < kPerThread; ++i) {
                void* p = heap_alloc(16);
                if (!p) ++failures;
                heap_free(p);
            }
        });
    // All threads must have finished before the counters are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(heap_test_alloc_count(), before + kThreads * kPerThread);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

// The count a growing array takes: wanted while its bytes fit in 32 bits, else needed, else
// nothing.
TEST(HeapGrow, CountFallsBackToNeededAndStopsAt32Bits) {
    // count is the expected result; 0 means that even needed does not fit, or that nothing was
    // needed.
    struct Row {
        u64 needed, wanted;
        size_t element_size;
        u64 count;
    };
    // With elements of 8 bytes, U32_ALL / 8 = 536870911 of them take 4294967288 bytes and fit; one
    // more takes 4294967296 and gives 0.
    const Row rows[] = {
        {10, 1034, 1, 1034},
        {10, 5, 1, 10},                             // wanted below needed
        {U32_ALL - 5, U32_ALL + 1019ull, 1, U32_ALL - 5},
        {U32_ALL, U32_ALL, 1, U32_ALL},
        {U32_ALL + 1ull, U32_ALL + 1ull, 1, 0},
        {U32_ALL / 8, U32_ALL / 8 + 256, 8, U32_ALL / 8},
        {U32_ALL / 8 + 1, U32_ALL / 8 + 1, 8, 0},
        {0, 0, 4, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(heap_grow_count(row.needed, row.wanted, row.element_size), row.count)
            << row.needed << " of " << row.element_size << " wanted " << row.wanted;
}

TEST(HeapGrow, DoubledCountStartsAtFirstAndDoubles) {
    struct Row {
        u64 capacity, needed, first, count;
    };
    // From no capacity, needing 65 with first 64 goes 64, 128. A first of 0 starts at 1, so
    // needing 5 goes 1, 2, 4, 8. In the last row the capacity is past 32 bits and the result is
    // just needed, without doubling.
    const Row rows[] = {
        {0, 1, 64, 64},     {0, 65, 64, 128}, {64, 64, 64, 64},  {100, 101, 64, 200},
        {8, 9, 8, 16},      {0, 0, 0, 1},     {0, 5, 0, 8},
        {U32_ALL + 1ull, U32_ALL + 10ull, 64, U32_ALL + 10ull},
    };
    for (const Row& row : rows)
        EXPECT_EQ(heap_doubled_count(row.capacity, row.needed, row.first), row.count)
            << row.capacity << " -> " << row.needed;
}

// Grows once, keeps the contents, does nothing while the room suffices, and on a failed
// allocation or a count past 32 bits keeps the block and its capacity.
TEST(HeapGrow, GrowsKeepsContentsAndKeepsTheOldBlockOnFailure) {
    InjectionOff off;
    const i64 live = heap_test_live_blocks();
    u32* block = nullptr;
    u32 capacity = 7;  // no block: the capacity does not count
    ASSERT_TRUE(heap_grow(&block, &capacity, 3, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(capacity, 4u);
    for (u32 i = 0; i < 4; ++i) block[i] = i + 100;

    const u64 calls = heap_test_alloc_count();
    u32* before = block;
    // Only needed decides whether to grow: 4 fits the capacity of 4, so the wanted 1000 has no
    // effect.
    EXPECT_TRUE(heap_grow(&block, &capacity, 4, 1000));
    EXPECT_EQ(block, before);
    EXPECT_EQ(heap_test_alloc_count(), calls);

    heap_test_fail_nth(1);
    EXPECT_FALSE(heap_grow(&block, &capacity, 5, 8));
    EXPECT_EQ(block, before);
    EXPECT_EQ(capacity, 4u);
    // U32_ALL / 4 + 1 elements of 4 bytes come to 2^32 bytes, one more than 32 bits can hold, so
    // this is refused before the heap is asked.
    EXPECT_FALSE(heap_grow(&block, &capacity, U32_ALL / 4 + 1, U32_ALL / 4 + 1));
    EXPECT_EQ(heap_test_alloc_count(), calls + 1);  // no allocation asked for
    EXPECT_EQ(capacity, 4u);

    // The capacity may also be a size_t, the form TextBuilder uses.
    size_t wide_capacity = capacity;
    ASSERT_TRUE(heap_grow(&block, &wide_capacity, 5, 8));
    EXPECT_EQ(wide_capacity, 8u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(block[i], i + 100);
    heap_free(block);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Mem, FillMoveCompare) {
    u8 buf[8];
    mem_fill(buf, 0xAB, sizeof buf);
    for (u8 b : buf) EXPECT_EQ(b, 0xAB);

    u8 overlap[6] = {1, 2, 3, 4, 5, 6};
    // Moving up within the same array: a plain front-to-back copy would read bytes it had already
    // overwritten and end in 1 2 1 2 1 2.
    mem_move(overlap + 2, overlap, 4);
    const u8 right[6] = {1, 2, 1, 2, 3, 4};
    EXPECT_EQ(mem_compare(overlap, right, 6), 0);
    u8 back[6] = {1, 2, 3, 4, 5, 6};
    // The opposite direction, where a back-to-front copy would give 5 6 5 6 5 6.
    mem_move(back, back + 2, 4);
    const u8 left[6] = {3, 4, 5, 6, 5, 6};
    EXPECT_EQ(mem_compare(back, left, 6), 0);

    const u8 lo[2] = {0x01, 0x7F};
    const u8 hi[2] = {0x01, 0x80};  // unsigned: 0x80 > 0x7F
    // The result is exactly -1 or 1, not just some negative or positive number.
    EXPECT_EQ(mem_compare(lo, hi, 2), -1);
    EXPECT_EQ(mem_compare(hi, lo, 2), 1);
    EXPECT_EQ(mem_compare(lo, hi, 1), 0);
    EXPECT_EQ(mem_compare(lo, hi, 0), 0);
    // A null side compares as equal, so a result of 0 does not prove that both blocks exist.
    EXPECT_EQ(mem_compare(nullptr, hi, 2), 0);
    EXPECT_EQ(mem_compare(lo, nullptr, 2), 0);
}

}  // namespace
