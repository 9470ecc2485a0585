// Convert, Batch convert and Save log end to end: the real common dialogs driven from the
// test's thread, the real worker converting into the folder beside the test program.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/progress_sink.h"
#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/expected_tree.h"
#include "support/file_tree.h"
#include "support/native_files.h"
#include "support/recording_sink.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "ui/dialog_sink.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"

namespace {

constexpr int OPEN_FILE_NAME_BOX = 0x47C;  // cmb13 of the explorer-style open-file dialog

// The first folder of every expected path ("data\\", "convert\\", ...).
std::set<std::string> top_folders(const ExpectedTree& tree) {
    std::set<std::string> tops;
    for (const auto& entry : tree) {
        const i32 slash = sjis_find_first(entry.first.c_str(), '\\');
        if (slash >= 0) tops.insert(entry.first.substr(0, static_cast<size_t>(slash) + 1));
    }
    return tops;
}

class ConversionTest : public UiTest {
protected:
    void TearDown() override {
        // The commands change the current folder only while their dialog is open.
        plat_set_current_directory(executable_folder().c_str());
        UiTest::TearDown();
    }

    HWND wait_for_open_dialog() {
        return find_own_dialog(dialog->window(), [](HWND candidate) {
            return window_text(candidate) == DIALOG_OPEN_TITLE;
        });
    }
    HWND wait_for_folder_browser() {
        return find_own_dialog(dialog->window(), [](HWND candidate) {
            return FindWindowExW(candidate, nullptr, WC_TREEVIEWW, nullptr) != nullptr;
        });
    }
};

// Choosing three files: the job is held by Pause to see the busy dialog, then converts the
// archive and the BGM file beside the program and logs the file no container takes.
TEST_F(ConversionTest, ConvertChosenFilesThroughTheOpenFileDialog) {
    const std::string prefix = "ui_convert";
    const GameFiles files = write_game_files(temp + "選択\\", prefix);
    expect_outputs({pac_output_folder(prefix), bgm_output_file(prefix)});
    ASSERT_TRUE(plat_set_current_directory(without_separator(files.folder).c_str()));

    dialog->post_command(IDC_CONVERT);
    const HWND open = wait_for_open_dialog();
    ASSERT_NE(open, nullptr);
    const std::wstring names =
        wide("\"" + files.pac + "\" \"" + files.bgm + "\" \"" + files.other + "\"");
    SendDlgItemMessageW(open, OPEN_FILE_NAME_BOX, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
    PostMessageW(open, WM_COMMAND, IDOK, 0);

    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "3/3"; }));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
    EXPECT_EQ(test_read_file(bgm_output_file(prefix)).substr(0, 4), "RIFF");
    EXPECT_EQ(dialog->log_lines(),
              (std::vector<std::string>{summary_of("【変換終了】ファイル 3/3、エントリ 3/3、出力 3、問題 1",
                                                   without_separator(files.folder)),
                                        unsupported_line(files.folder + files.other)}));
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "3/3");
    EXPECT_EQ(dialog->position(IDC_FILE_PROGRESS), 100);
    EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), "3");
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG,
                   IDC_CLEAR_LOG})
        EXPECT_TRUE(dialog->enabled(id)) << id;
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
}

TEST_F(ConversionTest, ConvertOneFileAndCancel) {
    const std::string prefix = "ui_single";
    const GameFiles files = write_game_files(temp, prefix);
    expect_outputs({pac_output_folder(prefix)});

    // One name: the dialog gives its full path, the job has one input.
    dialog->post_command(IDC_CONVERT);
    HWND open = wait_for_open_dialog();
    ASSERT_NE(open, nullptr);
    const std::wstring path = wide(files.folder + files.pac);
    SendDlgItemMessageW(open, OPEN_FILE_NAME_BOX, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(open, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "1/1"; }));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());

    // Cancelling starts nothing and shows nothing.
    dialog->post_command(IDC_CONVERT);
    open = wait_for_open_dialog();
    ASSERT_NE(open, nullptr);
    PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(open); }));
    dialog->run_on_ui([] {});  // the command has returned
    EXPECT_FALSE(main_dialog_busy(dialog->window()));
    EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/1");
    EXPECT_EQ(dialog->log_lines(),
              std::vector<std::string>{summary_of("【変換終了】ファイル 1/1、エントリ 2/2、出力 2、問題 0",
                                                  files.folder + files.pac)});
}


// The sample game through the folder browser, with every image as PNG: the whole tree lands
// below the program's folder.
TEST_F(ConversionTest, BatchConvertThroughTheFolderBrowser) {
    // Tests running in parallel keep making and removing folders in the temporary folder;
    // while they do, the browser's tree may never reach a folder below it, and the selection
    // never takes. The game therefore lies in a folder of its own at the root of the temporary
    // folder's drive, on a path whose folders no other test changes.
    const std::string own = temp.substr(0, 3) + "rvconv_ui_folder_browser\\";
    expect_outputs({own});
    const SampleGame game = write_sample_game(own + "ゲーム\\");
    ASSERT_FALSE(game.folder.empty());
    const ExpectedTree& expected = game.expected[IMAGE_FORMAT_ALL_PNG];
    const std::set<std::string> tops = top_folders(expected);
    for (const std::string& top : tops) expect_outputs({executable_folder() + top});
    SendMessageW(dialog->item(IDC_ALL_PNG), BM_CLICK, 0, 0);

    dialog->post_command(IDC_BATCH_CONVERT);
    const HWND browser = wait_for_folder_browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
    const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    const std::wstring folder = wide(without_separator(game.folder));
    // The selection message gives no answer: the tree's selection tells when it took.
    std::string caret;
    const bool selected = wait_until([&] {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()),
                            SMTO_NORMAL, 10000, &ignored);
        for (int poll = 0; poll < 50; ++poll) {
            caret = tree_caret_text(tree);
            if (caret == "ゲーム") return true;
            Sleep(20);
        }
        return false;
    });
    EXPECT_EQ(caret, "ゲーム");
    ASSERT_TRUE(selected);
    PostMessageW(browser, WM_COMMAND, IDOK, 0);

    const std::string total = std::to_string(game.inputs.size());
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == total + "/" + total; }));
    ASSERT_TRUE(wait_for_idle());
    std::map<std::string, std::string> actual;
    for (const std::string& top : tops)
        for (const auto& [path, bytes] : test_read_tree(executable_folder() + top)) actual[top + path] = bytes;
    EXPECT_EQ(tree_difference(expected, actual), "");
    // The folder's listing order is not the sample's input order: compare the lines as a set.
    std::vector<std::string> log;
    for (const LogLine& line : game.expected_log(IMAGE_FORMAT_ALL_PNG, executable_folder()))
        log.push_back(line.text());
    std::vector<std::string> shown = dialog->log_lines();
    // The newest line sums the job up: every input, every line above counted as a problem.
    ASSERT_FALSE(shown.empty());
    const std::string summary = shown.front();
    shown.erase(shown.begin());
    const std::string written = std::to_string(game.files_written(IMAGE_FORMAT_ALL_PNG));
    EXPECT_EQ(summary.rfind("【変換終了】ファイル " + total + "/" + total + "、エントリ ", 0), 0u) << summary;
    const std::string tail = "、出力 " + written + "、問題 " + std::to_string(log.size()) + "、対象 ";
    EXPECT_NE(summary.find(tail), std::string::npos) << summary;
    std::sort(log.begin(), log.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, log);
    EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), std::to_string(game.files_written(IMAGE_FORMAT_ALL_PNG)));
    EXPECT_EQ(dialog->position(IDC_ENTRY_PROGRESS), 100);
    EXPECT_EQ(dialog->position(IDC_FILE_PROGRESS), 100);
    EXPECT_TRUE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
}

TEST_F(ConversionTest, BatchConvertFollowsTheSubfolderOption) {
    struct Row {
        bool include_subfolders;
        const char* prefix;
        const char* file_count;
    };
    for (const Row& row : {Row{true, "ui_deep", "2/2"}, Row{false, "ui_flat", "1/1"}}) {
        SCOPED_TRACE(row.prefix);
        const std::string base = temp + row.prefix + "\\";
        const BatchFolder batch = write_batch_folder(base, row.prefix);
        const std::string sub_output = bgm_output_file(row.prefix, "サブ\\");
        expect_outputs({pac_output_folder(row.prefix), executable_folder() + "convert\\サブ\\"});
        if (dialog->checked(IDC_INCLUDE_SUBFOLDERS) != row.include_subfolders)
            SendMessageW(dialog->item(IDC_INCLUDE_SUBFOLDERS), BM_CLICK, 0, 0);

        bool started = false;
        dialog->run_on_ui([&] { started = batch_convert_folder(dialog->window(), batch.root.c_str()); });
        ASSERT_TRUE(started);
        ASSERT_TRUE(wait_for_idle());
        EXPECT_EQ(dialog->text(IDC_FILE_COUNT), row.file_count);
        EXPECT_EQ(test_tree(pac_output_folder(row.prefix)), pac_output_tree());
        EXPECT_EQ(plat_path_attributes(sub_output.c_str()) != PLAT_ATTR_MISSING, row.include_subfolders);
        EXPECT_TRUE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
    }
}

// A folder without files to convert gets one log line naming it, no message box; when only
// its subfolders hold files and they are not included, the line says how to include them.
TEST_F(ConversionTest, BatchConvertOfAFolderWithoutFilesLogsOneLine) {
    const std::string empty = temp + "空\\";
    ASSERT_TRUE(make_folders(empty + "下\\"));
    const std::string only_below = temp + "下だけ\\";
    ASSERT_TRUE(make_folders(only_below + "下\\"));
    ASSERT_TRUE(test_write_file(only_below + "下\\a.bgm", "x"));
    struct Row {
        const std::string& folder;
        bool include_subfolders;
        std::string line;
    };
    const Row rows[] = {
        {empty, true, "このフォルダには変換するファイルがありません(" + empty + ")"},
        {empty, false, "このフォルダには変換するファイルがありません(" + empty + ")"},
        {only_below, false,
         "このフォルダの直下にはファイルがありません。「下位フォルダを含む」にすると下位フォルダのファイルも変換します(" +
             only_below + ")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        if (dialog->checked(IDC_INCLUDE_SUBFOLDERS) != row.include_subfolders)
            SendMessageW(dialog->item(IDC_INCLUDE_SUBFOLDERS), BM_CLICK, 0, 0);
        dialog->command(IDC_CLEAR_LOG);
        bool started = true;
        dialog->run_on_ui([&] { started = batch_convert_folder(dialog->window(), row.folder.c_str()); });
        EXPECT_EQ(find_message_box_now(dialog->window()), nullptr);
        EXPECT_FALSE(started);
        EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{row.line});
        EXPECT_FALSE(main_dialog_busy(dialog->window()));
        EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
        EXPECT_TRUE(dialog->enabled(IDC_INCLUDE_SUBFOLDERS));
    }
}

// A name with no cp932 form ("café.pac") cannot be converted: Batch convert leaves it out
// with a log line and converts the rest; choosing it in the open-file dialog says why.
TEST_F(ConversionTest, NamesWithoutACp932FormAreReported) {
    const GameFiles files = write_game_files(temp + "名前\\", "ui_names");
    remove_path(files.folder + files.bgm);
    remove_path(files.folder + files.other);
    ASSERT_TRUE(test_create_native_file(files.folder, "caf\xC3\xA9.pac"));
    expect_outputs({pac_output_folder("ui_names")});

    bool started = false;
    dialog->run_on_ui([&] { started = batch_convert_folder(dialog->window(), files.folder.c_str()); });
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/1");
    EXPECT_EQ(test_tree(pac_output_folder("ui_names")), pac_output_tree());
    EXPECT_EQ(dialog->log_lines(),
              (std::vector<std::string>{summary_of("【変換終了】ファイル 1/1、エントリ 2/2、出力 2、問題 0",
                                                   without_separator(files.folder)),
                                        "名前をシフトJISで表せないため変換しません(ディレクトリリスティング)(" +
                                            files.folder + "caf%C3%A9.pac)"}));

    ASSERT_TRUE(plat_set_current_directory(without_separator(files.folder).c_str()));
    dialog->post_command(IDC_CONVERT);
    const HWND open = wait_for_open_dialog();
    ASSERT_NE(open, nullptr);
    SendDlgItemMessageW(open, OPEN_FILE_NAME_BOX, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"caf\u00e9.pac"));
    PostMessageW(open, WM_COMMAND, IDOK, 0);
    const MessageBoxSeen box = dismiss_message_box(dialog->window());
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "選択されたファイルの名前をシフトJISで表せません(ファイル選択)");
    dialog->run_on_ui([] {});
    EXPECT_FALSE(main_dialog_busy(dialog->window()));
    EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
    test_remove_native_entry(files.folder, "caf\xC3\xA9.pac");
}

// Each picker opens where it was last used, also after a restart: the open-file dialog in
// the folder of the last chosen files (so a bare name is found there), the folder browser on
// the last chosen folder.
TEST_F(ConversionTest, PickersStartWhereTheyWereLastUsed) {
    const std::string prefix = "ui_remember";
    const GameFiles files = write_game_files(temp + "記憶\\", prefix);
    expect_outputs({pac_output_folder(prefix)});
    const std::string summary =
        summary_of("【変換終了】ファイル 1/1、エントリ 2/2、出力 2、問題 0", files.folder + files.pac);
    for (const bool full_path : {true, false}) {
        SCOPED_TRACE(full_path ? "full path" : "name only, after a restart");
        remove_path(pac_output_folder(prefix));
        dialog->post_command(IDC_CONVERT);
        const HWND open = wait_for_open_dialog();
        ASSERT_NE(open, nullptr);
        const std::wstring name = wide(full_path ? files.folder + files.pac : files.pac);
        SendDlgItemMessageW(open, OPEN_FILE_NAME_BOX, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
        PostMessageW(open, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(wait_until([&] {
            const std::vector<std::string> lines = dialog->log_lines();
            return !lines.empty() && lines.front() == summary;
        }));
        ASSERT_TRUE(wait_for_idle());
        EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
        dialog->close();
        dialog = std::make_unique<DialogHarness>();
    }

    // The browser: its tree shows the remembered folder without being told, and OK converts it.
    const std::string own = temp.substr(0, 3) + "rvconv_ui_remembered\\";
    expect_outputs({own, pac_output_folder("ui_remembered"), executable_folder() + "convert\\サブ\\"});
    const BatchFolder batch = write_batch_folder(own, "ui_remembered");
    dialog->close();
    char* utf8 = plat_cp932_to_utf8(without_separator(batch.root).c_str());
    ASSERT_TRUE(test_write_file(settings_file, std::string("[rvconv-gui]\r\nbatch_folder=") + utf8 + "\r\n"));
    heap_free(utf8);
    dialog = std::make_unique<DialogHarness>();
    dialog->post_command(IDC_BATCH_CONVERT);
    const HWND browser = wait_for_folder_browser();
    ASSERT_NE(browser, nullptr);
    const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    EXPECT_TRUE(wait_until([&] { return tree_caret_text(tree) == "一括"; })) << tree_caret_text(tree);
    PostMessageW(browser, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "2/2"; }));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder("ui_remembered")), pac_output_tree());
}

TEST_F(ConversionTest, SaveLogWritesTheListNewestFirstBesideTheProgram) {
    const std::string log_file = executable_folder() + "rvconv_ui_tests_log.txt";
    expect_outputs({log_file});
    char* path = log_file_path();
    EXPECT_EQ(std::string(path ? path : ""), log_file);
    heap_free(path);

    dialog->run_on_ui([&] {
        log_list_add(dialog->window(), "first", nullptr);
        log_list_add(dialog->window(), "表示ソ", "C:\\予定\\十.pac");
        log_list_add(dialog->window(), "third", nullptr);
    });
    dialog->command(IDC_SAVE_LOG);
    EXPECT_EQ(test_read_file(log_file), "third\r\n表示ソ(C:\\予定\\十.pac)\r\nfirst\r\n");

    // An existing log is replaced.
    dialog->command(IDC_CLEAR_LOG);
    EXPECT_TRUE(dialog->log_lines().empty());
    dialog->command(IDC_SAVE_LOG);
    EXPECT_EQ(plat_path_attributes(log_file.c_str()) != PLAT_ATTR_MISSING, true);
    EXPECT_EQ(test_read_file(log_file), "");
}

// A log that cannot be written completely says so, and the dialog stays usable.
TEST_F(ConversionTest, SaveLogFailuresAreShown) {
    struct Row {
        const char* path;  // Wine's drive Z: is the root of the Linux file system (/dev/full)
        const char* message;
    };
    const std::string folder = without_separator(temp);
    const Row rows[] = {
        {"Z:\\dev\\full", "ログファイルへの書き込みに失敗しました(ログ保存)"},
        {folder.c_str(), "ファイルが開けませんでした"},  // a folder never opens as a file
    };
    dialog->run_on_ui([&] { log_list_add(dialog->window(), "a line", nullptr); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        bool saved = true;
        dialog->post_on_ui([&] { saved = save_log_to_file(dialog->window(), row.path); });
        const MessageBoxSeen box = dismiss_message_box(dialog->window());
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.caption, "エラー");
        EXPECT_EQ(box.text, row.message);
        dialog->run_on_ui([] {});
        EXPECT_FALSE(saved);
    }
    EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{"a line"});
    dialog->command(IDC_CLEAR_LOG);
    EXPECT_TRUE(dialog->log_lines().empty());
}

}  // namespace
