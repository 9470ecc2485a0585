// The ten ProgressSink slots of the dialog on a real window, called from a thread other than
// the dialog's, as the worker calls them.
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <thread>
#include <vector>

#include "report/progress_sink.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "platform/platform.h"
#include "ui/dialog_sink.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"
#include "ui/ui_text.h"

namespace {

// Each test calls the sink functions on its own thread while the dialog runs on the harness's
// thread, then reads the controls back through the harness. The fixture supplies a DialogContext
// that ties the window to three events for abort, running and resume. Most tests hand that context
// straight to a slot, and one goes through a ProgressSink with the slots registered. The summary
// and status formatters are checked on plain structs, without the window. The context only borrows
// the events, so they have to outlive every use of it.
class DialogSinkTest : public UiTest {
protected:
    // The base set-up runs first because the context is filled with the dialog's window handle.
    void SetUp() override {
        UiTest::SetUp();
        abort_event = plat_event_create(false);
        running_event = plat_event_create(false);
        // Set from the start means "not paused"; left unset, the first dialog_wait_if_paused on
        // this context would block.
        resume_event = plat_event_create(true);
        context = DialogContext{dialog->window(), DIALOG_IDLE_TEXT, abort_event, running_event,
                                resume_event, nullptr, 0};
    }
    // The events go last, so the handles held in the context stay valid while the base class tears
    // down.
    void TearDown() override {
        UiTest::TearDown();
        for (PlatEvent* event : {abort_event, running_event, resume_event}) plat_event_destroy(event);
    }

    PlatEvent* abort_event = nullptr;
    PlatEvent* running_event = nullptr;
    PlatEvent* resume_event = nullptr;
    DialogContext context{};
};

TEST_F(DialogSinkTest, FileProgressClipsDoneToTheTotal) {
    struct Row {
        u32 done, total;
        int position;
        const char* text;
    };
    // Positions are whole percentages rounded down: 2 of 3 gives 66, 1 of 7 gives 14. Done beyond
    // a non-zero total is clipped in both the bar and the text (5 of 3 reads "3/3"), but a total
    // of 0 clips nothing: the text stays "5/0" and the bar stays at 0.
    const Row rows[] = {
        {0, 3, 0, "0/3"}, {1, 3, 33, "1/3"}, {2, 3, 66, "2/3"},  {3, 3, 100, "3/3"},
        {5, 3, 100, "3/3"}, {5, 0, 0, "5/0"}, {0, 0, 0, "0/0"}, {1, 7, 14, "1/7"},
    };
    for (const Row& row : rows) {
        dialog_on_file_progress(&context, row.done, row.total);
        EXPECT_EQ(dialog->position(IDC_FILE_PROGRESS), row.position) << row.done << "/" << row.total;
        EXPECT_EQ(dialog->text(IDC_FILE_COUNT), row.text);
    }
}

TEST_F(DialogSinkTest, EntryProgressShowsTheFilesWritten) {
    struct Row {
        u32 written, done, total;
        int position;
        const char* text;
    };
    // The text shows only the written count, whatever the entry numbers are, while the bar takes
    // done against total: 1 of 4 is 25, 9 of 4 stops at 100, and a total of 0 gives 0.
    const Row rows[] = {
        {0, 0, 0, 0, "0"}, {7, 1, 4, 25, "7"}, {2, 9, 4, 100, "2"}, {12, 5, 0, 0, "12"},
    };
    for (const Row& row : rows) {
        dialog_on_entry_progress(&context, row.written, row.done, row.total);
        EXPECT_EQ(dialog->position(IDC_ENTRY_PROGRESS), row.position) << row.done << "/" << row.total;
        EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), row.text);
    }
}

TEST_F(DialogSinkTest, SourceAndDestinationTexts) {
    dialog_show_source(&context, "C:\\ゲーム\\表示.pac");
    dialog_show_destination(&context, "C:\\out\\表示_pac\\ソ.png");
    // A null source must leave the text shown before in place, so the first path is still expected
    // below.
    dialog_show_source(&context, nullptr);
    EXPECT_EQ(dialog->text(IDC_SOURCE), "C:\\ゲーム\\表示.pac");
    EXPECT_EQ(dialog->text(IDC_DESTINATION), "C:\\out\\表示_pac\\ソ.png");
}

TEST_F(DialogSinkTest, LogKeepsTheNewestLinesNewestFirst) {
    dialog_on_log(&context, "メッセージ", "C:\\表\\a.pac");
    dialog_on_log(&context, nullptr, "詳細だけ");
    dialog_on_log(&context, "メッセージだけ", nullptr);
    // With neither message nor detail no line is added: four calls, three lines expected.
    dialog_on_log(&context, nullptr, nullptr);
    EXPECT_EQ(dialog->log_lines(),
              (std::vector<std::string>{"メッセージだけ", "(詳細だけ)", "メッセージ(C:\\表\\a.pac)"}));

    dialog->command(IDC_CLEAR_LOG);
    EXPECT_TRUE(dialog->log_lines().empty());
    for (int i = 0; i < 1030; ++i) dialog_on_log(&context, ("line " + std::to_string(i)).c_str(), nullptr);
    const std::vector<std::string> lines = dialog->log_lines();
    // An ASSERT, because front(), back() and lines[1] need a filled vector.
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), "line 1029");
    EXPECT_EQ(lines[1], "line 1028");
    EXPECT_EQ(lines.back(), "line 6");
}

// A log line by id: the specified Japanese byte for byte under a Japanese UI language, the
// English otherwise, each with its path, reason and note.
TEST_F(DialogSinkTest, LogLinesByIdInEitherLanguage) {
    Message failed = message_make(MessageId::image_write_failed, {msg_path("C:\\out\\表.png"), msg_text("disk full")});
    message_add_note(&failed, MessageId::note_nothing_kept);
    // The purpose is itself a message id, so it is put into words in the language of the whole
    // line: "copy buffer" in the English row, its Japanese text in the other.
    const Message memory =
        message_make(MessageId::out_of_memory, {msg_message(MessageId::purpose_copy_buffer), msg_number(524288)});
    struct Row {
        MessageLanguage language;
        std::vector<std::string> lines;  // newest first
    };
    const Row rows[] = {
        {MessageLanguage::japanese,
         {"(詳細だけ)", "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])",
          "ストリームへの出力エラー(画像出力): C:\\out\\表.png: disk full(出力ファイルは残していません)(C:\\g\\a.pac/b.bmp)"}},
        {MessageLanguage::english,
         {"(詳細だけ)", "out of memory: copy buffer (524288 bytes)",
          "cannot write output file C:\\out\\表.png: disk full (nothing of it was kept): C:\\g\\a.pac/b.bmp"}},
    };
    for (const Row& row : rows) {
        // Both messages were built once, before the loop, so their wording has to be chosen when
        // they are logged and not when they are made.
        ui_set_language(row.language);
        dialog->command(IDC_CLEAR_LOG);
        dialog_on_message(&context, &failed, "C:\\g\\a.pac/b.bmp");
        dialog_on_message(&context, &memory, nullptr);
        dialog_on_message(&context, nullptr, "詳細だけ");
        dialog_on_message(&context, nullptr, nullptr);
        EXPECT_EQ(dialog->log_lines(), row.lines);
    }
    // The language is not tied to this window or fixture, and other tests compare with Japanese
    // texts. A failed EXPECT does not leave the test, so this line is still reached.
    ui_set_language(MessageLanguage::japanese);
}

TEST_F(DialogSinkTest, QuestionsReadTheControlsAndTheAbortEvent) {
    struct FormatRow {
        int button;
        int format;
    };
    for (const FormatRow& row : {FormatRow{IDC_ALL_PNG, IMAGE_FORMAT_ALL_PNG},
                                 FormatRow{IDC_PNG_FOR_ALPHA, IMAGE_FORMAT_PNG_FOR_ALPHA},
                                 FormatRow{IDC_ALL_BMP, IMAGE_FORMAT_ALL_BMP}}) {
        SendMessageW(dialog->item(row.button), BM_CLICK, 0, 0);
        EXPECT_EQ(dialog_get_image_format(&context), row.format) << row.button;
    }

    EXPECT_EQ(dialog_get_png_level(&context), 9);
    // None of these levels is the default 9, so an answer that ignored the control would show. The
    // list index is the level itself.
    for (int level : {0, 3, 8}) {
        SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_SETCURSEL, level, 0);
        EXPECT_EQ(dialog_get_png_level(&context), level);
    }
    // Index -1 clears the selection. The last level chosen was 8, so the 9 below can only be the
    // fallback.
    SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(dialog_get_png_level(&context), 9) << "nothing selected";

    EXPECT_EQ(dialog_is_abort_requested(&context), 0);
    plat_event_set(abort_event);
    EXPECT_EQ(dialog_is_abort_requested(&context), 1);
    // Null events mean "no abort" and "not paused", even though the fixture's own abort event is
    // set at this point.
    DialogContext without_events{dialog->window(), DIALOG_IDLE_TEXT, nullptr, nullptr, nullptr,
                                 nullptr, 0};
    EXPECT_EQ(dialog_is_abort_requested(&without_events), 0);
    dialog_wait_if_paused(&without_events);  // returns at once

    // A null context answers with the defaults and touches nothing.
    EXPECT_EQ(dialog_is_abort_requested(nullptr), 0);
    EXPECT_EQ(dialog_get_image_format(nullptr), 0);
    EXPECT_EQ(dialog_get_png_level(nullptr), 9);
    dialog_on_log(nullptr, "x", "y");
    dialog_on_file_progress(nullptr, 1, 2);
    dialog_on_finished(nullptr);
    // The count is still the one the window opened with; had the null context been acted on, it
    // would read "1/2".
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "0/0");
}

TEST_F(DialogSinkTest, WaitIfPausedReturnsWhenResumed) {
    dialog_wait_if_paused(&context);  // not paused: returns at once
    // Clearing the resume event is what puts the job into pause.
    plat_event_reset(resume_event);
    PlatEvent* returned = plat_event_create(false);
    std::thread worker([&] {
        dialog_wait_if_paused(&context);
        plat_event_set(returned);
    });
    EXPECT_FALSE(plat_event_wait(returned, 200)) << "returned while paused";
    plat_event_set(resume_event);
    // Joining first guarantees that the worker has set its event, and that it no longer uses it
    // when it is destroyed.
    worker.join();
    EXPECT_TRUE(plat_event_wait(returned, 0));
    plat_event_destroy(returned);
}

TEST_F(DialogSinkTest, OnFinishedReturnsTheDialogToIdle) {
    // Puts the window into its busy state on its own thread and waits for that, so the checks
    // below see a real change back to idle.
    dialog->run_on_ui([&] {
        set_busy_controls(dialog->window(), true);
        set_control_text(dialog->window(), IDC_STATUS, DIALOG_BUSY_TEXT);
    });
    plat_event_set(running_event);
    plat_event_set(abort_event);
    // The finishing slot frees the context it gets, so it needs a copy from heap_alloc; the
    // fixture's member must never be passed to it. The copy shares the fixture's events.
    auto* job_context = static_cast<DialogContext*>(heap_alloc(sizeof(DialogContext)));
    ASSERT_NE(job_context, nullptr);
    *job_context = context;
    // Counted after the copy is allocated, so exactly one block fewer shows that the context was
    // freed and that building the log line left nothing behind.
    const i64 blocks = heap_test_live_blocks();

    dialog_on_finished(job_context);  // frees the context
    EXPECT_EQ(heap_test_live_blocks(), blocks - 1);
    for (int id : {IDC_CONVERT, IDC_BATCH_CONVERT, IDC_PACK, IDC_INCLUDE_SUBFOLDERS, IDC_SAVE_LOG,
                   IDC_CLEAR_LOG})
        EXPECT_TRUE(dialog->enabled(id)) << id;
    EXPECT_FALSE(dialog->enabled(IDC_ABORT));
    EXPECT_EQ(dialog->text(IDC_STATUS), DIALOG_IDLE_TEXT);
    // A zero timeout only polls. Both events must be cleared, or the next job would start out as
    // running or aborted.
    EXPECT_FALSE(plat_event_wait(running_event, 0));
    EXPECT_FALSE(plat_event_wait(abort_event, 0));
    // The abort was still requested when the job ended; without a sink every count is 0.
    EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{"【変換中止】ファイル 0/0、エントリ 0/0、出力 0"});
}

TEST_F(DialogSinkTest, TheSummaryLineCountsFromTheSink) {
    ProgressSink sink{};
    sink.file_total = 7;
    sink.files_done = 5;
    sink.entry_total = 120;
    sink.entries_done = 118;
    sink.files_written = 111;
    // The summary is a heap string owned by the HeapBlock here. A null result becomes "(null)",
    // which fails the comparison instead of crashing.
    const auto summary = [&](bool aborted, const char* job) {
        HeapBlock<char> text(dialog_job_summary(&sink, 4, aborted, job));
        return std::string(text ? text.get() : "(null)");
    };
    if (ui_language() == MessageLanguage::japanese) {
        EXPECT_EQ(summary(false, nullptr), "【変換終了】ファイル 5/7、エントリ 118/120、出力 111、問題 4");
        // The problem count of 4 is passed here too, but an aborted job's line leaves it out.
        EXPECT_EQ(summary(true, nullptr), "【変換中止】ファイル 5/7、エントリ 118/120、出力 111");
        // The job it ends is named after the counts.
        EXPECT_EQ(summary(false, "C:\\g\\表.pac"),
                  "【変換終了】ファイル 5/7、エントリ 118/120、出力 111、問題 4、対象 C:\\g\\表.pac");
    } else {
        EXPECT_EQ(summary(false, nullptr), "[finished] files 5/7, entries 118/120, written 111, problems 4");
        EXPECT_EQ(summary(true, "C:\\g"), "[aborted] files 5/7, entries 118/120, written 111, input C:\\g");
    }
}

// The status line of a running job: its time without the pauses, the outputs a second and,
// from the share of files and entries done, the time left.
TEST_F(DialogSinkTest, TheStatusLineShowsTheJobsTimes) {
    DialogContext job{};
    // Work time is now minus started minus paused_ms: at 6900 that is 900 ms, too short for a
    // status, and at 66000 it is 60000 ms.
    job.started = 1000;
    job.paused_ms = 5000;
    job.files_written = 120;
    job.file_total = 4;
    job.files_done = 1;
    job.entries_done = 1;
    job.entry_total = 2;
    char text[256] = "";
    EXPECT_FALSE(dialog_job_status(text, sizeof text, &job, 6900)) << "under a second of work";
    // 120 outputs in 60 s give 2.0 a second. The half-done entries count as half a file, so (1 +
    // 1/2) / 4 = 0.375 of the job is done; 60 / 0.375 = 160 s in all.
    ASSERT_TRUE(dialog_job_status(text, sizeof text, &job, 66000));
    // 60 s of work, 1.5 of 4 files: 100 s left.
    EXPECT_EQ(std::string(text), "変換しています(経過 1:00、2.0 件/秒、残り 1:40)");
    // Without a file total there is no share to project from, so the time left is omitted. The
    // 6000 ms added below cancel the start and the pauses, leaving exactly one hour, and 120
    // outputs in 3600 s round to 0.0.
    job.file_total = 0;
    ASSERT_TRUE(dialog_job_status(text, sizeof text, &job, 3600 * 1000 + 6000));
    EXPECT_EQ(std::string(text), "変換しています(経過 1:00:00、0.0 件/秒)");
}

TEST_F(DialogSinkTest, RegisteredSlotsReachTheDialog) {
    ProgressSink* sink = sink_create();
    ASSERT_NE(sink, nullptr);
    // Registered before the first update so that each one reaches the window. The sink adds up the
    // increments and the slots receive totals: 1 file of 4 shows as "1/4" and 25.
    dialog_register_slots(sink, &context);
    sink_set_file_total(sink, 4);
    sink_add_files_done(sink, 1);
    sink_add_entry_total(sink, 2);
    sink_add_files_written(sink, 1);
    sink_log(sink, "ログ", "詳細");
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/4");
    EXPECT_EQ(dialog->position(IDC_FILE_PROGRESS), 25);
    EXPECT_EQ(dialog->text(IDC_FILES_WRITTEN), "1");
    EXPECT_EQ(dialog->log_lines(), std::vector<std::string>{"ログ(詳細)"});
    EXPECT_EQ(sink_png_level(sink), 9);
    EXPECT_EQ(sink_abort_requested(sink), 0);
    sink_destroy(sink);
}

}  // namespace
