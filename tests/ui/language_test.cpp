// The dialog in the user's language: under a Japanese UI language every text as it stands,
// under any other every text of every control, the log and the summary in English. Runs in
// both locales of the Wine tests (LC_ALL decides Wine's UI language).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/dialog_sink.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"
#include "ui/ui_text.h"

namespace {

bool has_japanese(const std::string& cp932) {
    for (char c : cp932)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

BOOL CALLBACK collect_text(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<std::string>*>(list)->push_back(window_text(child));
    return TRUE;
}

class UiLanguageTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A dialog in the language the user's UI language gives.
        dialog->close();
        ui_set_language(ui_user_language());
        dialog = std::make_unique<DialogHarness>();
    }
    void TearDown() override {
        UiTest::TearDown();
        ui_set_language(MessageLanguage::japanese);
    }
    std::vector<std::string> control_texts() const {
        std::vector<std::string> texts;
        EnumChildWindows(dialog->window(), collect_text, reinterpret_cast<LPARAM>(&texts));
        return texts;
    }
};

TEST_F(UiLanguageTest, EveryTextIsInTheUsersLanguageLocale) {
    const char* lc_all = std::getenv("LC_ALL");
    ASSERT_NE(lc_all, nullptr) << "the Wine test script sets LC_ALL";
    const bool japanese = std::string(lc_all).rfind("ja", 0) == 0;
    ASSERT_EQ(ui_language() == MessageLanguage::japanese, japanese) << lc_all;

    // Every control as the dialog opens (later the path lines show Japanese file names).
    const std::vector<std::string> texts = control_texts();
    const GameFiles files = write_game_files(temp + "言語\\", "ui_language");
    ASSERT_TRUE(start_job(files.folder, {files.other}));
    ASSERT_TRUE(wait_until([&] { return !main_dialog_busy(dialog->window()); }));
    const std::vector<std::string> lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string path = files.folder + files.other;
    if (japanese) {
        // Exactly the texts of the template and of the code.
        EXPECT_EQ(dialog->text(0), "「ルヴェネッタ」変換ツール ver " RVCONV_VERSION);
        EXPECT_EQ(dialog->text(IDC_CONVERT), "変換");
        EXPECT_EQ(dialog->text(IDC_PNG_FOR_ALPHA), "αチャンネル付きはPNGで出力(他はBMPで出力)");
        EXPECT_EQ(dialog->text(IDC_STATUS), "変換ボタンを押してファイルを選択して下さい");
        EXPECT_EQ(lines, (std::vector<std::string>{
                             summary_of("【変換終了】ファイル 1/1、エントリ 0/0、出力 0、問題 1", path),
                             "対応していないファイルです(" + path + ")"}));
        return;
    }
    // The game's title stays as it is; nothing else of any control is Japanese.
    std::string caption = dialog->text(0);
    EXPECT_EQ(caption, "ルヴェネッタ converter ver " RVCONV_VERSION);
    caption.erase(0, std::string("ルヴェネッタ").size());
    EXPECT_FALSE(has_japanese(caption)) << caption;
    EXPECT_GT(texts.size(), 25u);
    for (const std::string& text : texts) EXPECT_FALSE(has_japanese(text)) << text;
    EXPECT_EQ(dialog->text(IDC_CONVERT), "Convert");
    EXPECT_EQ(dialog->text(IDC_OUTPUT_FOLDER), "");
    EXPECT_EQ(dialog->text(IDC_STATUS), "Press Convert and choose files");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[finished] files 1/1, entries 0/0, written 0, problems 1, input " + path,
                         "not a game file, skipped: " + path}));
    // The dialog's own log lines, and the saved log, are English as well.
    const std::string empty = temp + "空\\";
    ASSERT_TRUE(make_folders(empty));
    dialog->command(IDC_CLEAR_LOG);
    dialog->run_on_ui([&] { batch_convert_folder(dialog->window(), empty.c_str()); });
    dialog->drop({wide(temp + "無い.pac")});
    EXPECT_EQ(dialog->log_lines(), (std::vector<std::string>{"no such file or folder: " + temp + "無い.pac",
                                                             "no files to convert in the folder: " + empty}));
    // Pause and its state in English too.
    ASSERT_TRUE(start_job(files.folder, {files.other}, true));
    EXPECT_EQ(dialog->text(IDC_PAUSE), "Resume");
    EXPECT_EQ(dialog->text(IDC_STATUS), "Paused");
    dialog->command(IDC_PAUSE);
    EXPECT_EQ(dialog->text(IDC_PAUSE), "Pause");
    ASSERT_TRUE(wait_until([&] { return !main_dialog_busy(dialog->window()); }));
}

// Pack in the user's language: the button, its picker's title, the replaced entry's line
// (the command line's words, or their Japanese) and the summary line.
TEST_F(UiLanguageTest, PackSpeaksTheUsersLanguageLocale) {
    const bool japanese = ui_language() == MessageLanguage::japanese;
    const std::string prefix = "ui_pack_language";
    const GameFiles files = write_game_files(temp + "lang\\", prefix);
    const std::string packed = executable_folder() + "packed\\";
    expect_outputs({pac_output_folder(prefix), packed});
    ASSERT_TRUE(start_job(files.folder, {files.pac}));
    ASSERT_TRUE(wait_until([&] { return !main_dialog_busy(dialog->window()); }));
    const std::string edited = pac_output_folder(prefix) + "scene\\readme.txt";
    ASSERT_TRUE(test_write_file(edited, "edited"));
    EXPECT_EQ(dialog->text(IDC_PACK), japanese ? "パック" : "Pack");

    dialog->post_command(IDC_PACK);
    const std::string title = japanese ? "パックする元のファイルを選択してください" : "Choose the original file to pack";
    const HWND open = find_own_dialog(dialog->window(), [&](HWND candidate) { return window_text(candidate) == title; });
    ASSERT_NE(open, nullptr);
    PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(open); }));
    dialog->run_on_ui([] {});

    dialog->command(IDC_CLEAR_LOG);
    const std::string original = files.folder + files.pac;
    bool started = false;
    dialog->run_on_ui([&] {
        started = start_pack_job(dialog->window(), original.c_str(),
                                 without_separator(pac_output_folder(prefix)).c_str());
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_until([&] { return !main_dialog_busy(dialog->window()); }));
    const std::string output = packed + files.pac;
    if (japanese) {
        EXPECT_EQ(dialog->log_lines(),
                  (std::vector<std::string>{"【パック終了】保持 1、置換 1、追加 0、出力 " + output + "、対象 " + original,
                                            "置換  scene\\readme.txt <- " + edited}));
    } else {
        EXPECT_EQ(dialog->log_lines(),
                  (std::vector<std::string>{"[packed] kept 1, replaced 1, added 0, written " + output + ", input " + original,
                                            "replace scene\\readme.txt <- " + edited}));
    }
}

}  // namespace
