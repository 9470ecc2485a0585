#include "paths/directory_listing.h"

#include "base/heap.h"
#include "messages/message.h"
#include "paths/input_file_list.h"
#include "platform/platform.h"
#include "support/allocation_failure.h"
#include "support/native_files.h"
#include "support/unprivileged.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

#define HYO "\x95\x5C"  // cp932 character with trail byte 0x5C ('\')

using Texts = std::vector<std::string>;

const char* const NO_FILE = "ファイルが見つかりません(ディレクトリリスティング)";

// What one listing reported, and its result as a list of texts.
struct Listed {
    int ok = 0;
    Texts errors;
    Texts unusable;  // folder + '|' + native name
    Texts texts;     // the selection buffer's texts, the final empty one left out
    bool has_result = false;
};

// Each failure as its Japanese text.
void record_error(void* user_data, MessageId message) {
    static_cast<Listed*>(user_data)->errors.push_back(message_id_text(MessageLanguage::japanese, message));
}
void record_unusable(void* user_data, const char* folder, const char* display_name,
                     const char* native_name) {
    EXPECT_NE(display_name[0], '\0');
    static_cast<Listed*>(user_data)->unusable.push_back(std::string(folder) + "|" + native_name);
}

Listed list(const std::string& folder, const char* patterns, i32 depth) {
    Listed listed;
    char* result = reinterpret_cast<char*>(1);
    listed.ok = list_directory(record_error, folder.c_str(), &result, patterns, depth, &listed,
                               record_unusable);
    listed.has_result = result != nullptr;
    for (const char* p = result; p && *p != '\0'; p += std::string(p).size() + 1)
        listed.texts.push_back(p);
    heap_free(result);
    return listed;
}

// The texts after the folder, sorted: for checks where the system's order does not matter.
Texts sorted_names(const Listed& listed) {
    Texts names(listed.texts.begin() + (listed.texts.empty() ? 0 : 1), listed.texts.end());
    std::sort(names.begin(), names.end());
    return names;
}

struct Tree {
    std::string root = test_temp_dir();
    explicit Tree(std::initializer_list<const char*> files) {
        for (const char* file : files) EXPECT_TRUE(test_write_file(root + file, "x")) << file;
    }
};

TEST(DirectoryListing, DepthDecidesHowManyLevelsAreListed) {
    Tree tree({"a.pac", "s\\x.pgd", "s\\t\\y.bgm", "s\\t\\u\\z.bgm", "v\\w.pac"});
    struct Row {
        i32 depth;
        Texts names;
    } rows[] = {
        {0, {"a.pac"}},
        {1, {"a.pac", "s\\x.pgd", "v\\w.pac"}},
        {2, {"a.pac", "s\\t\\y.bgm", "s\\x.pgd", "v\\w.pac"}},
        {-1, {"a.pac", "s\\t\\u\\z.bgm", "s\\t\\y.bgm", "s\\x.pgd", "v\\w.pac"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.depth);
        const Listed listed = list(tree.root, "*", row.depth);
        ASSERT_EQ(listed.ok, 1);
        EXPECT_EQ(listed.errors, Texts{});
        ASSERT_FALSE(listed.texts.empty());
        EXPECT_EQ(listed.texts[0], tree.root);
        EXPECT_EQ(sorted_names(listed), row.names);
    }
    // Breadth first: the folder's own files, then the first level, then the next ones.
    const Listed all = list(tree.root, "*", -1);
    ASSERT_EQ(all.texts.size(), 6u);
    EXPECT_EQ(all.texts[1], "a.pac");
    EXPECT_EQ((std::set<std::string>{all.texts[2], all.texts[3]}),
              (std::set<std::string>{"s\\x.pgd", "v\\w.pac"}));
    EXPECT_EQ(all.texts[4], "s\\t\\y.bgm");
    EXPECT_EQ(all.texts[5], "s\\t\\u\\z.bgm");
}

// The listing's buffer is what a batch job's input list is filled from.
TEST(DirectoryListing, ResultFillsAnInputFileList) {
    Tree tree({"a.pac", "s\\x.pgd"});
    char* result = nullptr;
    ASSERT_EQ(list_directory(nullptr, tree.root.c_str(), &result, "*", -1, nullptr, nullptr), 1);
    InputFileList files;
    file_list_init(&files);
    ASSERT_EQ(file_list_set(&files, result), 1);
    heap_free(result);
    EXPECT_EQ(file_list_folder_length(&files), static_cast<i32>(tree.root.size()));
    Texts paths;
    for (u32 i = 0; i < file_list_count(&files); ++i) {
        char* path = file_list_path(&files, i);
        paths.push_back(path);
        heap_free(path);
    }
    file_list_clear(&files);
    EXPECT_EQ(paths, (Texts{tree.root + "a.pac", tree.root + "s\\x.pgd"}));
}

TEST(DirectoryListing, FolderWithoutSeparatorGetsOne) {
    Tree tree({"a.pac"});
    const std::string folder = tree.root.substr(0, tree.root.size() - 1);
    const Listed listed = list(folder, nullptr, 0);
    ASSERT_EQ(listed.ok, 1);
    EXPECT_EQ(listed.texts, (Texts{tree.root, "a.pac"}));
}

TEST(DirectoryListing, PatternRules) {
    Tree tree({"a.pac", "b.pgd", "c.PAC", "d.txt", HYO ".pac"});
    struct Row {
        const char* patterns;
        Texts names;  // in listing order
    } rows[] = {
        // Within one folder, files follow the order of the pattern elements.
        {"*.pgd;*.txt", {"b.pgd", "d.txt"}},
        {"*.txt;*.pgd", {"d.txt", "b.pgd"}},
        // Elements that differ in case match the same files: each is listed once.
        {"*.pac;*.PAC", {}},
        // Invalid elements are skipped; with none valid, "*" is used.
        {"s\\*.pgd;;.;..;b.*", {"b.pgd"}},
        {".;..;;", {}},
        {"", {}},
        {HYO "*", {HYO ".pac"}},  // the trail byte 0x5C is no separator
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.patterns);
        const Listed listed = list(tree.root, row.patterns, 0);
        ASSERT_EQ(listed.ok, 1);
        if (!row.names.empty()) {
            EXPECT_EQ(Texts(listed.texts.begin() + 1, listed.texts.end()), row.names);
        } else if (std::string(row.patterns) == "*.pac;*.PAC") {
            EXPECT_EQ(sorted_names(listed), (Texts{"a.pac", "c.PAC", HYO ".pac"}));
        } else {
            EXPECT_EQ(sorted_names(listed), (Texts{"a.pac", "b.pgd", "c.PAC", "d.txt", HYO ".pac"}));
        }
    }
}

TEST(DirectoryListing, PatternValidity) {
    struct Row {
        const char* text;
        i32 length;
        int valid;
    } rows[] = {
        {"*", -1, 1},       {"", -1, 0},     {".", -1, 0},        {"..", -1, 0},
        {"...", -1, 1},     {"a\\b", -1, 0}, {"a\\b", 1, 1},      {HYO, -1, 1},
        {"\x95\\", 1, 1},   {"x\x95\\", 3, 1}, {"x\x95\\", -1, 1}, {"\x95", -1, 1},
        {"x\\\x95", -1, 0}, {"..;", 2, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_valid_pattern(row.text, row.length), row.valid) << row.text << " " << row.length;
    EXPECT_EQ(is_valid_pattern(nullptr, -1), 0);
    EXPECT_EQ(has_valid_pattern("..;.;;a\\b"), 0);
    EXPECT_EQ(has_valid_pattern("..;.;;*.pac"), 1);
    EXPECT_EQ(has_valid_pattern(HYO ";"), 1);
    EXPECT_EQ(has_valid_pattern(nullptr), 0);
}

#ifndef _WIN32
// Two names that differ only in case are two files on POSIX: both are listed.
TEST(DirectoryListing, NamesDifferingInCaseAreDifferentFilesOnPosix) {
    Tree tree({"A.pac", "a.pac"});
    const Listed listed = list(tree.root, "*.pac;*.PAC;a.*", 0);
    ASSERT_EQ(listed.ok, 1);
    EXPECT_EQ(sorted_names(listed), (Texts{"A.pac", "a.pac"}));
}
#endif

TEST(DirectoryListing, NothingToListFails) {
    Tree empty({});
    Tree only_folders({});
    ASSERT_TRUE(plat_create_directory((only_folders.root + "e").c_str()));
    ASSERT_TRUE(plat_create_directory((only_folders.root + "e\\f").c_str()));
    for (const std::string& folder : {empty.root, only_folders.root}) {
        const Listed listed = list(folder, "*", -1);
        EXPECT_EQ(listed.ok, 0);
        EXPECT_FALSE(listed.has_result);
        EXPECT_EQ(listed.errors, Texts{NO_FILE});
    }
    Tree files({"a.pac"});
    const Listed unmatched = list(files.root, "*.pgd", -1);
    EXPECT_EQ(unmatched.errors, Texts{NO_FILE});
}

TEST(DirectoryListing, BadArgumentsAndMissingFolders) {
    Listed listed = list("", "*", 0);
    EXPECT_EQ(listed.errors, Texts{"ディレクトリの指定が異常です(ディレクトリリスティング呼び出し)"});
    EXPECT_FALSE(listed.has_result);

    Tree tree({"a.pac"});
    listed = list(tree.root + "missing\\", "*", 0);
    EXPECT_EQ(listed.ok, 0);
    EXPECT_EQ(listed.errors,
              Texts{"FindFirstFileでINVALID_HANDLE_VALUEが返った後の\r\nGetLastErrorが"
                    "ERROR_FILE_NOT_FOUND以外(ディレクトリリスティング)"});

    // A null handler keeps failures silent, and there is still no result.
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(list_directory(nullptr, "", &result, "*", 0, nullptr, nullptr), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(list_directory(nullptr, tree.root.c_str(), nullptr, "*", 0, nullptr, nullptr), 0);

    ListingRequest bad{};
    bad.folder = "no separator";
    bad.patterns = "*";
    Listed reported;
    bad.on_error = record_error;
    bad.user_data = &reported;
    EXPECT_EQ(enumerate_directory(&bad), 0);
    bad.folder = tree.root.c_str();
    bad.patterns = ".";
    EXPECT_EQ(enumerate_directory(&bad), 0);
    EXPECT_EQ(reported.errors, (Texts{"引数が異常(ディレクトリリスティング)",
                                      "引数が異常(ディレクトリリスティング)"}));
    EXPECT_EQ(bad.result, nullptr);
}

// A subfolder that cannot be read stops the listing: nothing is skipped silently. Root
// reads every folder: as root (in CI) the test runs as the user nobody.
TEST(DirectoryListing, UnreadableFolderStopsTheListing) {
    Tree tree({"a.pac"});
    ASSERT_TRUE(test_write_file(tree.root + "locked\\b.pac", "x"));
    const UnprivilegedRun run = test_run_unprivileged(tree.root, [&] {
        if (!test_set_folder_readable(tree.root + "locked", false)) GTEST_SKIP() << "no permissions";
        PlatFindData probe;
        PlatFind* readable = plat_find_first((tree.root + "locked\\*").c_str(), &probe);
        plat_find_close(readable);
        if (readable) {
            test_set_folder_readable(tree.root + "locked", true);
            GTEST_SKIP() << "permissions are not enforced for this user";
        }
        const Listed listed = list(tree.root, "*", -1);
        test_set_folder_readable(tree.root + "locked", true);
        EXPECT_EQ(listed.ok, 0);
        EXPECT_FALSE(listed.has_result);
        EXPECT_EQ(listed.errors.size(), 1u);
    });
    if (run == UnprivilegedRun::skipped) GTEST_SKIP();
}

// A folder link back up the tree would make an unlimited listing endless: links to folders
// are not descended into, while files reached through links are listed.
TEST(DirectoryListing, FolderLinksAreNotFollowed) {
    Tree tree({"a.pac", "s\\x.pgd"});
    if (!test_make_folder_link(tree.root + "s\\up", tree.root) ||
        !test_make_file_link(tree.root + "s\\linked.pac", tree.root + "a.pac"))
        GTEST_SKIP() << "no symbolic links here";
    const Listed listed = list(tree.root, "*", -1);
    ASSERT_EQ(listed.ok, 1);
    EXPECT_EQ(sorted_names(listed), (Texts{"a.pac", "s\\linked.pac", "s\\x.pgd"}));
}

// Names without a cp932 form are left out, each handed to the caller once, and the listing
// goes on.
TEST(DirectoryListing, UnusableNamesAreReportedAndLeftOut) {
    const char* const emoji = "\xF0\x9F\x98\x80.pac";  // U+1F600
    const char* const latin = "\xC3\xB0.pgd";           // U+00F0, not in cp932
    Tree tree({"a.pac", "s\\x.pgd"});
    const std::string sub = tree.root + "s\\";
    if (!test_create_native_file(tree.root, emoji) || !test_create_native_file(sub, latin) ||
        !test_create_native_folder(tree.root, "\xC3\xB0"))
        GTEST_SKIP() << "cannot create such names here";
    // A file inside the unusable folder (its path can only be given natively).
    ASSERT_TRUE(test_create_native_file(tree.root, "\xC3\xB0/hidden.pac"));

    const Listed all = list(tree.root, "*", -1);
    const Listed top = list(tree.root, "*.pac;*", 0);
    test_remove_native_entry(tree.root, "\xC3\xB0/hidden.pac");
    test_remove_native_entry(tree.root, "\xC3\xB0");
    test_remove_native_entry(tree.root, emoji);
    test_remove_native_entry(sub, latin);

    ASSERT_EQ(all.ok, 1);
    EXPECT_EQ(sorted_names(all), (Texts{"a.pac", "s\\x.pgd"}));
    Texts reported = all.unusable;
    std::sort(reported.begin(), reported.end());
    Texts expected = {tree.root + "|" + emoji, tree.root + "|\xC3\xB0", sub + "|" + latin};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    // Without subfolders, the folder is not reported (it would not be listed anyway); the
    // file is reported once even though two patterns match it.
    ASSERT_EQ(top.ok, 1);
    EXPECT_EQ(sorted_names(top), Texts{"a.pac"});
    EXPECT_EQ(top.unusable, Texts{tree.root + "|" + emoji});
}

const std::set<std::string> MEMORY_MESSAGES = {
    "ディレクトリ補正用のメモリ領域が確保できません(ディレクトリリスティング呼び出し)",
    "ディレクトリ列挙用のメモリが確保できません(ディレクトリリスティング)",
    "ディレクトリ列挙リストの相対パス用メモリ領域が確保できません(ディレクトリリスティング)",
    "文字列作成用メモリ領域が確保できません(ディレクトリリスティング)",
    "ファイルリスト用のメモリ領域が確保できません(ディレクトリリスティング)",
    "ファイル名用のメモリ領域が確保できません(ディレクトリリスティング)",
    "パス配列用のメモリ領域が確保できません(ディレクトリリスティング)",
    "パス配列書き出し用メモリ領域が確保できません(ディレクトリリスティング)",
};

// Every allocation failing once: exactly one message, no result, no leak. Allocations of
// the platform's searches fail with the search's own message.
TEST(DirectoryListing, AllocationFailures) {
    Tree tree({"a.pac", "b.pgd", "s\\x.pgd", "s\\t\\y.bgm"});
    // A long folder name makes the search-path buffer grow past its first size.
    const std::string long_name(200, 'L');
    const bool long_ok = test_write_file(tree.root + long_name + "\\z.pac", "x");
    const std::string folder = tree.root.substr(0, tree.root.size() - 1);
    const i64 live = heap_test_live_blocks();
    std::set<std::string> seen;
    const u64 failures = for_each_allocation_failure([&](const AllocationFailure& f) {
        const Listed listed = list(folder, "*.pac;*.pgd;*.bgm", -1);
        const bool hit = f.hit();
        EXPECT_EQ(heap_test_live_blocks(), live);
        if (!hit) {
            EXPECT_EQ(listed.ok, 1);
            EXPECT_EQ(listed.texts.size(), long_ok ? 6u : 5u);
            return;
        }
        EXPECT_EQ(listed.ok, 0);
        EXPECT_FALSE(listed.has_result);
        ASSERT_EQ(listed.errors.size(), 1u);
        seen.insert(listed.errors[0]);
    });
    EXPECT_GE(failures, 20u);
    std::set<std::string> expected = MEMORY_MESSAGES;
    if (!long_ok) expected.erase("文字列作成用メモリ領域が確保できません(ディレクトリリスティング)");
    for (const std::string& message : expected) EXPECT_EQ(seen.count(message), 1u) << message;
}

// A result beyond the first 64 KiB grows; failing that growth is reported as such.
TEST(DirectoryListing, LargeResultGrows) {
    Tree tree({});
    const std::string name(60, 'n');
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(test_write_file(tree.root + name + std::to_string(i), ""));
    const u64 before = heap_test_alloc_count();
    const Listed listed = list(tree.root, "*", 0);
    const u64 allocations = heap_test_alloc_count() - before;
    ASSERT_EQ(listed.ok, 1);
    EXPECT_EQ(listed.texts.size(), 1201u);
    // The last allocations are the result: the first block, its growth, the final shrink.
    const i64 live = heap_test_live_blocks();
    struct Row {
        u64 from_end;
        const char* message;
    } rows[] = {
        {0, "パス配列書き出し用メモリ領域が確保できません(ディレクトリリスティング)"},
        {1, "パス配列書き出し用メモリ領域が確保できません(ディレクトリリスティング)"},
        {2, "パス配列用のメモリ領域が確保できません(ディレクトリリスティング)"},
    };
    for (const Row& row : rows) {
        heap_test_fail_nth(allocations - row.from_end);
        const Listed failed = list(tree.root, "*", 0);
        heap_test_fail_nth(0);
        EXPECT_EQ(failed.errors, Texts{row.message});
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

}  // namespace
