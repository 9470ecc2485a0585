/*
 * Feeds selection buffers, texts that each end in a NUL with an empty text closing the row, to an
 * input file list and reads back its folder, the folder's length and the joined paths. A list goes
 * from file_list_init through repeated file_list_set calls to file_list_clear, and a path taken
 * from it belongs to the caller, who frees it. Counts of live heap blocks show that replacing,
 * clearing and failing leave nothing allocated.
 */
#include "paths/input_file_list.h"

#include "base/heap.h"
#include "support/allocation_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#define HYO "\x95\x5C"  // a cp932 character whose trail byte is 0x5C

// Builds a selection buffer: every text followed by its NUL, then the final empty text.
std::string selection(std::initializer_list<const char*> texts) {
    std::string buffer;
    for (const char* t : texts) {
        buffer += t;
        buffer += '\0';
    }
    buffer += '\0';
    return buffer;
}

std::vector<std::string> paths_of(const InputFileList& list) {
    std::vector<std::string> paths;
    for (u32 i = 0; i < file_list_count(&list); ++i) {
        char* path = file_list_path(&list, i);
        paths.push_back(path ? path : "(null)");
        heap_free(path);
    }
    return paths;
}

struct SelectionRow {
    std::string buffer;
    const char* folder;
    std::vector<std::string> paths;
};

TEST(InputFileList, BothSelectionShapes) {
    const SelectionRow rows[] = {
        {selection({"D:\\game\\sys.pac"}), "D:\\game\\", {"D:\\game\\sys.pac"}},
        {selection({"sys.pac"}), "", {"sys.pac"}},
        {selection({"D:\\game", "a.pgd", "b.bgm"}), "D:\\game\\",
         {"D:\\game\\a.pgd", "D:\\game\\b.bgm"}},
        {selection({"C:\\", "a.pgd"}), "C:\\", {"C:\\a.pgd"}},
        // The listing's shape: names with folders of their own.
        {selection({"D:\\g\\", "a.pac", "s\\x.pgd"}), "D:\\g\\", {"D:\\g\\a.pac", "D:\\g\\s\\x.pgd"}},
        // A trailing double-byte character with trail byte 0x5C is no separator.
        {selection({"D:\\" HYO, "a"}), "D:\\" HYO "\\", {"D:\\" HYO "\\a"}},
        {selection({"D:\\" HYO "\\x.pac"}), "D:\\" HYO "\\", {"D:\\" HYO "\\x.pac"}},
        {selection({"C:\\" HYO "x.pac"}), "C:\\", {"C:\\" HYO "x.pac"}},
        {selection({"", "a"}), "\\", {"\\a"}},
    };
    InputFileList list;
    file_list_init(&list);
    for (const SelectionRow& row : rows) {
        SCOPED_TRACE(row.paths[0]);
        ASSERT_EQ(file_list_set(&list, row.buffer.data()), 1);
        EXPECT_STREQ(list.folder, row.folder);
        EXPECT_EQ(file_list_folder_length(&list), static_cast<i32>(std::string(row.folder).size()));
        EXPECT_EQ(paths_of(list), row.paths);
        EXPECT_EQ(file_list_path(&list, file_list_count(&list)), nullptr);
    }
    file_list_clear(&list);
    EXPECT_EQ(file_list_count(&list), 0u);
    // -1 means no list at all; the lone name sys.pac above has an empty folder and length 0.
    EXPECT_EQ(file_list_folder_length(&list), -1);
    EXPECT_EQ(file_list_path(&list, 0), nullptr);
    EXPECT_EQ(file_list_set(&list, nullptr), 0);
    EXPECT_EQ(file_list_set(nullptr, "a\0"), 0);
    EXPECT_EQ(file_list_count(nullptr), 0u);
    EXPECT_EQ(file_list_folder_length(nullptr), -1);
}

TEST(InputFileList, SetReplacesThePreviousList) {
    InputFileList list;
    file_list_init(&list);
    const i64 live = heap_test_live_blocks();
    // The temporary buffer dies at the end of this statement, so paths read later have to come
    // from the list's own copies.
    ASSERT_EQ(file_list_set(&list, selection({"D:\\a", "1", "2", "3"}).data()), 1);
    ASSERT_EQ(file_list_set(&list, selection({"E:\\b.pac"}).data()), 1);
    EXPECT_EQ(paths_of(list), std::vector<std::string>{"E:\\b.pac"});
    file_list_clear(&list);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(InputFileList, AllocationFailuresLeaveAnEmptyList) {
    const i64 live = heap_test_live_blocks();
    for (const std::string& buffer :
         {selection({"D:\\game", "a.pgd", "b.bgm"}), selection({"D:\\game\\sys.pac"})}) {
        InputFileList list;
        file_list_init(&list);
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& f) {
            const int ok = file_list_set(&list, buffer.data());
            EXPECT_EQ(ok, f.hit() ? 0 : 1);
            if (!ok) {
                EXPECT_EQ(file_list_count(&list), 0u);
                EXPECT_EQ(list.folder, nullptr);
                EXPECT_EQ(list.names, nullptr);
                EXPECT_EQ(heap_test_live_blocks(), live);
            }
        });
        EXPECT_GE(failures, 3u);
        // The run that no failure hit has filled the list, so index 0 exists and the null comes
        // from the failed allocation of the path. Passing 0 afterwards turns the failure off.
        heap_test_fail_nth(1);
        EXPECT_EQ(file_list_path(&list, 0), nullptr);
        heap_test_fail_nth(0);
        file_list_clear(&list);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

}  // namespace
