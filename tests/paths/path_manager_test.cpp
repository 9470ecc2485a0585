/*
 * Checks how backslash paths in cp932 are cleaned and kept: a function that resolves "." and ".."
 * within a text, and a manager that holds a base folder and two stacks of folders. A pushed name
 * is normalised, its dots become underscores and it gets a separator. The relative stack shows the
 * newest name alone, while the extra stack joins each name to the level below it. A manager must
 * be initialised before use and destroyed afterwards, which most tests leave to a small guard
 * object. The texts it returns stay its own and are not freed here.
 */
#include "paths/path_manager.h"

#include "base/heap.h"
#include "support/allocation_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A cp932 character whose trail byte is 0x5C ('\').
#define HYO "\x95\x5C"

// A std::string must not be built from null, and the marker also keeps a missing text apart from a
// stored empty one.
std::string current_or_null(const char* text) { return text ? text : "(null)"; }

// The destructor runs even when an ASSERT leaves the test early. Tests may also destroy the
// manager themselves: that leaves it all zero, and a second destroy then finds nothing to release.
struct Paths {
    PathManager pm{};
    Paths() { EXPECT_EQ(path_manager_init(&pm), 1); }
    ~Paths() { path_manager_destroy(&pm); }
};

struct NormalizeRow {
    const char* src;
    int keep_root;
    const char* expected;
};

TEST(NormalizePath, Table) {
    const NormalizeRow rows[] = {
        {"a\\.\\b", 0, "a\\b"},
        {"a\\..\\..\\b", 0, "b"},
        {"..\\x", 0, "x"},
        // A relative path drops empty components: it stays below what it is joined to.
        {"a\\\\b", 0, "a\\b"},
        {"\\data\\x.txt", 0, "data\\x.txt"},
        {"\\\\srv\\share\\u.txt", 0, "srv\\share\\u.txt"},
        {"\\..\\", 0, ""},
        {"a\\\\", 0, "a\\"},
        {"\\\\srv\\share\\x", 1, "\\\\srv\\share\\x"},
        {"a\\\\..\\b", 0, "b"},
        {"a\\b\\..", 0, "a\\"},
        {"x\\.", 0, "x\\"},
        {".", 0, ""},
        {"...\\.x\\x.", 0, "...\\.x\\x."},
        {"", 0, ""},
        {"C:\\tool\\..\\..\\", 1, "C:\\"},
        {"C:\\..\\..\\a", 1, "C:\\a"},
        {"C:\\tool\\..\\..\\", 0, ""},
        {"\\\\srv\\share\\x\\..\\..", 1, "\\\\srv\\share\\"},
        {"\\\\srv\\share\\x\\..\\..", 0, "srv\\"},
        {"C:", 1, "C:"},
        // A trail byte 0x5C never splits a component.
        {HYO "..\\b", 0, HYO "..\\b"},
        {"a\\" HYO "\\..\\b", 0, "a\\b"},
        {HYO "\\..\\..\\b", 0, "b"},
        {"\\\\" HYO "\\s\\..\\..", 1, "\\\\" HYO "\\s\\"},
#ifdef _WIN32
        {"\\usr\\..\\..\\x", 1, "x"},
        {"\\\\..\\..", 1, ""},
#else
        // The POSIX root is never climbed out of.
        {"\\usr\\..\\..\\x", 1, "\\x"},
        {"\\\\..\\..", 1, "\\"},  // no share name: still below the root
        {"\\", 1, "\\"},
#endif
        {"\\usr\\..\\..\\x", 0, "x"},
    };
    for (const NormalizeRow& row : rows) {
        SCOPED_TRACE(std::string(row.src) + " keep_root " + std::to_string(row.keep_root));
        // Source and destination may be the same buffer, so writing must not overtake reading.
        std::vector<char> in_place(row.src, row.src + std::string(row.src).size() + 1);
        ASSERT_EQ(normalize_path(in_place.data(), in_place.data(), row.keep_root), 1);
        EXPECT_STREQ(in_place.data(), row.expected);
        // The buffer has room for the source's length and a NUL, so a result may not be longer
        // than its source. The X filling makes a missing NUL show up in the comparison.
        std::vector<char> copy(std::string(row.src).size() + 1, 'X');
        ASSERT_EQ(normalize_path(copy.data(), row.src, row.keep_root), 1);
        EXPECT_STREQ(copy.data(), row.expected);
    }
    char buffer[4] = "a";
    EXPECT_EQ(normalize_path(nullptr, "a", 0), 0);
    EXPECT_EQ(normalize_path(buffer, nullptr, 0), 0);
}

TEST(PathManager, InitGivesBothStacksTheirFirstSlots) {
    Paths p;
    for (const DirStack* stack : {&p.pm.relative_dirs, &p.pm.extra_dirs}) {
        ASSERT_NE(stack->slots, nullptr);
        EXPECT_EQ(stack->capacity, DIR_STACK_GROWTH);
        EXPECT_EQ(stack->top, 0u);
        for (u32 i = 0; i < stack->capacity; ++i) EXPECT_EQ(stack->slots[i], nullptr);
    }
    EXPECT_EQ(p.pm.base_dir, nullptr);
    // At the bottom the relative stack has no text, while the extra stack gives an empty one that
    // can be joined as it is.
    EXPECT_EQ(path_manager_relative_dir(&p.pm), nullptr);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "");
    path_manager_destroy(&p.pm);
    // Comparing the whole struct proves that no pointer, count or capacity survives the destroy.
    const std::vector<char> zero(sizeof(PathManager), 0);
    EXPECT_EQ(mem_compare(&p.pm, zero.data(), zero.size()), 0);
}

TEST(PathManager, PushStoresNormalisedFolderWithDotsReplaced) {
    // Normalising comes before the dots are replaced: ..\..\x.pac first shrinks to x.pac and then
    // becomes x_pac\. The other way round, ".." would turn into a folder named "__". Three dots
    // are an ordinary name and become "___". An empty result gets no separator, as that would make
    // it a path from the root.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"a.b\\c.d", "a_b\\c_d\\"},
        {"...", "___\\"},
        {"..\\..\\x.pac", "x_pac\\"},
        {"data\\sys.pac", "data\\sys_pac\\"},
        {"a\\", "a\\"},
        {".", ""},
        {HYO, HYO "\\"},            // the trail byte is no separator: one is appended
        {HYO ".pac", HYO "_pac\\"},  // and the '.' after it is found
    };
    Paths p;
    for (const auto& [rel, stored] : rows) {
        SCOPED_TRACE(rel);
        ASSERT_EQ(path_manager_push_relative_dir(&p.pm, rel), 1);
        EXPECT_EQ(current_or_null(path_manager_relative_dir(&p.pm)), stored);
        ASSERT_EQ(path_manager_pop_relative_dir(&p.pm), 1);
    }
    EXPECT_EQ(path_manager_pop_relative_dir(&p.pm), 0);  // at the bottom
    EXPECT_EQ(path_manager_push_relative_dir(&p.pm, nullptr), 0);
    EXPECT_EQ(path_manager_push_relative_dir(nullptr, "a"), 0);
    // Neither the refused pop nor the refused pushes may move top.
    EXPECT_EQ(p.pm.relative_dirs.top, 0u);
}

TEST(PathManager, StackGrowsPast256AndPopsBackToTheBottom) {
    Paths p;
    // Slot 0 is the bottom level, so 256 slots hold 255 pushes. 300 pushes need slots up to index
    // 300, and the array grows once, to 512.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(path_manager_push_relative_dir(&p.pm, ("d" + std::to_string(i)).c_str()), 1);
    }
    EXPECT_EQ(p.pm.relative_dirs.capacity, 512u);
    EXPECT_STREQ(path_manager_relative_dir(&p.pm), "d299\\");
    for (int i = 0; i < 300; ++i) ASSERT_EQ(path_manager_pop_relative_dir(&p.pm), 1);
    EXPECT_EQ(path_manager_pop_relative_dir(&p.pm), 0);
    // This covers slots emptied by a pop as well as those added by the growth and never used.
    for (u32 i = 0; i < p.pm.relative_dirs.capacity; ++i)
        ASSERT_EQ(p.pm.relative_dirs.slots[i], nullptr);
}

TEST(PathManager, ClearEmptiesEveryLevel) {
    Paths p;
    ASSERT_EQ(path_manager_push_relative_dir(&p.pm, "a"), 1);
    ASSERT_EQ(path_manager_push_relative_dir(&p.pm, "b"), 1);
    ASSERT_EQ(path_manager_push_extra_dir(&p.pm, "x.pac"), 1);
    path_manager_clear_relative_dirs(&p.pm);
    path_manager_clear_extra_dirs(&p.pm);
    EXPECT_EQ(p.pm.relative_dirs.top, 0u);
    EXPECT_EQ(p.pm.extra_dirs.top, 0u);
    EXPECT_EQ(path_manager_relative_dir(&p.pm), nullptr);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "");
}

TEST(PathManager, ExtraDirsNestInsideEachOther) {
    Paths p;
    ASSERT_EQ(path_manager_push_extra_dir(&p.pm, "a.pac"), 1);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "a_pac\\");
    ASSERT_EQ(path_manager_push_extra_dir(&p.pm, "b.pac"), 1);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "a_pac\\b_pac\\");
    // ".." in a nested entry's name may leave the folders of the enclosing archives, but
    // never the start of the extra directories.
    ASSERT_EQ(path_manager_push_extra_dir(&p.pm, "..\\..\\..\\c.pac"), 1);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "c_pac\\");
    // Each level holds its full joined text, so a pop uncovers the earlier one without rebuilding
    // it.
    ASSERT_EQ(path_manager_pop_extra_dir(&p.pm), 1);
    ASSERT_EQ(path_manager_pop_extra_dir(&p.pm), 1);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "a_pac\\");
    ASSERT_EQ(path_manager_pop_extra_dir(&p.pm), 1);
    EXPECT_STREQ(path_manager_extra_dir(&p.pm), "");
    EXPECT_EQ(path_manager_pop_extra_dir(&p.pm), 0);
}

TEST(PathManager, SetBaseAppendsSeparatorAndKeepsTheRoot) {
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\tool", "C:\\tool\\"},
        {"C:\\tool\\", "C:\\tool\\"},
        {"C:\\tool\\..\\..", "C:\\"},
        {"\\\\srv\\share\\a\\..\\..", "\\\\srv\\share\\"},
        {"", ""},
        {"C:\\" HYO, "C:\\" HYO "\\"},
#ifndef _WIN32
        {"\\home\\u\\..\\..\\..", "\\"},
#endif
    };
    Paths p;
    for (const auto& [path, stored] : rows) {
        SCOPED_TRACE(path);
        ASSERT_EQ(path_manager_set_base(&p.pm, path), 1);
        EXPECT_STREQ(p.pm.base_dir, stored);
    }
    // Setting the stored text itself keeps it.
    const char* stored = p.pm.base_dir;
    // The argument points into the manager's own storage: releasing the old text before reading
    // the new one would read freed memory. The check below compares pointers, not texts.
    ASSERT_EQ(path_manager_set_base(&p.pm, p.pm.base_dir), 1);
    EXPECT_EQ(p.pm.base_dir, stored);
    EXPECT_EQ(path_manager_set_base(&p.pm, nullptr), 0);
    EXPECT_EQ(path_manager_set_base(nullptr, "C:\\"), 0);
}

// Every allocation of every operation fails once: the operation fails, nothing leaks and the
// stacks are exactly as before.
TEST(PathManager, AllocationFailures) {
    const i64 live = heap_test_live_blocks();
    u64 failures = for_each_allocation_failure([](const AllocationFailure& f) {
        PathManager pm{};
        const int ok = path_manager_init(&pm);
        EXPECT_EQ(ok, f.hit() ? 0 : 1);
        if (!ok) {
            // When the second array cannot be allocated, the first one has to be released again.
            EXPECT_EQ(pm.relative_dirs.slots, nullptr);
            EXPECT_EQ(pm.extra_dirs.slots, nullptr);
        }
        path_manager_destroy(&pm);
    });
    EXPECT_EQ(failures, 2u);

    Paths p;
    failures = for_each_allocation_failure([&](const AllocationFailure& f) {
        const int ok = path_manager_set_base(&p.pm, "C:\\tool");
        EXPECT_EQ(ok, f.hit() ? 0 : 1);
        if (!ok) {
            // The failing run comes before the successful one, so no base has been stored yet.
            EXPECT_EQ(p.pm.base_dir, nullptr);
        }
    });
    EXPECT_EQ(failures, 1u);

    // Fill the first 256 slots so that the next push has to grow the array as well.
    ASSERT_EQ(path_manager_push_extra_dir(&p.pm, "outer.pac"), 1);
    // Counting from 1 makes 255 pushes, which puts top at 255, the last slot of the first array.
    for (u32 i = 1; i < DIR_STACK_GROWTH; ++i)
        ASSERT_EQ(path_manager_push_relative_dir(&p.pm, "r"), 1);
    failures = for_each_allocation_failure([&](const AllocationFailure& f) {
        const int ok = path_manager_push_relative_dir(&p.pm, "next.pac");
        EXPECT_EQ(ok, f.hit() ? 0 : 1);
        EXPECT_EQ(p.pm.relative_dirs.top, ok ? DIR_STACK_GROWTH : DIR_STACK_GROWTH - 1);
        // In run 1 the array itself cannot grow. In run 2 it grows and then the text fails: the
        // larger capacity stays, but top and the current text do not change.
        EXPECT_EQ(p.pm.relative_dirs.capacity, f.number == 1 ? DIR_STACK_GROWTH : 2 * DIR_STACK_GROWTH);
        EXPECT_STREQ(path_manager_relative_dir(&p.pm), ok ? "next_pac\\" : "r\\");
        if (ok) path_manager_pop_relative_dir(&p.pm);
    });
    EXPECT_EQ(failures, 2u);  // the slot array, then the text

    failures = for_each_allocation_failure([&](const AllocationFailure& f) {
        const int ok = path_manager_push_extra_dir(&p.pm, "inner.pac");
        EXPECT_EQ(ok, f.hit() ? 0 : 1);
        EXPECT_EQ(p.pm.extra_dirs.top, ok ? 2u : 1u);
        EXPECT_STREQ(path_manager_extra_dir(&p.pm), ok ? "outer_pac\\inner_pac\\" : "outer_pac\\");
        if (ok) path_manager_pop_extra_dir(&p.pm);
    });
    EXPECT_EQ(failures, 2u);  // the joined text, then the slot's text

    // The guard's own destroy would come after the count below, so the manager is emptied here.
    path_manager_destroy(&p.pm);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

}  // namespace
