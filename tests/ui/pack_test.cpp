// Pack end to end: the original chosen in the open-file dialog, its converted folder in the
// folder browser (which opens there), the pack library rebuilding the archive into the
// folder "packed" below the output folder; Pause and Abort; a folder dropped with its
// original.
#include <windows.h>

#include <commctrl.h>

#include <set>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/temp_dir.h"
#include "ui/dialog_pack.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int OPEN_FILE_NAME_BOX = 0x47C;  // cmb13 of the explorer-style open-file dialog

std::string packed_folder() { return executable_folder() + "packed\\"; }

std::string packed_summary(const std::string& counts, const std::string& output,
                           const std::string& original) {
    return "【パック終了】" + counts + "、出力 " + output + "、対象 " + original;
}

// Which dropped folder holds which file's conversion, by name alone, and where the browser
// opens for an original.
TEST(DialogPackNames, AFolderIsNamedAsTheConversionOfItsArchive) {
    struct Row {
        const char* folder;
        const char* file;
        bool named_for;
    };
    const Row rows[] = {
        {"C:\\w\\sys_pac", "C:\\g\\sys.pac", true},
        {"C:\\w\\SYS_Pac", "C:\\g\\sys.PAC", true},
        {"C:\\w\\sys_pac07", "C:\\g\\sys.pac", true},  // the name was taken: two digits
        {"C:\\w\\sys_pac7", "C:\\g\\sys.pac", false},
        {"C:\\w\\sys_pacxy", "C:\\g\\sys.pac", false},
        {"C:\\w\\sys", "C:\\g\\sys.pac", false},
        {"C:\\w\\表_pac", "C:\\g\\表.pac", true},  // a trail byte 0x5C is no separator
        {"C:\\w\\ソ_pac", "C:\\g\\表.pac", false},
        {"C:\\w\\data_bin", "C:\\g\\data.bin", true},  // an archive is known by its content
        {"C:\\w\\se_bgm", "C:\\g\\se.bgm", false},     // a BGM converts into "convert"
        {"C:\\w\\convert", "C:\\g\\se.bgm", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(dialog_pack_folder_named_for(row.folder, row.file), row.named_for)
            << row.folder << " " << row.file;

    struct Start {
        const char* output;
        const char* original;
        const char* folder;
    };
    const Start starts[] = {
        {"C:\\out", "C:\\g\\sys.pac", "C:\\out\\sys_pac"},
        {"C:\\out\\", "C:\\g\\a.b.pac", "C:\\out\\a_b_pac"},
        {"C:\\out", "C:\\g\\cg01.PGD", "C:\\out\\convert"},
        {"C:\\out", "C:\\g\\se.bgm", "C:\\out\\convert"},
    };
    for (const Start& start : starts) {
        char* folder = dialog_pack_converted_folder(start.output, start.original);
        EXPECT_EQ(std::string(folder ? folder : "(null)"), start.folder) << start.original;
        heap_free(folder);
    }
}

class PackTest : public UiTest {
protected:
    void TearDown() override {
        plat_set_current_directory(executable_folder().c_str());
        UiTest::TearDown();
    }

    // A game archive converted beside the program, as a user would do first.
    GameFiles convert_archive(const std::string& prefix) {
        GameFiles files = write_game_files(temp + "原本\\", prefix);
        expect_outputs({pac_output_folder(prefix), packed_folder()});
        EXPECT_TRUE(start_job(files.folder, {files.pac}));
        EXPECT_TRUE(wait_for_idle());
        EXPECT_EQ(test_tree(pac_output_folder(prefix)), pac_output_tree());
        return files;
    }

    // Pack through its two pickers: original in the open-file dialog, then the folder the
    // browser opens at, which must be the one named opened_at.
    void pack_through_the_pickers(const std::string& original, const std::string& opened_at) {
        dialog->post_command(IDC_PACK);
        const HWND open = find_own_dialog(dialog->window(), [](HWND candidate) {
            return window_text(candidate) == DIALOG_PACK_OPEN_TITLE;
        });
        ASSERT_NE(open, nullptr);
        const std::wstring name = wide(original);
        SendDlgItemMessageW(open, OPEN_FILE_NAME_BOX, WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(name.c_str()));
        PostMessageW(open, WM_COMMAND, IDOK, 0);

        const HWND browser = find_own_dialog(dialog->window(), [](HWND candidate) {
            return FindWindowExW(candidate, nullptr, WC_TREEVIEWW, nullptr) != nullptr;
        });
        ASSERT_NE(browser, nullptr);
        const HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
        // The browser selects the conversion's folder by itself (retrying until it takes).
        EXPECT_TRUE(wait_until([&] { return tree_caret_text(tree) == opened_at; }))
            << tree_caret_text(tree);
        PostMessageW(browser, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(wait_until([&] { return !IsWindow(browser); }));
    }
};

// Nothing edited: the rebuilt archive is the original byte for byte. One file edited and one
// added: the next pack writes beside the first under the converter's next name, with that
// entry replaced and the rest kept; the log names the replaced entry and warns of the file
// that belongs to no entry.
TEST_F(PackTest, PackRebuildsTheArchiveFromItsConvertedFolder) {
    const std::string prefix = "ui_pack";
    const GameFiles files = convert_archive(prefix);
    const std::string original = files.folder + files.pac;
    const std::string converted = pac_output_folder(prefix);
    dialog->command(IDC_CLEAR_LOG);

    pack_through_the_pickers(original, prefix + "_pac");
    ASSERT_TRUE(wait_for_idle());
    const std::string first = packed_folder() + files.pac;
    EXPECT_EQ(test_read_file(first), test_read_file(original));
    EXPECT_EQ(dialog->log_lines(),
              (Lines{packed_summary("保持 2、置換 0、追加 0", first, original)}));
    EXPECT_EQ(dialog->text(IDC_SOURCE), original);
    EXPECT_EQ(dialog->text(IDC_DESTINATION), first);
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/1");
    EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), "1");
    EXPECT_EQ(dialog->position(IDC_FILE_PROGRESS), 100);
    EXPECT_TRUE(dialog->enabled(IDC_PACK));
    EXPECT_TRUE(dialog->enabled(IDC_OPEN_OUTPUT));

    ASSERT_TRUE(test_write_file(converted + "scene\\readme.txt", "edited text"));
    ASSERT_TRUE(test_write_file(converted + "メモ.txt", "a note of the user's"));
    dialog->command(IDC_CLEAR_LOG);
    pack_through_the_pickers(original, prefix + "_pac");
    ASSERT_TRUE(wait_for_idle());
    const std::string second = packed_folder() + "_" + files.pac;
    EXPECT_EQ(test_read_file(first), test_read_file(original)) << "never overwritten";
    const std::vector<PacEntryRecipe> entries = pac_test_entries(test_read_file(second));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "voice01");
    EXPECT_EQ(entries[0].data, pac_test_entries(test_read_file(original))[0].data);
    EXPECT_EQ(entries[1].name, "scene/readme.txt");
    EXPECT_EQ(entries[1].data, "edited text");
    EXPECT_EQ(dialog->log_lines(),
              (Lines{packed_summary("保持 1、置換 1、追加 0", second, original),
                     "アーカイブのどのエントリにも当たらないため、パックしません: " + converted +
                         "メモ.txt",
                     "置換  scene\\readme.txt <- " + converted + "scene\\readme.txt"}));
}

// With an output folder in the field, the conversion's folder there is where the browser
// opens, and packed\ below it is where the rebuilt archive goes.
TEST_F(PackTest, PackUsesTheOutputFolderField) {
    // At the root of the drive, on a path no other test changes (see the batch test).
    const std::string output = temp.substr(0, 3) + "rvconv_ui_pack_output\\";
    expect_outputs({output});
    const std::string prefix = "ui_pack_field";
    const GameFiles files = write_game_files(temp + "入力\\", prefix);
    SetWindowTextW(dialog->item(IDC_OUTPUT_FOLDER), wide(output).c_str());
    ASSERT_TRUE(start_job(files.folder, {files.pac}));
    ASSERT_TRUE(wait_for_idle());
    const std::string original = files.folder + files.pac;

    pack_through_the_pickers(original, prefix + "_pac");
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_read_file(output + "packed\\" + files.pac), test_read_file(original));
    EXPECT_EQ(plat_path_attributes(packed_folder().c_str()), PLAT_ATTR_MISSING);
}

// A lone BGM file converts into the shared folder "convert": the browser opens there, and the
// file packed back from it is the original; dropped together, the two are packed as well.
TEST_F(PackTest, ALoneBgmIsPackedFromTheFolderItsConversionWrote) {
    const std::string prefix = "ui_pack_bgm";
    const GameFiles files = write_game_files(temp + "音\\", prefix);
    expect_outputs({bgm_output_file(prefix), packed_folder()});
    ASSERT_TRUE(start_job(files.folder, {files.bgm}));
    ASSERT_TRUE(wait_for_idle());
    const std::string original = files.folder + files.bgm;
    dialog->command(IDC_CLEAR_LOG);

    pack_through_the_pickers(original, "convert");
    ASSERT_TRUE(wait_for_idle());
    const std::string first = packed_folder() + files.bgm;
    EXPECT_EQ(test_read_file(first), test_read_file(original));
    EXPECT_EQ(dialog->log_lines(),
              (Lines{packed_summary("保持 1、置換 0、追加 0", first, original)}));

    dialog->command(IDC_CLEAR_LOG);
    dialog->drop({wide(original), wide(executable_folder() + "convert")});
    ASSERT_TRUE(wait_for_idle());
    const std::string second = packed_folder() + "_" + files.bgm;
    EXPECT_EQ(test_read_file(second), test_read_file(original));
    EXPECT_EQ(dialog->log_lines(),
              (Lines{packed_summary("保持 1、置換 0、追加 0", second, original)}));
}

// A folder that does not hold the original's conversion: the browser opens where it
// pleases, the pack is refused, nothing is written, and the one summary line says why.
TEST_F(PackTest, APackThatIsRefusedWritesNothingAndSaysWhy) {
    const std::string prefix = "ui_pack_refused";
    const GameFiles files = convert_archive(prefix);
    const std::string original = files.folder + files.pac;
    const std::string unrelated = temp + "無関係\\";
    ASSERT_TRUE(test_write_file(unrelated + "other.txt", "not an entry"));
    dialog->command(IDC_CLEAR_LOG);
    bool started = false;
    dialog->run_on_ui([&] {
        started = start_pack_job(dialog->window(), original.c_str(),
                                 without_separator(unrelated).c_str());
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(plat_path_attributes((packed_folder() + files.pac).c_str()), PLAT_ATTR_MISSING);
    const Lines lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("【パック不可】", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(prefix + "_pac"), std::string::npos)
        << "names the folder to choose: " << lines[0];
    EXPECT_NE(lines[0].find("、対象 " + original), std::string::npos) << lines[0];
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "0/1");
}

// A pack is a job like a conversion: held by Pause with the dialog busy, ended by Abort
// with nothing written.
TEST_F(PackTest, PauseHoldsAPackAndAbortEndsItWithNothingWritten) {
    const std::string prefix = "ui_pack_abort";
    const GameFiles files = convert_archive(prefix);
    const std::string original = files.folder + files.pac;
    dialog->command(IDC_CLEAR_LOG);
    bool started = false;
    dialog->run_on_ui([&] {
        started = start_pack_job(dialog->window(), original.c_str(),
                                 without_separator(pac_output_folder(prefix)).c_str());
        // The pack's thread waits for this thread (its first progress message) before it
        // reaches its first pause point.
        if (started)
            SendMessageW(dialog->window(), WM_COMMAND, MAKEWPARAM(IDC_PAUSE, BN_CLICKED), 0);
    });
    ASSERT_TRUE(started);
    EXPECT_TRUE(main_dialog_busy(dialog->window()));
    EXPECT_EQ(dialog->text(IDC_STATUS), "一時停止中です");
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_PACK, IDC_SAVE_LOG, IDC_CLEAR_LOG})
        EXPECT_FALSE(dialog->enabled(id)) << id;
    EXPECT_TRUE(dialog->enabled(IDC_ABORT));
    EXPECT_TRUE(dialog->enabled(IDC_PAUSE));

    dialog->command(IDC_ABORT);
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(plat_path_attributes((packed_folder() + files.pac).c_str()), PLAT_ATTR_MISSING);
    const Lines lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("【パック中止】中断しました", 0), 0u) << lines[0];
    EXPECT_TRUE(dialog->enabled(IDC_PACK));
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
}

// A folder dropped together with its original packs it: the folder named after the
// conversion among other paths, or any folder when only it and one game file are dropped.
// A folder alone is converted as before.
TEST_F(PackTest, AFolderDroppedWithItsOriginalIsPacked) {
    const std::string prefix = "ui_pack_drop";
    const GameFiles files = convert_archive(prefix);
    const std::string original = files.folder + files.pac;
    const std::string converted = pac_output_folder(prefix);
    const std::string edited = temp + "編集\\";
    ASSERT_TRUE(test_write_file(edited + "scene\\readme.txt", "dropped edit"));
    const std::string loose = temp + "単独\\";
    ASSERT_TRUE(test_write_file(loose + "a.bgm", make_bgm(make_wave())));
    expect_outputs({executable_folder() + "convert\\"});

    // By name, among a file that is converted as before.
    dialog->command(IDC_CLEAR_LOG);
    dialog->drop({wide(loose + "a.bgm"), wide(without_separator(converted)), wide(original)});
    ASSERT_TRUE(wait_for_idle());
    const std::string first = packed_folder() + files.pac;
    EXPECT_EQ(test_read_file(first), test_read_file(original));
    Lines lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], packed_summary("保持 2、置換 0、追加 0", first, original));
    EXPECT_EQ(lines[1].rfind("【変換終了】ファイル 1/1", 0), 0u) << lines[1];

    // One folder of another name and one archive.
    dialog->command(IDC_CLEAR_LOG);
    dialog->drop({wide(without_separator(edited)), wide(original)});
    ASSERT_TRUE(wait_for_idle());
    const std::string second = packed_folder() + "_" + files.pac;
    const std::vector<PacEntryRecipe> entries = pac_test_entries(test_read_file(second));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].data, "dropped edit");
    lines = dialog->log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], packed_summary("保持 1、置換 1、追加 0", second, original));

    // The folder alone: a batch conversion of it.
    dialog->command(IDC_CLEAR_LOG);
    dialog->drop({wide(without_separator(edited))});
    ASSERT_TRUE(wait_for_idle());
    lines = dialog->log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("【変換終了】ファイル 1/1", 0), 0u) << lines[0];
    EXPECT_EQ(plat_path_attributes((packed_folder() + "__" + files.pac).c_str()),
              PLAT_ATTR_MISSING);
}

// Every allocation of a pack may fail, on the dialog's thread or the pack's: a message box
// (the pack did not start) or a summary line (it ended), the dialog idle again, no block left,
// and a file written only when it is whole.
TEST_F(PackTest, EveryFailedAllocationOfAPackEndsItCleanly) {
    const std::string prefix = "ui_pack_memory";
    const GameFiles files = convert_archive(prefix);
    const std::string original = files.folder + files.pac;
    const std::string folder = without_separator(pac_output_folder(prefix));
    const std::string output = packed_folder() + files.pac;
    const std::set<std::string> messages = {"必要なメモリが確保できませんでした",
                                            "パック処理スレッドの作成に失敗しました"};
    std::set<std::string> shown;
    bool all_done = false;
    for (u64 n = 1; n <= 2000 && !all_done; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        remove_path(output);
        dialog->command(IDC_CLEAR_LOG);
        const i64 live = heap_test_live_blocks();
        bool started = false;
        u64 before = 0;
        HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        dialog->post_on_ui([&, returned] {
            before = heap_test_alloc_count();
            heap_test_fail_nth(n);
            started = start_pack_job(dialog->window(), original.c_str(), folder.c_str());
            if (!started) heap_test_fail_nth(0);
            SetEvent(returned);
        });
        HWND box = nullptr;
        ASSERT_TRUE(wait_until([&] {
            if (WaitForSingleObject(returned, 0) == WAIT_OBJECT_0) return true;
            box = find_message_box_now(dialog->window());
            return box != nullptr;
        }));
        if (box) {
            const MessageBoxSeen seen = dismiss_message_box(dialog->window());
            EXPECT_EQ(messages.count(seen.text), 1u) << seen.text;
            shown.insert(seen.text);
        }
        WaitForSingleObject(returned, INFINITE);
        CloseHandle(returned);
        // Nothing of this thread allocates while the pack runs.
        if (started) {
            ASSERT_TRUE(wait_until([&] { return !main_dialog_busy(dialog->window()); }));
        }
        const u64 allocations = heap_test_alloc_count() - before;
        heap_test_fail_nth(0);
        EXPECT_TRUE(wait_until([&] { return heap_test_live_blocks() == live; }))
            << heap_test_live_blocks() - live << " blocks left";
        EXPECT_FALSE(main_dialog_busy(dialog->window()));
        EXPECT_TRUE(dialog->enabled(IDC_PACK));
        EXPECT_FALSE(dialog->enabled(IDC_ABORT));
        const Lines lines = dialog->log_lines();
        const bool written = plat_path_attributes(output.c_str()) != PLAT_ATTR_MISSING;
        if (written) {
            EXPECT_EQ(test_read_file(output), test_read_file(original));
        }
        if (started && !lines.empty()) {
            EXPECT_EQ(lines.front().rfind(written ? "【パック終了】" : "【パック不可】", 0), 0u)
                << lines.front();
        }
        // The sweep ends with the first run in which the n-th allocation was never asked for.
        all_done = started && written && allocations < n;
    }
    EXPECT_TRUE(all_done) << "the sweep ends with a run in which nothing failed";
    EXPECT_EQ(shown, messages);
}

}  // namespace
