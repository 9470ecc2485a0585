// The command line's message catalogs and the choice of language.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/messages.h"
#include "content/output_report.h"
#include "io/heap.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// Literals of this file are cp932; what the catalogs give the terminal is UTF-8.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

struct LanguageScope {
    CliLanguage saved = cli_language();
    explicit LanguageScope(CliLanguage language) { cli_set_language(language); }
    ~LanguageScope() { cli_set_language(saved); }
};

TEST(MessageCatalog, EveryCoreMessageHasAnEnglishText) {
    int count = 0;
    for (const char* const* m = CORE_MESSAGES; *m; ++m, ++count)
        EXPECT_NE(cli_catalog_lookup(CliLanguage::english, *m), nullptr)
            << "po/en.po has no entry for a message of the core: " << *m;
    // The list is found in the sources: a scan that finds nothing is itself a fault.
    EXPECT_GT(count, 100);
}

TEST(MessageCatalog, EveryMessageOfTheProgramHasAJapaneseText) {
    int count = 0;
    for (const char* const* m = CLI_MESSAGES; *m; ++m, ++count)
        EXPECT_NE(cli_catalog_lookup(CliLanguage::japanese, *m), nullptr)
            << "po/ja.po has no entry for: " << *m;
    EXPECT_GT(count, 0);
}

TEST(MessageCatalog, CoreMessagesKeepWhatTheCoreAppended) {
    struct Row {
        CliLanguage language;
        const char* message;  // cp932, as an ErrorRecord holds it
        const char* detail;
        std::string line;  // '|' stands for the platform's path separator
    };
    const Row rows[] = {
        {CliLanguage::english, "対応していないファイルです", "\\g\\a.txt", "not a game file, skipped: |g|a.txt"},
        {CliLanguage::japanese, "対応していないファイルです", "\\g\\a.txt", utf8(u8"対応していないファイルです(|g|a.txt)")},
        {CliLanguage::english, "ユーザによる中断が発生しました", nullptr, "stopped by the user"},
        // A tag in parentheses is part of the message, not a detail.
        {CliLanguage::english, "ファイルが開けませんでした(抽出スレッド最上位)", "\\g\\a.pac", "cannot open file: |g|a.pac"},
        {CliLanguage::japanese, "ファイルが開けませんでした(抽出スレッド最上位)", "\\g\\a.pac",
         utf8(u8"ファイルが開けませんでした(抽出スレッド最上位)(|g|a.pac)")},
        // A path appended by the core is shown as a path, in both languages.
        {CliLanguage::english, "出力ファイル作成エラー(ファイル出力)/\\o\\x.png", "\\g\\s.pac/x.bmp",
         "cannot create output file |o|x.png: |g|s.pac/x.bmp"},
        {CliLanguage::japanese, "出力ファイル作成エラー(ファイル出力)/\\o\\x.png", nullptr,
         utf8(u8"出力ファイル作成エラー(ファイル出力)/|o|x.png")},
        // The purpose of an allocation is a text of the core as well.
        {CliLanguage::english, "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])",
         nullptr, "out of memory: copy buffer (524288 bytes)"},
        {CliLanguage::japanese, "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])",
         nullptr, utf8(u8"メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])")},
        // A note the core put after a message made from a format is translated with it.
        {CliLanguage::english,
         "メモリの確保に失敗(用途: PNG符号化領域(画像出力), size:4096[Byte])(出力ファイルは残していません)",
         "\\g\\s.pac/bg01.bmp", "out of memory: PNG encoder (4096 bytes) (nothing of it was kept): |g|s.pac/bg01.bmp"},
        // A text the catalogs do not know is shown as it stands.
        {CliLanguage::english, "未知", nullptr, utf8(u8"未知")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        LanguageScope scope(row.language);
        TextBuffer out;
        cli_append_log_line(&out, row.message, row.detail);
        std::string expected = row.line;
        for (char& c : expected)
            if (c == '|') c = PLAT_BACKSLASH_IS_ROOT ? '/' : '\\';
        EXPECT_EQ(std::string(out.text()), expected);
    }
}

// Every message of the core, with values in its placeholders, a path after it where it takes
// one, and the note that nothing was kept, is shown without a Japanese byte in English.
TEST(MessageCatalog, EveryCoreMessageIsEnglishWithWhatTheCoreAppends) {
    LanguageScope scope(CliLanguage::english);
    const char* purpose = "PNG符号化領域(画像出力)";
    for (const char* const* m = CORE_MESSAGES; *m; ++m) {
        std::string message;
        for (const char* at = *m; *at != '\0'; ++at) {
            if (at[0] == '%' && at[1] == 's') {
                message += purpose;
                ++at;
            } else if (at[0] == '%' && at[1] == 'l' && at[2] == 'u') {
                message += "4096";
                at += 2;
            } else {
                message += *at;
            }
        }
        const size_t n = message.size();
        if (n > 0 && (message[n - 1] == '/' || message[n - 1] == ' ')) message += "\\o\\x.png";
        for (const std::string& shown : {message, message + OUTPUT_NOTHING_KEPT}) {
            TextBuffer out;
            cli_append_log_line(&out, shown.c_str(), "\\g\\s.pac");
            const std::string line = out.text();
            SCOPED_TRACE(line);
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                << "a core message shown in Japanese under an English locale: " << shown;
        }
    }
}

TEST(MessageLanguage, EnvironmentValuesDecideInTheUsualOrder) {
    struct Row {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        bool japanese;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", true},
        {nullptr, nullptr, nullptr, "ja", true},
        {nullptr, nullptr, nullptr, "jam_XX", false},
        {nullptr, nullptr, "ja_JP.eucJP", "en_US.UTF-8", true},
        {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
        {nullptr, "", "", "ja_JP.UTF-8", true},
        {"ja", nullptr, nullptr, "de_DE.UTF-8", true},
        {"fr:ja:en", nullptr, nullptr, "de_DE.UTF-8", true},
        {"en_US:ja", nullptr, nullptr, "ja_JP.UTF-8", false},
        {"fr", nullptr, nullptr, "ja_JP.UTF-8", true},
        // With the C locale LANGUAGE is ignored, as gettext does.
        {"ja", "C", nullptr, nullptr, false},
        {"ja", nullptr, nullptr, "C.UTF-8", false},
        {"ja", nullptr, nullptr, "POSIX", false},
        {"ja", nullptr, nullptr, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.language ? row.language : "-") << " "
                                        << (row.lc_all ? row.lc_all : "-") << " "
                                        << (row.lc_messages ? row.lc_messages : "-") << " "
                                        << (row.lang ? row.lang : "-"));
        EXPECT_EQ(console_japanese_from_values(row.language, row.lc_all, row.lc_messages, row.lang),
                  row.japanese);
    }
}

#ifdef _WIN32
// Under Wine the UI language follows the locale the prefix runs with (LC_ALL, set by the
// test script), so both Wine runs check the Windows side.
TEST(MessageLanguageLocale, WindowsUsesTheUserInterfaceLanguage) {
    const char* lc_all = getenv("LC_ALL");
    ASSERT_NE(lc_all, nullptr) << "the Wine test script sets LC_ALL";
    EXPECT_EQ(console_prefers_japanese(), std::string(lc_all).rfind("ja", 0) == 0) << lc_all;
}
#endif

}  // namespace
