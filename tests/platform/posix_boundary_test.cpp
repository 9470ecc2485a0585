// What the POSIX backend leaves on disk and how it reports native names it cannot use.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/heap.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// Takes ownership of a heap text from the platform layer: copies it, then releases it with
// heap_free. A null result becomes the text "<null>", so a refusal can be compared like any other
// result.
std::string take(char* text) {
    std::string copy = text ? text : "<null>";
    heap_free(text);
    return copy;
}

std::string native(const std::string& internal) { return take(plat_path_to_native(internal.c_str())); }

// The names in a native folder, sorted, without "." and "..".
std::vector<std::string> native_names(const std::string& folder) {
    // A folder that cannot be opened gives an empty list, so the comparison in the calling test
    // fails instead of the helper.
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool make_native_file(const std::string& path) {
    // Goes straight to the system call, so a test can create names that the platform layer itself
    // could not express.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Spelled out in bytes because a plain literal in these tests holds the double-byte form: 表 is
// 0x95 0x5C there and three bytes here.
const std::string HYOU = "\xE8\xA1\xA8";  // 表 in UTF-8
const std::string SO = "\xE3\x82\xBD";    // ソ in UTF-8

TEST(PosixBoundary, PathsBecomeUtf8WithSlashes) {
    EXPECT_EQ(native("\\tmp\\表\\ソ.txt"), "/tmp/" + HYOU + "/" + SO + ".txt");
    // 0xFF is no character of the double-byte text, so the byte is kept as the escape %FF rather
    // than dropped.
    EXPECT_EQ(native("rel\\x\xFF"), "rel/x%FF");
    // Drives and server shares have no native counterpart and are refused, with or without a path
    // after the colon. The display form below still converts, since it only has to be readable.
    EXPECT_EQ(native("C:\\x"), "<null>");
    EXPECT_EQ(native("c:"), "<null>");
    EXPECT_EQ(native("\\\\server\\share"), "<null>");
    EXPECT_EQ(take(plat_path_for_display("C:\\x")), "C:/x");
    // A '\' in a native name would turn into a separator: refused.
    EXPECT_EQ(take(plat_path_from_native("/tmp/a\\b")), "<null>");
    EXPECT_EQ(take(plat_path_from_native(("/tmp/" + HYOU).c_str())), "\\tmp\\表");
}

TEST(PosixBoundary, DoubleByteFoldersAndFilesHaveTheirUtf8NamesOnDisk) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "表\\ソ\\表ソ.txt", "data"));
    ASSERT_TRUE(test_write_file(dir + "x\xFF.bin", "escaped"));
    // The folder text ends in a separator, which is why names are appended to root without a
    // slash.
    const std::string root = native(dir);
    // Sorted by unsigned bytes: 'x' is 0x78 and comes before 0xE8, the first byte of 表.
    EXPECT_EQ(native_names(root), (std::vector<std::string>{"x%FF.bin", HYOU}));
    EXPECT_EQ(native_names(root + HYOU), std::vector<std::string>{SO});
    EXPECT_EQ(native_names(root + HYOU + "/" + SO), std::vector<std::string>{HYOU + SO + ".txt"});
}

TEST(PosixBoundary, UnusableNamesAreReportedNotSkipped) {
    const std::string dir = test_temp_dir();
    const std::string root = native(dir);
    ASSERT_TRUE(make_native_file(root + "ok.txt"));
    ASSERT_TRUE(make_native_file(root + "caf\xC3\xA9.txt"));  // é has no cp932 form
    ASSERT_TRUE(make_native_file(root + "a\\b.txt"));         // a '\' inside a name
    ASSERT_TRUE(make_native_file(root + "\xFF\xFE.bin"));     // no UTF-8 at all
    ASSERT_TRUE(make_native_file(root + "yen\xC2\xA5.txt"));  // one-way mapping to 0x5C

    // One search hit, copied out of PlatFindData because the next step of the search refills that
    // structure. Ordered by display_name: name is empty for each unusable entry and could not tell
    // them apart.
    struct Seen {
        std::string name, native_name, display_name;
        bool unusable;
        bool operator<(const Seen& o) const { return display_name < o.display_name; }
        bool operator==(const Seen& o) const {
            return name == o.name && native_name == o.native_name &&
                   display_name == o.display_name && unusable == o.unusable;
        }
    };
    auto search = [&](const char* pattern) {
        std::vector<Seen> seen;
        PlatFindData data;
        PlatFind* find = plat_find_first((dir + pattern).c_str(), &data);
        // A null find means no hit and skips the loop. The continue below still runs
        // plat_find_next, so the dot entries do not stall the search.
        for (bool more = find != nullptr; more; more = plat_find_next(find, &data)) {
            if (std::string(data.native_name) == "." || std::string(data.native_name) == "..") continue;
            seen.push_back({data.name, data.native_name, data.display_name, data.unusable});
        }
        plat_find_close(find);
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    // Listed in display_name order, as search returns it. An unusable entry has an empty name,
    // keeps its raw bytes in native_name and shows each byte it cannot express as %XX: é is C3 A9,
    // hence caf%C3%A9.txt.
    const std::vector<Seen> txt = {
        {"", "a\\b.txt", "a%5Cb.txt", true},
        {"", "caf\xC3\xA9.txt", "caf%C3%A9.txt", true},
        {"ok.txt", "ok.txt", "ok.txt", false},
        {"", "yen\xC2\xA5.txt", "yen%C2%A5.txt", true},
    };
    // An unusable name still matches the patterns it would match with its characters.
    EXPECT_EQ(search("*.txt"), txt);
    std::vector<Seen> all = txt;
    all.push_back({"", "%FF%FE.bin", "%FF%FE.bin", true});
    // '%' (0x25) sorts before the letters, so the entry just appended belongs at the front.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(search("*"), all);
    EXPECT_EQ(search("??.bin"), (std::vector<Seen>{{"", "%FF%FE.bin", "%FF%FE.bin", true}}));
}

TEST(PosixBoundary, UnusableCurrentFolderGivesNull) {
    const std::string dir = test_temp_dir();
    const std::string bad = native(dir) + "caf\xC3\xA9";
    ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
    // The current folder belongs to the whole process, so it is saved here and restored at the end
    // for the tests that follow.
    const std::string before = take(plat_current_directory());
    // Changed with the system call, since this folder's name has no internal form to pass to the
    // platform layer.
    ASSERT_EQ(chdir(bad.c_str()), 0);
    // EXPECT rather than ASSERT: a failure here must not return before the folder is restored.
    EXPECT_EQ(take(plat_current_directory()), "<null>");
    ASSERT_TRUE(plat_set_current_directory(before.c_str()));
}

TEST(PosixBoundary, LinksAreMarkedAndFolderLinksKeepTheFolderBit) {
    const std::string dir = test_temp_dir();
    const std::string root = native(dir);
    ASSERT_TRUE(plat_create_directory((dir + "real").c_str()));
    ASSERT_TRUE(test_write_file(dir + "file", "x"));
    ASSERT_EQ(symlink((root + "real").c_str(), (root + "to_folder").c_str()), 0);
    ASSERT_EQ(symlink((root + "file").c_str(), (root + "to_file").c_str()), 0);
    // symlink does not check its target, so a link to the missing "gone" can be created.
    ASSERT_EQ(symlink((root + "gone").c_str(), (root + "dangling").c_str()), 0);

    struct Row {
        const char* name;
        bool is_directory;
        bool is_link;
        u32 attributes;
    };
    // A folder link carries both bits. A link to a file carries the link bit alone, without
    // PLAT_ATTR_NORMAL, and so does a link whose target is missing.
    const Row rows[] = {
        {"real", true, false, PLAT_ATTR_DIRECTORY},
        {"file", false, false, PLAT_ATTR_NORMAL},
        {"to_folder", true, true, PLAT_ATTR_DIRECTORY | PLAT_ATTR_REPARSE},
        {"to_file", false, true, PLAT_ATTR_REPARSE},
        {"dangling", false, true, PLAT_ATTR_REPARSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(plat_path_attributes((dir + row.name).c_str()), row.attributes);
        // Searches by exact name and by wildcard, which must agree. No name here is the beginning
        // of another, so "file*" finds only "file" and the first hit is the row's own entry.
        for (const std::string& pattern : {std::string(row.name), std::string(row.name) + "*"}) {
            PlatFindData data;
            PlatFind* find = plat_find_first((dir + pattern).c_str(), &data);
            // Stops the test on null, because data is read right after.
            ASSERT_NE(find, nullptr) << pattern;
            EXPECT_STREQ(data.name, row.name);
            EXPECT_EQ(data.is_directory, row.is_directory) << pattern;
            EXPECT_EQ(data.is_link, row.is_link) << pattern;
            plat_find_close(find);
        }
    }
}

TEST(PosixBoundary, OnlyPlainFilesOpen) {
    const std::string dir = test_temp_dir();
    const std::string fifo = native(dir) + "fifo";
    // The name exists, so open_existing cannot fail for want of a file: the null below comes from
    // the file's type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO would block the open and then every read: refused at once.
    EXPECT_EQ(plat_file_open((dir + "fifo").c_str(), true, false, PlatDisposition::open_existing), nullptr);
}

}  // namespace
#endif
