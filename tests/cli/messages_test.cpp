// The command line's message catalogs and the choice of language.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/messages.h"
#include "base/heap.h"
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

TEST(MessageCatalog, EveryMessageOfTheProgramHasAJapaneseText) {
    int count = 0;
    for (const char* const* m = CLI_MESSAGES; *m; ++m, ++count)
        EXPECT_NE(cli_catalog_lookup(CliLanguage::japanese, *m), nullptr)
            << "po/ja.po has no entry for: " << *m;
    EXPECT_GT(count, 0);
}

// A log line: the core's message by id in the language, a path the core appended shown as
// a path, the detail in the language's layout.
TEST(MessageCatalog, CoreMessagesKeepWhatTheCoreAppended) {
    Message not_kept = message_make(MessageId::out_of_memory,
                                    {msg_message(MessageId::purpose_png_encoder), msg_number(4096)});
    message_add_note(&not_kept, MessageId::note_nothing_kept);
    struct Row {
        CliLanguage language;
        Message message;
        const char* detail;
        std::string line;  // '|' stands for the platform's path separator
    };
    const Row rows[] = {
        {CliLanguage::english, message_make(MessageId::not_a_game_file), "\\g\\a.txt", "not a game file, skipped: |g|a.txt"},
        {CliLanguage::japanese, message_make(MessageId::not_a_game_file), "\\g\\a.txt", utf8(u8"対応していないファイルです(|g|a.txt)")},
        {CliLanguage::english, message_make(MessageId::worker_aborted), nullptr, "stopped by the user"},
        // A tag in parentheses is part of the message, not a detail.
        {CliLanguage::english, message_make(MessageId::worker_open_failed), "\\g\\a.pac", "cannot open file: |g|a.pac"},
        {CliLanguage::japanese, message_make(MessageId::worker_open_failed), "\\g\\a.pac",
         utf8(u8"ファイルが開けませんでした(抽出スレッド最上位)(|g|a.pac)")},
        // A path appended by the core is shown as a path, in both languages.
        {CliLanguage::english, message_make(MessageId::file_create_failed, {msg_path("\\o\\x.png")}), "\\g\\s.pac/x.bmp",
         "cannot create output file |o|x.png: |g|s.pac/x.bmp"},
        {CliLanguage::japanese, message_make(MessageId::file_create_failed, {msg_path("\\o\\x.png")}), nullptr,
         utf8(u8"出力ファイル作成エラー(ファイル出力)/|o|x.png")},
        // The purpose of an allocation is a message of the core as well.
        {CliLanguage::english,
         message_make(MessageId::out_of_memory, {msg_message(MessageId::purpose_copy_buffer), msg_number(524288)}),
         nullptr, "out of memory: copy buffer (524288 bytes)"},
        {CliLanguage::japanese,
         message_make(MessageId::out_of_memory, {msg_message(MessageId::purpose_copy_buffer), msg_number(524288)}),
         nullptr, utf8(u8"メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])")},
        // A note after a message made from a format is in the language with it.
        {CliLanguage::english, not_kept, "\\g\\s.pac/bg01.bmp",
         "out of memory: PNG encoder (4096 bytes) (nothing of it was kept): |g|s.pac/bg01.bmp"},
        // A reason of the core after the path, and one of the system's, shown as it stands.
        {CliLanguage::english,
         message_make(MessageId::file_no_name, {msg_path("\\o\\x.png"), msg_message(MessageId::reason_all_taken)}),
         nullptr, "cannot make an output name (all taken, or the folder is not writable): |o|x.png: all 1000 candidate names are taken"},
        {CliLanguage::english,
         message_make(MessageId::file_write_failed, {msg_path("\\o\\x.png"), msg_text("No space left on device")}),
         nullptr, "cannot write output file: |o|x.png: No space left on device"},
        // A text from outside the catalogs is shown as it stands.
        {CliLanguage::english, message_make(MessageId::foreign_text, {msg_text("未知")}), nullptr, utf8(u8"未知")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        LanguageScope scope(row.language);
        TextBuffer out;
        cli_append_log_line(&out, &row.message, row.detail);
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
    for (u32 i = 1; i < static_cast<u32>(MessageId::count); ++i) {
        const auto id = static_cast<MessageId>(i);
        if (id == MessageId::foreign_text) continue;  // its text is what it is given
        Message message = message_make(id);
        const std::string text = message_id_text(MessageLanguage::japanese, id);
        for (size_t at = 0; at < text.size(); ++at) {
            if (text.compare(at, 2, "%s") == 0)
                message.args[message.arg_count++] = msg_message(MessageId::purpose_png_encoder);
            else if (text.compare(at, 3, "%lu") == 0)
                message.args[message.arg_count++] = msg_number(4096);
        }
        if (!text.empty() && (text.back() == '/' || text.back() == ' '))
            message.args[message.arg_count++] = msg_path("\\o\\x.png");
        for (int note = 0; note < 2; ++note) {
            if (note) message_add_note(&message, MessageId::note_nothing_kept);
            TextBuffer out;
            cli_append_log_line(&out, &message, "\\g\\s.pac");
            const std::string line = out.text();
            SCOPED_TRACE(line);
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                << "a core message shown in Japanese under an English locale: " << text;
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
