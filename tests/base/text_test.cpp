#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"

namespace {

// Literals are cp932 at run time: 表 is 0x95 0x5C and ソ is 0x83 0x5C.
TEST(Text, LiteralsAreCp932) {
    EXPECT_EQ(std::string("表"), std::string("\x95\x5C"));
    EXPECT_EQ(std::string("ソ"), std::string("\x83\x5C"));
}

TEST(Text, FindFirstAndLastStepOverDoubleByteCharacters) {
    struct Row {
        const char* text;
        char ch;
        i32 first;
        i32 last;
    };
    const Row rows[] = {
        {"", '\\', -1, -1},
        {"abc", '\\', -1, -1},
        {"a\\b\\c", '\\', 1, 3},
        {"表", '\\', -1, -1},
        {"表示\\ソフト\\", '\\', 4, 11},
        {"ソ\\", '\\', 2, 2},
        {"\\ソ", '\\', 0, 0},
        {"data\\sys.pac", '.', 8, 8},
        {"a.b.c", '.', 1, 3},
        // 0x2E is no trail byte: a lead byte before it stands alone and '.' is found.
        {"\x81.", '.', 1, 1},
        // A lead byte followed by a trail byte 0x5C hides it; a lone lead before NUL.
        {"\x81\x5C\x5C", '\\', 2, 2},
        {"x\x95", '\\', -1, -1},
        {"a;b;", ';', 1, 3},
        {"a/b", '/', 1, 1},
        // 0xA0-0xDF are single-byte katakana, not lead bytes.
        {"\xB1\\", '\\', 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(sjis_find_first(r.text, r.ch), r.first);
        EXPECT_EQ(sjis_find_last(r.text, r.ch), r.last);
    }
    EXPECT_EQ(sjis_find_first(nullptr, '\\'), -1);
    EXPECT_EQ(sjis_find_last(nullptr, '\\'), -1);
}

TEST(Text, ReplaceExtension) {
    struct Row {
        const char* path;
        const char* extension;
        const char* expected;
    };
    const Row rows[] = {
        {"op.bgm", ".ogg", "op.ogg"},
        {"bgm\\op", ".ogg", "bgm\\op.ogg"},
        {"C:\\tools\\conv.exe", "_log.txt", "C:\\tools\\conv_log.txt"},
        {"C:\\tools\\conv", "_log.txt", "C:\\tools\\conv_log.txt"},
        {"dir.d\\file", ".png", "dir.d\\file.png"},
        {"a.tar.gz", ".bin", "a.tar.bin"},
        {"name.", ".x", "name.x"},
        {"name.png", nullptr, "name"},
        {"dir.d\\name", nullptr, "dir.d\\name"},
        {"", ".bmp", ".bmp"},
        {"dir\\", ".bmp", "dir\\.bmp"},
        // The last '\' is not the trail byte of ソ, and no '.' hides inside a character.
        {"ソ\\表", ".ogg", "ソ\\表.ogg"},
        {"表.dat\\ソ", ".ogg", "表.dat\\ソ.ogg"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        char buffer[64] = {};
        std::string(r.path).copy(buffer, sizeof buffer - 1);
        replace_extension(buffer, r.extension);
        EXPECT_STREQ(buffer, r.expected);
    }
    replace_extension(nullptr, ".x");
}

TEST(Text, SlashesToBackslashes) {
    char text[] = "a/b/表/c";
    slashes_to_backslashes(text);
    EXPECT_STREQ(text, "a\\b\\表\\c");
    slashes_to_backslashes(nullptr);
}

TEST(Text, LengthAndDuplicate) {
    EXPECT_EQ(text_length(nullptr), 0u);
    EXPECT_EQ(text_length(""), 0u);
    EXPECT_EQ(text_length("表示"), 4u);

    const i64 live = heap_test_live_blocks();
    char* copy = text_duplicate("表示.txt");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "表示.txt");
    heap_free(copy);
    EXPECT_EQ(text_duplicate(nullptr), nullptr);

    heap_test_fail_nth(1);
    EXPECT_EQ(text_duplicate("abc"), nullptr);
    heap_test_fail_nth(0);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

}  // namespace
