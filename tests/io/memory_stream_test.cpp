/*
 * Tests the stream over a caller's memory block, going through the function pointers that a Stream
 * carries and passing the stream itself as first argument. Sizes and offsets travel as two 32-bit
 * halves, low half first, and position_of reports where a call left the stream. The data stays in
 * the caller's block, while the stream keeps a position and a name beside it. The last two tests
 * let allocations fail one after another and compare the live heap blocks before and after.
 */
#include "io/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/owners.h"
#include "support/stream_position.h"

namespace {

TEST(MemoryStream, CreateRefusesBlocksOf4GiBAndMissingBlocks) {
    char block[4] = {};
    // Low half 4 and high half 1 mean 4294967296 + 4 bytes. The low half alone fits the block, so
    // a create that ignored the high half would succeed here.
    EXPECT_EQ(memory_stream_create(block, 4, 1, STREAM_READ), nullptr);
    EXPECT_EQ(memory_stream_create(block, 0, 0xFFFFFFFF, STREAM_READ), nullptr);
    // A null block is only safe when there is nothing to reach through it.
    EXPECT_EQ(memory_stream_create(nullptr, 4, 0, STREAM_READ), nullptr);
    StreamPtr empty(memory_stream_create(nullptr, 0, 0, STREAM_READ));
    ASSERT_NE(empty.get(), nullptr);
    char byte = 0;
    EXPECT_EQ(empty.get()->read(empty.get(), &byte, 1), 0u);
}

TEST(MemoryStream, BlockOfSizeZero) {
    char block[1] = {'q'};
    StreamPtr h(memory_stream_create(block, 0, 0, STREAM_READ | STREAM_WRITE));
    ASSERT_NE(h.get(), nullptr);
    char buffer[4];
    EXPECT_EQ(h.get()->read(h.get(), buffer, 4), 0u);
    EXPECT_EQ(h.get()->write(h.get(), "x", 1), 0u);
    EXPECT_TRUE(h.get()->seek(h.get(), 0, 0, STREAM_SEEK_BEGIN));
    EXPECT_TRUE(h.get()->seek(h.get(), 0, 0, STREAM_SEEK_END));
    // The end itself, 0, is a valid position, but 1 lies past it; the refused seek must leave the
    // position where it was.
    EXPECT_FALSE(h.get()->seek(h.get(), 1, 0, STREAM_SEEK_BEGIN));
    EXPECT_EQ(position_of(h.get()), 0u);
    EXPECT_EQ(block[0], 'q');
}

TEST(MemoryStream, MinusOneRelativeSeekStepsBackButNotBeforeTheStart) {
    char block[] = "abc";
    StreamPtr h(memory_stream_create(block, 3, 0, STREAM_READ));
    // Both halves set to 0xFFFFFFFF are -1 as a signed 64-bit offset. From 0 that gives -1 and is
    // refused; from 2, below, it gives 1.
    EXPECT_FALSE(h.get()->seek(h.get(), 0xFFFFFFFF, 0xFFFFFFFF, STREAM_SEEK_CURRENT));
    EXPECT_EQ(position_of(h.get()), 0u);
    ASSERT_TRUE(h.get()->seek(h.get(), 2, 0, STREAM_SEEK_BEGIN));
    EXPECT_TRUE(h.get()->seek(h.get(), 0xFFFFFFFF, 0xFFFFFFFF, STREAM_SEEK_CURRENT));
    EXPECT_EQ(position_of(h.get()), 1u);
}

TEST(MemoryStream, ShortReadLeavesThePositionAtTheEnd) {
    std::string block(130, 'x');
    StreamPtr h(memory_stream_create(block.data(), 130, 0, STREAM_READ));
    ASSERT_TRUE(h.get()->seek(h.get(), 100, 0, STREAM_SEEK_BEGIN));
    char buffer[100];
    // 130 - 100 leaves 30 bytes, so the read is cut to 30 and reports that count.
    EXPECT_EQ(h.get()->read(h.get(), buffer, 100), 30u);
    EXPECT_EQ(position_of(h.get()), 130u);
}

TEST(MemoryStream, OpenAndCloseOnlyManageTheName) {
    char block[] = "abcd";
    StreamPtr h(memory_stream_create(block, 4, 0, STREAM_READ));
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    ASSERT_TRUE(h.get()->seek(h.get(), 2, 0, STREAM_SEEK_BEGIN));
    ASSERT_TRUE(h.get()->open(h.get(), "C:\\game\\bg.pgd", STREAM_WRITE, STREAM_CREATE_ALWAYS));
    EXPECT_STREQ(h.get()->name(h.get()), "C:\\game\\bg.pgd");
    // Neither the data nor the position moved, and the write access was not taken over.
    EXPECT_EQ(position_of(h.get()), 2u);
    EXPECT_EQ(h.get()->write(h.get(), "x", 1), 0u);
    h.get()->close(h.get());
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    char buffer[2];
    // Still at position 2 of 4, so the last two bytes come out even though close has run.
    EXPECT_EQ(h.get()->read(h.get(), buffer, 2), 2u);
    EXPECT_EQ(std::memcmp(buffer, "cd", 2), 0);
    EXPECT_FALSE(h.get()->open(h.get(), nullptr, 0, 0));
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
}

TEST(MemoryStream, CreateFailsCleanlyWithoutMemory) {
    char block[4] = {};
    const i64 live = heap_test_live_blocks();
    const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
        Stream* s = memory_stream_create(block, 4, 0, STREAM_READ);
        EXPECT_EQ(s == nullptr, failure.hit());
        // Runs with a null s too when the allocation failed, so stream_destroy has to accept null.
        stream_destroy(s);
        EXPECT_EQ(heap_test_live_blocks(), live);
    });
    EXPECT_EQ(failures, 1u);
}

TEST(MemoryStream, OpenFailsCleanlyAtEveryAllocation) {
    char block[] = "abcd";
    StreamPtr h(memory_stream_create(block, 4, 0, STREAM_READ));
    ASSERT_NE(h.get(), nullptr);
    ASSERT_TRUE(h.get()->seek(h.get(), 1, 0, STREAM_SEEK_BEGIN));
    // A relative name needs the executable's path as well as the copy.
    const char* names[] = {"C:\\game\\bg.pgd", "data\\bg.pgd"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const i64 live = heap_test_live_blocks();
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            const int opened = h.get()->open(h.get(), name, 0, 0);
            EXPECT_EQ(opened, failure.hit() ? 0 : 1);
            EXPECT_EQ(h.get()->name(h.get()) == nullptr, failure.hit());
            // Also called after a failed open, where there is no name to release; the live count
            // must return to its start either way.
            h.get()->close(h.get());
            EXPECT_EQ(heap_test_live_blocks(), live);
        });
        EXPECT_GE(failures, 1u);
        EXPECT_EQ(position_of(h.get()), 1u);
    }
}

}  // namespace
