// The output folder field: the jobs write where it says (empty: beside the program), the
// folder is remembered in the settings file, and after a job the folder can be opened.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/native_files.h"
#include "support/temp_dir.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"

namespace {

class OutputFolderTest : public UiTest {};

TEST_F(OutputFolderTest, JobsWriteIntoTheFolderWhichIsRemembered) {
    const std::string prefix = "ui_output";
    const GameFiles files = write_game_files(temp + "入力\\", prefix);
    const std::string output = temp + "出力先\\";
    expect_outputs({pac_output_folder(prefix)});
    EXPECT_FALSE(dialog->enabled(IDC_OPEN_OUTPUT));

    SetWindowTextW(dialog->item(IDC_OUTPUT_FOLDER), wide(output).c_str());
    ASSERT_TRUE(start_job(files.folder, {files.pac}));
    EXPECT_FALSE(dialog->enabled(IDC_OUTPUT_FOLDER)) << "the job's folder cannot change under it";
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(output + prefix + "_pac\\"), pac_output_tree());
    EXPECT_EQ(plat_path_attributes(pac_output_folder(prefix).c_str()), PLAT_ATTR_MISSING);
    EXPECT_TRUE(dialog->enabled(IDC_OPEN_OUTPUT));
    EXPECT_TRUE(dialog->enabled(IDC_OUTPUT_FOLDER));

    // After a restart the field shows the folder again, and the file names it.
    dialog->close();
    EXPECT_NE(test_read_file(settings_file).find("output_folder="), std::string::npos);
    dialog = std::make_unique<DialogHarness>();
    EXPECT_EQ(dialog->text(IDC_OUTPUT_FOLDER), output);

    // Emptied, the outputs go beside the program again, and the file forgets the folder.
    SetWindowTextW(dialog->item(IDC_OUTPUT_FOLDER), L"");
    ASSERT_TRUE(start_job(files.folder, {files.pac}));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
    dialog->close();
    EXPECT_EQ(test_read_file(settings_file).find("output_folder="), std::string::npos);
}

// Browse... picks the folder with the folder browser and puts it into the field; the field
// takes no folder while a job runs.
TEST_F(OutputFolderTest, BrowsePutsTheChosenFolderIntoTheField) {
    // At the root of the drive, on a path no other test changes (see the batch test).
    const std::string own = temp.substr(0, 3) + "rvconv_ui_output_picker\\";
    expect_outputs({own});
    ASSERT_TRUE(make_folders(own + "出力\\"));
    dialog->post_command(IDC_CHOOSE_OUTPUT);
    const HWND browser = find_own_dialog(dialog->window(), [](HWND candidate) {
        return FindWindowExW(candidate, nullptr, WC_TREEVIEWW, nullptr) != nullptr;
    });
    ASSERT_NE(browser, nullptr);
    const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    const std::wstring folder = wide(own + "出力");
    const bool selected = wait_until([&] {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()),
                            SMTO_NORMAL, 10000, &ignored);
        for (int poll = 0; poll < 50; ++poll) {
            if (tree_caret_text(tree) == "出力") return true;
            Sleep(20);
        }
        return false;
    });
    ASSERT_TRUE(selected);
    PostMessageW(browser, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_OUTPUT_FOLDER) == own + "出力"; }));
}

}  // namespace
