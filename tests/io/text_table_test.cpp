/*
 * Tests a table from texts to u32 values that compares either byte for byte or with ASCII letters
 * folded, as chosen at construction. A put stores or replaces a value and reports failure, find
 * returns a pointer to the value or null, and contains answers yes or no. One test makes heap
 * allocations fail to show that a failed put leaves the earlier entries in place.
 */
#include "io/text_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"

namespace {

// 0x83 0x61 is one double-byte character whose trail byte is 'a': never folded.
TEST(TextTable, ComparesExactlyOrWithAsciiLettersFolded) {
    struct Row {
        const char* held;
        const char* asked;
        bool exact;   // found in a table comparing byte for byte
        bool folded;  // found in a table folding letters
    };
    const Row rows[] = {
        {"data\\a.png", "data\\a.png", true, true},
        {"data\\a.png", "DATA\\A.PNG", false, true},
        {"data\\a.png", "data\\a.pn", false, false},
        {"data\\a.png", "data\\a.png_", false, false},
        {"\x83\x61", "\x83\x61", true, true},
        {"\x83\x61", "\x83\x41", false, false},
        {"x\x83", "X\x83", false, true},  // a lone lead byte at the end is a single byte
        {"", "", true, true},
    };
    for (const Row& row : rows) {
        for (const bool fold : {false, true}) {
            TextTable table(fold);
            ASSERT_TRUE(table.put(row.held, 7));
            const u32* value = table.find(row.asked);
            EXPECT_EQ(value != nullptr, fold ? row.folded : row.exact) << row.held << " / " << row.asked;
            if (value) {
                EXPECT_EQ(*value, 7u);
            }
        }
    }
}

TEST(TextTable, HoldsManyTextsAndReplacesValues) {
    TextTable table;
    EXPECT_FALSE(table.contains("a"));
    for (u32 i = 0; i < 5000; ++i) ASSERT_TRUE(table.put(("name" + std::to_string(i)).c_str(), i));
    ASSERT_TRUE(table.put("name17", 99));
    for (u32 i = 0; i < 5000; ++i) {
        const u32* value = table.find(("name" + std::to_string(i)).c_str());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i == 17 ? 99u : i);
    }
    EXPECT_FALSE(table.contains("name5000"));
}

TEST(TextTable, OutOfMemoryLeavesTheTableAsItWas) {
    // Each round fails a later allocation, n = 1, 2 and so on, and the loop ends with the first
    // round in which all 100 puts succeed.
    for (u64 n = 1;; ++n) {
        TextTable table;
        ASSERT_TRUE(table.put("kept", 1));
        heap_test_fail_nth(n);
        // 100 stands for no failure, as the indexes run from 0 to 99.
        u32 failed = 100;
        for (u32 i = 0; i < 100 && failed == 100; ++i)
            if (!table.put(("t" + std::to_string(i)).c_str(), i)) failed = i;
        // Switches the failure off before the checks, so that they run on a working heap.
        heap_test_fail_nth(0);
        ASSERT_NE(table.find("kept"), nullptr);
        EXPECT_EQ(*table.find("kept"), 1u);
        // With failed = 5, t0 to t4 must be there and t5 must not.
        for (u32 i = 0; i < failed; ++i) EXPECT_TRUE(table.contains(("t" + std::to_string(i)).c_str()));
        if (failed == 100) break;
        EXPECT_FALSE(table.contains(("t" + std::to_string(failed)).c_str()));
    }
}

}  // namespace
