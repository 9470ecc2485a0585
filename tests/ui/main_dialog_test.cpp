// The main dialog driven as a user would: start-up state, the template, Pause, Abort, the
// commands refused during a job, and closing while a job is paused.
#include <windows.h>

#include <commctrl.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "support/native_files.h"
#include "support/temp_dir.h"
#include "ui/dialog_sink.h"
#include "ui/gui_main.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"
#include "ui/ui_text.h"

namespace {

// Every control with an id, at its place in dialog units (the combo box's height is that of
// its drop-down list, so only its top-left corner and width are compared).
struct ControlPlace {
    int id;
    RECT units;  // x, y, width, height
};
const ControlPlace CONTROL_PLACES[] = {
    {IDC_CONVERT, {19, 83, 39, 19}},          {IDC_BATCH_CONVERT, {68, 83, 39, 19}},
    {IDC_PACK, {117, 83, 39, 19}},            {IDC_ABORT, {166, 83, 39, 19}},
    {IDC_PAUSE, {215, 83, 39, 19}},
    {IDC_ALL_BMP, {13, 119, 71, 10}},         {IDC_ALL_PNG, {13, 133, 74, 10}},
    {IDC_PNG_FOR_ALPHA, {13, 147, 166, 10}},  {IDC_PNG_LEVEL, {89, 177, 33, 71}},
    {IDC_INCLUDE_SUBFOLDERS, {137, 178, 82, 10}}, {IDC_SAVE_LOG, {77, 253, 39, 19}},
    {IDC_CLEAR_LOG, {155, 253, 39, 19}},      {IDC_LOG, {7, 198, 260, 52}},
    {IDC_ENTRY_PROGRESS, {46, 39, 218, 8}},   {IDC_FILE_PROGRESS, {46, 69, 218, 8}},
    {IDC_DESTINATION, {47, 23, 218, 11}},     {IDC_SOURCE, {47, 53, 218, 11}},
    {IDC_FILES_WRITTEN, {7, 38, 38, 9}},      {IDC_FILE_COUNT, {7, 67, 38, 11}},
    {IDC_STATUS, {20, 7, 234, 12}},
};

RECT client_rect_of(HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LONG_PTR style_of(HWND control) { return GetWindowLongPtrW(control, GWL_STYLE); }

class MainDialogTest : public UiTest {
protected:
    // A one-archive job, held by Pause before its first file.
    GameFiles start_paused_job(const std::string& prefix) {
        GameFiles files = write_game_files(temp, prefix);
        expect_outputs({pac_output_folder(prefix)});
        EXPECT_TRUE(start_job(files.folder, {files.pac}, true));
        EXPECT_TRUE(dialog->checked(IDC_PAUSE));
        // The worker announces the total before it first waits for the pause.
        EXPECT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "0/1"; }));
        return files;
    }
};

TEST_F(MainDialogTest, StartUpState) {
    EXPECT_EQ(dialog->text(0), "「ルヴェネッタ」変換ツール ver " RVCONV_VERSION);
    EXPECT_EQ(dialog->text(IDC_STATUS), "変換ボタンを押してファイルを選択して下さい");
    EXPECT_TRUE(dialog->checked(IDC_ALL_BMP));
    EXPECT_FALSE(dialog->checked(IDC_ALL_PNG));
    EXPECT_FALSE(dialog->checked(IDC_PNG_FOR_ALPHA));
    EXPECT_TRUE(dialog->checked(IDC_INCLUDE_SUBFOLDERS));
    EXPECT_FALSE(dialog->checked(IDC_PAUSE));
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
    // Pause only while a job runs; nothing to open before a job has written.
    EXPECT_FALSE(dialog->enabled(IDC_PAUSE));
    EXPECT_FALSE(dialog->enabled(IDC_OPEN_OUTPUT));
    EXPECT_EQ(dialog->text(IDC_OUTPUT_FOLDER), "");
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_PACK, IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG,
                   IDC_CLEAR_LOG, IDC_ALL_BMP, IDC_PNG_LEVEL, IDC_OUTPUT_FOLDER, IDC_CHOOSE_OUTPUT})
        EXPECT_TRUE(dialog->enabled(id)) << id;

    const HWND level = dialog->item(IDC_PNG_LEVEL);
    ASSERT_EQ(SendMessageW(level, CB_GETCOUNT, 0, 0), 10);
    for (int i = 0; i < 10; ++i) {
        wchar_t item[8] = {};
        SendMessageW(level, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(narrow(item), std::to_string(i));
    }
    EXPECT_EQ(SendMessageW(level, CB_GETCURSEL, 0, 0), 9);

    for (int id : {IDC_ENTRY_PROGRESS, IDC_FILE_PROGRESS}) {
        PBRANGE range{};
        SendMessageW(dialog->item(id), PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        EXPECT_EQ(range.iLow, 0) << id;
        EXPECT_EQ(range.iHigh, 100) << id;
        EXPECT_EQ(dialog->position(id), 0) << id;
    }
    EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), "0");
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "0/0");
    EXPECT_EQ(dialog->text(IDC_SOURCE), "");
    EXPECT_EQ(dialog->text(IDC_DESTINATION), "");
    EXPECT_TRUE(dialog->log_lines().empty());
}

TEST_F(MainDialogTest, TemplatePlacesAndStyles) {
    const HWND window = dialog->window();
    RECT size{0, 0, 274, 298};
    MapDialogRect(window, &size);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    for (const ControlPlace& place : CONTROL_PLACES) {
        // The dialog manager converts the position and the size each on its own.
        RECT expected = place.units;
        MapDialogRect(window, &expected);
        const RECT actual = client_rect_of(window, dialog->item(place.id));
        EXPECT_EQ(actual.left, expected.left) << place.id;
        EXPECT_EQ(actual.top, expected.top) << place.id;
        EXPECT_EQ(actual.right - actual.left, expected.right) << place.id;
        if (place.id != IDC_PNG_LEVEL) {
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << place.id;
        }
    }

    const LONG_PTR window_style = style_of(window);
    for (LONG_PTR bit : {LONG_PTR{WS_CAPTION}, LONG_PTR{WS_SYSMENU}, LONG_PTR{WS_MINIMIZEBOX},
                         LONG_PTR{WS_VISIBLE}, LONG_PTR{WS_POPUP}})
        EXPECT_EQ(window_style & bit, bit);
    EXPECT_EQ(style_of(dialog->item(IDC_PAUSE)) & (BS_PUSHLIKE | BS_TYPEMASK), BS_PUSHLIKE | BS_CHECKBOX);
    EXPECT_EQ(style_of(dialog->item(IDC_CONVERT)) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(style_of(dialog->item(IDC_INCLUDE_SUBFOLDERS)) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    EXPECT_EQ(style_of(dialog->item(IDC_LOG)) & (LBS_NOSEL | LBS_NOINTEGRALHEIGHT),
              LBS_NOSEL | LBS_NOINTEGRALHEIGHT);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, WS_EX_ACCEPTFILES);
    EXPECT_EQ(style_of(dialog->item(IDC_PNG_LEVEL)) & 3, CBS_DROPDOWNLIST);
    EXPECT_EQ(style_of(dialog->item(IDC_FILE_PROGRESS)) & PBS_SMOOTH, PBS_SMOOTH);
    EXPECT_EQ(dialog->text(IDC_PAUSE), "一時停止");
    EXPECT_EQ(dialog->text(IDC_PNG_FOR_ALPHA), "αチャンネル付きはPNGで出力(他はBMPで出力)");
    EXPECT_EQ(dialog->text(IDC_INCLUDE_SUBFOLDERS), "下位フォルダを含む");
}

// Pause holds a job at its first pause point; while the job runs the dialog is busy and
// refuses Save log and Clear log.
TEST_F(MainDialogTest, PauseHoldsTheJobWhichKeepsTheDialogBusy) {
    dialog->run_on_ui([&] { log_list_add(dialog->window(), "前の行", nullptr); });
    const std::string log_file = executable_folder() + "rvconv_ui_tests_log.txt";
    remove_path(log_file);

    const GameFiles files = start_paused_job("ui_pause");
    EXPECT_EQ(dialog->text(IDC_SOURCE), "") << "the job must not start its first file";
    EXPECT_EQ(dialog->text(IDC_STATUS), "一時停止中です");
    EXPECT_EQ(dialog->text(IDC_PAUSE), "再開");
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_PACK, IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG,
                   IDC_CLEAR_LOG})
        EXPECT_FALSE(dialog->enabled(id)) << id;
    EXPECT_TRUE(dialog->enabled(IDC_ABORT));
    EXPECT_TRUE(dialog->enabled(IDC_ALL_PNG));
    EXPECT_TRUE(dialog->enabled(IDC_PNG_LEVEL));

    dialog->command(IDC_SAVE_LOG);
    dialog->command(IDC_CLEAR_LOG);
    EXPECT_EQ(plat_path_attributes(log_file.c_str()), PLAT_ATTR_MISSING);
    EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{"前の行"});

    dialog->command(IDC_PAUSE);
    EXPECT_FALSE(dialog->checked(IDC_PAUSE));
    EXPECT_EQ(dialog->text(IDC_PAUSE), "一時停止");
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(dialog->text(IDC_SOURCE), files.folder + files.pac);
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/1");
    EXPECT_EQ(test_tree(pac_output_folder("ui_pause")), pac_output_tree());
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_PACK, IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG,
                   IDC_CLEAR_LOG})
        EXPECT_TRUE(dialog->enabled(id)) << id;
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
}

// Pause is visible: the status line says so and the button offers to resume. Without a job
// it is disabled and a click does nothing, so no job ever starts paused.
TEST_F(MainDialogTest, PauseShowsOnTheStatusLineAndTheButton) {
    for (int round = 0; round < 2; ++round) {
        dialog->command(IDC_PAUSE);
        EXPECT_FALSE(dialog->checked(IDC_PAUSE));
        EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
        EXPECT_EQ(dialog->text(IDC_PAUSE), "一時停止");
    }
    start_paused_job("ui_pause_text");
    EXPECT_TRUE(dialog->enabled(IDC_PAUSE));
    EXPECT_EQ(dialog->text(IDC_STATUS), "一時停止中です");
    EXPECT_EQ(dialog->text(IDC_PAUSE), "再開");
    dialog->command(IDC_PAUSE);
    EXPECT_FALSE(dialog->checked(IDC_PAUSE));
    EXPECT_EQ(dialog->text(IDC_PAUSE), "一時停止");
    dialog->command(IDC_PAUSE);
    EXPECT_TRUE(dialog->checked(IDC_PAUSE));
    dialog->command(IDC_ABORT);
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_FALSE(dialog->checked(IDC_PAUSE));
    EXPECT_FALSE(dialog->enabled(IDC_PAUSE));
    EXPECT_EQ(dialog->text(IDC_PAUSE), "一時停止");
}

// A line longer than the list is wide can be scrolled to its end; Clear log forgets the width.
TEST_F(MainDialogTest, LongLogLinesScrollSideways) {
    const HWND list = dialog->item(IDC_LOG);
    RECT client;
    GetClientRect(list, &client);
    EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 0);
    const std::string path = "C:\\" + std::string(300, 'x') + "\\表示.pac";
    dialog->run_on_ui([&] {
        log_list_add(dialog->window(), "短い", nullptr);
        log_list_add(dialog->window(), "ファイルが開けませんでした", path.c_str());
        log_list_add(dialog->window(), "短い", nullptr);
    });
    const LRESULT extent = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(extent, 4 * client.right) << "300 letters are far wider than the list";
    // The list shows its horizontal scroll bar (the style bit follows the bar).
    EXPECT_EQ(style_of(list) & WS_HSCROLL, WS_HSCROLL);
    SCROLLINFO scroll{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &scroll));
    EXPECT_GE(scroll.nMax + 1, static_cast<int>(extent) - 1);

    dialog->command(IDC_CLEAR_LOG);
    EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 0);
}

TEST_F(MainDialogTest, AbortActsOnlyOnARunningJob) {
    const GameFiles files = write_game_files(temp, "ui_abort");
    expect_outputs({pac_output_folder("ui_abort"), bgm_output_file("ui_abort")});

    // While idle, Abort changes nothing: the next job runs to its end.
    dialog->command(IDC_ABORT);
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
    ASSERT_TRUE(start_job(files.folder, {files.pac}));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(test_tree(pac_output_folder("ui_abort")), pac_output_tree());
    const std::string finished =
        summary_of("【変換終了】ファイル 1/1、エントリ 2/2、出力 2、問題 0", files.folder + files.pac);
    EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{finished});

    // Abort during a pause takes effect when the job resumes: nothing more is converted.
    ASSERT_TRUE(start_job(files.folder, {files.bgm, files.other}, true));
    // Nothing of the previous job's paths is left on the labels.
    EXPECT_EQ(dialog->text(IDC_SOURCE), "");
    EXPECT_EQ(dialog->text(IDC_DESTINATION), "");
    ASSERT_TRUE(wait_until([&] { return dialog->text(IDC_FILE_COUNT) == "0/2"; }));
    dialog->command(IDC_ABORT);
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(dialog->log_lines(),
              (std::vector<std::string>{summary_of("【変換中止】ファイル 0/2、エントリ 0/0、出力 0", without_separator(files.folder)),
                                        "ユーザによる中断が発生しました", finished}));
    EXPECT_EQ(plat_path_attributes(bgm_output_file("ui_abort").c_str()), PLAT_ATTR_MISSING);
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "0/2");
}

// Closing while a job is paused resumes and aborts it, and the window goes once the worker
// has finished; the dialog's thread keeps serving the worker's messages meanwhile (were it
// to wait for the worker, both would hang).
TEST_F(MainDialogTest, ClosingDuringAPausedJobAbortsItAndCloses) {
    start_paused_job("ui_close");
    dialog->close();
    EXPECT_TRUE(dialog->closed());
    EXPECT_EQ(plat_path_attributes(pac_output_folder("ui_close").c_str()), PLAT_ATTR_MISSING);
}

TEST(GuiMain, ClosingTheIdleDialogEndsTheProgramWithZero) {
    int result = -2;
    ui_set_language(MessageLanguage::japanese);
    std::thread program([&] { result = gui_main(GetModuleHandleW(nullptr)); });
    const std::string caption = "「ルヴェネッタ」変換ツール ver " RVCONV_VERSION;
    const HWND window = find_own_dialog(nullptr, [&](HWND candidate) {
        return window_text(candidate) == caption;
    });
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    program.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace

namespace {

// Every allocation of starting a job that fails shows its message and leaves the dialog idle
// with nothing allocated; one that goes unnoticed (a status text not shown) still gives a
// job that runs and frees everything. While a failure is armed the test's own thread
// allocates nothing until the message box is up, so the n-th allocation is the dialog's or,
// once the job runs, the worker's.
TEST_F(MainDialogTest, EveryFailedAllocationWhenStartingAJobIsShown) {
    const GameFiles files = write_game_files(temp, "ui_memory");
    const std::string selection = selection_of(files.folder, {files.other});  // writes nothing
    const std::set<std::string> messages = {"必要なメモリが確保できませんでした",
                                            "ファイル名設定用メモリの確保に失敗しました",
                                            "展開処理スレッドの作成に失敗しました"};
    std::set<std::string> shown;
    int jobs = 0;
    // The folder of the last job stays for the button that opens it: one job first, so that
    // every later one replaces it.
    ASSERT_TRUE(start_job(files.folder, {files.other}));
    ASSERT_TRUE(wait_for_idle());
    for (u64 n = 1; n <= 40; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const i64 live = heap_test_live_blocks();
        bool started = false;
        HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        dialog->post_on_ui([&, returned] {
            heap_test_fail_nth(n);
            started = start_job_for_selection(dialog->window(), selection.data());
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
            EXPECT_EQ(seen.caption, "エラー");
            shown.insert(seen.text);
        }
        WaitForSingleObject(returned, INFINITE);
        CloseHandle(returned);
        if (started) {
            ++jobs;
            ASSERT_TRUE(wait_for_idle());
            heap_test_fail_nth(0);
        }
        EXPECT_FALSE(main_dialog_busy(dialog->window()));
        EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
        EXPECT_TRUE(dialog->enabled(IDC_CONVERT));
        EXPECT_FALSE(dialog->enabled(IDC_ABORT));
        // The dialog is idle once the job has said it finished; its thread then still frees
        // the job's records, so wait for them rather than racing it.
        EXPECT_TRUE(wait_until([&] { return heap_test_live_blocks() == live; }))
            << heap_test_live_blocks() - live << " blocks left";
    }
    EXPECT_EQ(shown, messages);
    EXPECT_GT(jobs, 0);
}

}  // namespace
