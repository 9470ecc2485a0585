#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(Wildcard, MatchTable) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Row rows[] = {
        {"*", "anything.pac", true},
        {"*", "", true},
        {"*.pac", "sys.pac", true},
        {"*.pac", "sys.pac.bak", false},
        {"*.pac", "sys.pa", false},
        {"*.pac", ".pac", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXcYYb", false},
        {"s?s.pac", "sys.pac", true},
        {"s?s.pac", "ss.pac", false},
        {"???", "ab", false},
        {"??", "表示", true},  // a double-byte character is one character
        {"?", "表示", false},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"a.*", "a", true},
        {"a.*", "a.txt", true},
        {"a.", "a", true},
        {"a.?", "a", false},
        // Letter case is folded for ASCII letters only.
        {"*.PAC", "sys.pac", true},
        {"SyS.pAc", "sys.PAC", true},
        {"ａ", "Ａ", false},  // full-width letters are compared exactly
        // ア is 0x83 0x41: its trail byte is an 'A', which must not match 'a' (ヂ is 0x83 0x61).
        {"\x83\x41", "\x83\x61", false},
        {"\x83\x41", "\x83\x41", true},
        {"*\x41", "\x83\x41", false},  // a trail byte is never a character of its own
        // 表 is 0x95 0x5C: its trail byte is no separator and no character.
        {"表*", "表示.pgd", true},
        {"*\\", "表", false},
        // Single-byte katakana are compared exactly.
        {"\xB1", "\xB1", true},
        {"\xB1", "\xD1", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " / " + row.name);
        EXPECT_EQ(plat_wildcard_match(row.pattern, row.name), row.match);
    }
    EXPECT_FALSE(plat_wildcard_match(nullptr, "a"));
    EXPECT_FALSE(plat_wildcard_match("*", nullptr));
    EXPECT_FALSE(plat_wildcard_match("*", std::string(1024, 'a').c_str()));
    EXPECT_TRUE(plat_wildcard_match("*", std::string(1023, 'a').c_str()));
}

}  // namespace
