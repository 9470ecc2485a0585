// Files and folders dropped onto the dialog, or named on its command line: files as with
// Convert, folders as with Batch convert, one job after another; refused during a job.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/native_files.h"
#include "support/temp_dir.h"
#include "ui/gui_main.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* PAC_ONLY_SUMMARY = "【変換終了】ファイル 1/1、エントリ 2/2、出力 2、問題 0";
constexpr const char* PAC_AND_BGM_SUMMARY = "【変換終了】ファイル 2/2、エントリ 3/3、出力 3、問題 0";

class DropTest : public UiTest {
protected:
    void TearDown() override {
        plat_set_current_directory(executable_folder().c_str());
        UiTest::TearDown();
    }
};

// The files of one folder make one job; a path that is missing or has no cp932 form gets its
// line, and the others are converted.
TEST_F(DropTest, DroppedFilesAreConvertedAsWithConvert) {
    const std::string prefix = "ui_drop_files";
    const GameFiles files = write_game_files(temp + "ドロップ\\", prefix);
    expect_outputs({pac_output_folder(prefix), bgm_output_file(prefix)});

    dialog->drop({wide(files.folder + files.pac), wide(files.folder + "無い.pac"),
                  wide(files.folder) + L"caf\u00e9.pac", wide(files.folder + files.bgm)});
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
    EXPECT_EQ(test_read_file(bgm_output_file(prefix)).substr(0, 4), "RIFF");
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "2/2");
    EXPECT_EQ(dialog->log_lines(),
              (Lines{summary_of(PAC_AND_BGM_SUMMARY, without_separator(files.folder)),
                     "名前をシフトJISで表せないため変換しません(ドラッグ＆ドロップ)(" + files.folder +
                         "caf%C3%A9.pac)",
                     "ファイルもフォルダも見つかりません(" + files.folder + "無い.pac)"}));
    EXPECT_TRUE(dialog->enabled(IDC_CONVERT));
    EXPECT_TRUE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
}

// Folders are listed as Batch convert lists them (with or without their subfolders) and run
// one after another, with the files dropped beside them in between, in the order dropped.
TEST_F(DropTest, DroppedFoldersAreBatchConvertedOneAfterAnother) {
    struct Row {
        bool include_subfolders;
        const char* prefix;
        const char* folder_summary;
    };
    const Row rows[] = {
        {false, "ui_drop_flat", PAC_ONLY_SUMMARY},
        {true, "ui_drop_deep", PAC_AND_BGM_SUMMARY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        const std::string first_prefix = std::string(row.prefix) + "_a";
        const std::string second_prefix = std::string(row.prefix) + "_b";
        const BatchFolder first = write_batch_folder(temp + first_prefix + "\\", first_prefix);
        const BatchFolder second = write_batch_folder(temp + second_prefix + "\\", second_prefix);
        const GameFiles loose = write_game_files(temp + row.prefix + "\\", row.prefix);
        expect_outputs({pac_output_folder(first_prefix), pac_output_folder(second_prefix),
                        executable_folder() + "convert\\サブ\\"});
        if (dialog->checked(IDC_INCLUDE_SUBFOLDERS) != row.include_subfolders)
            SendMessageW(dialog->item(IDC_INCLUDE_SUBFOLDERS), BM_CLICK, 0, 0);
        dialog->command(IDC_CLEAR_LOG);

        dialog->drop({wide(without_separator(first.root)), wide(loose.folder + loose.other),
                      wide(second.root)});
        ASSERT_TRUE(wait_for_idle());
        EXPECT_EQ(dialog->log_lines(),
                  (Lines{summary_of(row.folder_summary, without_separator(second.root)),
                         summary_of("【変換終了】ファイル 1/1、エントリ 0/0、出力 0、問題 1", loose.folder + loose.other),
                         unsupported_line(loose.folder + loose.other),
                         summary_of(row.folder_summary, without_separator(first.root))}));
        EXPECT_EQ(test_tree(pac_output_folder(first_prefix)), pac_output_tree());
        EXPECT_EQ(test_tree(pac_output_folder(second_prefix)), pac_output_tree());
        for (const std::string& prefix : {first_prefix, second_prefix})
            EXPECT_EQ(plat_path_attributes(bgm_output_file(prefix, "サブ\\").c_str()) != PLAT_ATTR_MISSING,
                      row.include_subfolders)
                << prefix;
        EXPECT_TRUE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
        EXPECT_TRUE(dialog->enabled(IDC_BATCH_CONVERT));
        EXPECT_FALSE(dialog->enabled(IDC_ABORT));
    }
}

// While a job runs, a drop does nothing (like the disabled buttons); Abort also drops the jobs
// that wait behind the running one.
TEST_F(DropTest, DropsAreRefusedDuringAJobAndAbortEndsTheWaitingOnes) {
    const BatchFolder first = write_batch_folder(temp + "ui_drop_held\\", "ui_drop_held");
    const BatchFolder second = write_batch_folder(temp + "ui_drop_gone\\", "ui_drop_gone");
    const GameFiles other = write_game_files(temp + "ui_drop_late\\", "ui_drop_late");
    expect_outputs({pac_output_folder("ui_drop_held"), pac_output_folder("ui_drop_gone"),
                    pac_output_folder("ui_drop_late"), executable_folder() + "convert\\サブ\\"});

    dialog->drop_and_pause({wide(first.root), wide(second.root)});
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "0/2"; }));
    EXPECT_TRUE(main_dialog_busy(dialog->window()));
    dialog->drop({wide(other.folder + other.pac)});

    dialog->command(IDC_ABORT);
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(dialog->log_lines(), (Lines{summary_of("【変換中止】ファイル 0/2、エントリ 0/0、出力 0", without_separator(first.root)),
                                          "ユーザによる中断が発生しました"}));
    for (const char* prefix : {"ui_drop_held", "ui_drop_gone", "ui_drop_late"})
        EXPECT_EQ(plat_path_attributes(pac_output_folder(prefix).c_str()), PLAT_ATTR_MISSING) << prefix;

    // Once idle, drops are taken again.
    dialog->drop({wide(other.folder + other.pac)});
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(dialog->log_lines().front(), summary_of(PAC_ONLY_SUMMARY, other.folder + other.pac));
    EXPECT_EQ(test_tree(pac_output_folder("ui_drop_late")), pac_output_tree());
}

// What dropping onto the program in the file manager does: the paths arrive on the command
// line and are converted at start-up; relative ones are taken from the current folder.
TEST_F(DropTest, CommandLinePathsAreConvertedAtStartUp) {
    dialog->close();
    const std::string prefix = "ui_command_line";
    const GameFiles files = write_game_files(temp + "コマンド\\", prefix);
    expect_outputs({pac_output_folder(prefix), bgm_output_file(prefix)});
    ASSERT_TRUE(plat_set_current_directory(without_separator(files.folder).c_str()));

    const std::wstring pac = wide(files.pac);
    const std::wstring bgm = wide(files.folder + files.bgm);
    const std::wstring missing = L"無い.bgm";
    const wchar_t* arguments[] = {pac.c_str(), missing.c_str(), bgm.c_str()};
    int result = -2;
    std::thread program([&] { result = gui_main(GetModuleHandleW(nullptr), arguments, 3); });
    const std::string caption = "「ルヴェネッタ」変換ツール ver " RVCONV_VERSION;
    const HWND window = find_own_dialog(nullptr, [&](HWND candidate) { return window_text(candidate) == caption; });
    ASSERT_NE(window, nullptr);
    const std::string summary = summary_of(PAC_AND_BGM_SUMMARY, without_separator(files.folder));
    EXPECT_TRUE(wait_until([&] {
        const Lines lines = log_lines_of(window);
        return !lines.empty() && lines.front() == summary && !main_dialog_busy(window);
    }));
    EXPECT_EQ(log_lines_of(window),
              (Lines{summary, "ファイルもフォルダも見つかりません(" + files.folder + "無い.bgm)"}));
    PostMessageW(window, WM_CLOSE, 0, 0);
    program.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
    EXPECT_EQ(test_read_file(bgm_output_file(prefix)).substr(0, 4), "RIFF");
}

}  // namespace
