/*
 * Exercises the progress sink through its free functions: setters install a callback together with
 * a user_data pointer, and the other sink calls update counters or pass values on to the installed
 * callbacks. The callbacks defined here cast user_data back to a Recorder and append one text line
 * per call, so a test compares whole call sequences as string vectors. The tests cover empty
 * slots, a null sink, filled slots, the routing of log lines between the log and message slots,
 * and a failed allocation in sink_create.
 */
#include "report/progress_sink.h"

#include "report/error_record.h"
#include "base/heap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every callback as one line, prefixed with the user_data it received.
struct Recorder {
    std::vector<std::string> calls;
    int answer = 0;
};

// The cast is unchecked, so user_data must point to a Recorder that is still alive when the sink
// calls back.
Recorder* rec(void* user_data) { return static_cast<Recorder*>(user_data); }
// A std::string must not be built from a null pointer, so null becomes a marker that the expected
// lines can contain.
std::string text_or_null(const char* t) { return t ? t : "(null)"; }

int answer(void* u) {
    rec(u)->calls.push_back("ask");
    return rec(u)->answer;
}
void text(void* u, const char* t) { rec(u)->calls.push_back("text " + text_or_null(t)); }
void files(void* u, u32 done, u32 total) {
    rec(u)->calls.push_back("files " + std::to_string(done) + "/" + std::to_string(total));
}
void entries(void* u, u32 written, u32 done, u32 total) {
    rec(u)->calls.push_back("entries " + std::to_string(written) + " " + std::to_string(done) +
                            "/" + std::to_string(total));
}
void log_line(void* u, const char* m, const char* d) {
    rec(u)->calls.push_back("log " + text_or_null(m) + " " + text_or_null(d));
}
void notified(void* u) { rec(u)->calls.push_back("notify"); }

// Destroys the sink on each way out of a test, including the early return of a failed ASSERT. The
// tests declare it before their recorders, so sink_destroy runs after the recorders are gone and
// they rely on it making no callback.
struct SinkHolder {
    ProgressSink* sink = sink_create();
    ~SinkHolder() { sink_destroy(sink); }
};

TEST(ProgressSink, EmptySlotsGiveDefaultsAndCountersStillCount) {
    SinkHolder h;
    // ASSERT ends the test here on null, because the checks further down read counters directly
    // through h.sink.
    ASSERT_NE(h.sink, nullptr);
    EXPECT_EQ(sink_abort_requested(h.sink), 0);
    EXPECT_EQ(sink_image_format(h.sink), IMAGE_FORMAT_ALL_BMP);
    EXPECT_EQ(sink_png_level(h.sink), 9);
    sink_show_source(h.sink, "a");
    sink_show_destination(h.sink, "b");
    sink_log(h.sink, "m", nullptr);
    sink_wait_if_paused(h.sink);
    sink_finished(h.sink);
    sink_set_file_total(h.sink, 7);
    sink_add_files_done(h.sink, 2);
    sink_add_entry_total(h.sink, 5);
    // The second call shows that the total accumulates: 5 + 5 gives the 10 expected below, where a
    // plain assignment would leave 5.
    sink_add_entry_total(h.sink, 5);
    sink_add_entries_done(h.sink, 3);
    sink_add_files_written(h.sink, 4);
    EXPECT_EQ(h.sink->file_total, 7u);
    EXPECT_EQ(h.sink->files_done, 2u);
    EXPECT_EQ(h.sink->entry_total, 10u);
    EXPECT_EQ(h.sink->entries_done, 3u);
    EXPECT_EQ(h.sink->files_written, 4u);
}

TEST(ProgressSink, NullSinkIsHarmless) {
    EXPECT_EQ(sink_abort_requested(nullptr), 0);
    EXPECT_EQ(sink_image_format(nullptr), 0);
    EXPECT_EQ(sink_png_level(nullptr), 9);
    sink_show_source(nullptr, "a");
    sink_show_destination(nullptr, "a");
    sink_log(nullptr, "a", "b");
    sink_set_file_total(nullptr, 1);
    sink_add_files_done(nullptr, 1);
    sink_add_entry_total(nullptr, 1);
    sink_add_entries_done(nullptr, 1);
    sink_add_files_written(nullptr, 1);
    sink_wait_if_paused(nullptr);
    sink_finished(nullptr);
    sink_set_on_log(nullptr, log_line, nullptr);
    sink_destroy(nullptr);
}

TEST(ProgressSink, EachSlotReceivesItsOwnUserDataAndCountersAfterTheUpdate) {
    SinkHolder h;
    // One recorder per slot proves that no invoker hands over another slot's user_data.
    Recorder r[10];
    // Different answers show which slot was asked: 1 belongs to the abort slot, 2 to the format
    // slot and 4 to the level slot.
    r[0].answer = 1;
    r[1].answer = 2;
    r[2].answer = 4;
    sink_set_is_abort_requested(h.sink, answer, &r[0]);
    sink_set_get_image_format(h.sink, answer, &r[1]);
    sink_set_get_png_level(h.sink, answer, &r[2]);
    sink_set_show_source(h.sink, text, &r[3]);
    sink_set_show_destination(h.sink, text, &r[4]);
    sink_set_on_file_progress(h.sink, files, &r[5]);
    sink_set_on_entry_progress(h.sink, entries, &r[6]);
    sink_set_on_log(h.sink, log_line, &r[7]);
    sink_set_wait_if_paused(h.sink, notified, &r[8]);
    sink_set_on_finished(h.sink, notified, &r[9]);

    EXPECT_EQ(sink_abort_requested(h.sink), 1);
    EXPECT_EQ(sink_image_format(h.sink), 2);
    EXPECT_EQ(sink_png_level(h.sink), 4);
    sink_show_source(h.sink, "src");
    sink_show_destination(h.sink, "dst");
    // No total is set yet, so the first line is "files 1/0"; the counter changes before the
    // callback runs.
    sink_add_files_done(h.sink, 1);
    sink_set_file_total(h.sink, 3);  // reports the unchanged files_done
    sink_add_files_done(h.sink, 1);
    // Adding 0 still notifies and gives the line "entries 0 0/0".
    sink_add_entry_total(h.sink, 0);
    sink_add_entry_total(h.sink, 6);
    sink_add_entries_done(h.sink, 2);
    // Written files are reported through the entry slot, as the first of its three numbers:
    // "entries 1 2/6".
    sink_add_files_written(h.sink, 1);
    sink_log(h.sink, "message", nullptr);
    sink_log(h.sink, nullptr, "detail");
    sink_wait_if_paused(h.sink);
    sink_finished(h.sink);

    using V = std::vector<std::string>;
    EXPECT_EQ(r[0].calls, V{"ask"});
    EXPECT_EQ(r[1].calls, V{"ask"});
    EXPECT_EQ(r[2].calls, V{"ask"});
    EXPECT_EQ(r[3].calls, V{"text src"});
    EXPECT_EQ(r[4].calls, V{"text dst"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(r[5].calls, (V{"files 1/0", "files 1/3", "files 2/3"}));
    EXPECT_EQ(r[6].calls, (V{"entries 0 0/0", "entries 0 0/6", "entries 0 2/6", "entries 1 2/6"}));
    EXPECT_EQ(r[7].calls, (V{"log message (null)", "log (null) detail"}));
    EXPECT_EQ(r[8].calls, V{"notify"});
    EXPECT_EQ(r[9].calls, V{"notify"});
}

// A null message is a valid argument: sink_log with a null text hands one over, and only the
// detail carries content then.
void message_line(void* u, const Message* m, const char* d) {
    std::string line = "message ";
    if (m) {
        // The returned text is a heap block owned by the caller, so it is copied into line before
        // heap_free releases it.
        char* ja = message_text(MessageLanguage::japanese, *m);
        line += std::to_string(static_cast<int>(m->id)) + " " + ja;
        heap_free(ja);
    } else {
        line += "(null)";
    }
    rec(u)->calls.push_back(line + " " + text_or_null(d));
}

// A log line by id reaches the message slot as it is, and the log slot as its Japanese text;
// a line given as text reaches the message slot as foreign_text.
TEST(ProgressSink, LogLinesByIdAndByText) {
    const Message aborted = message_make(MessageId::worker_aborted);
    // Expected ids come from the enum, so the test still holds when the enumerators are
    // renumbered.
    const std::string aborted_id = std::to_string(static_cast<int>(MessageId::worker_aborted));
    const std::string foreign_id = std::to_string(static_cast<int>(MessageId::foreign_text));
    SinkHolder texts;
    Recorder by_text;
    sink_set_on_log(texts.sink, log_line, &by_text);
    sink_log_message(texts.sink, &aborted, "d");
    sink_log_message(texts.sink, nullptr, "d");
    sink_log_id(texts.sink, MessageId::worker_aborted, nullptr);
    EXPECT_EQ(by_text.calls, (std::vector<std::string>{"log ユーザによる中断が発生しました d", "log (null) d",
                                                       "log ユーザによる中断が発生しました (null)"}));

    SinkHolder ids;
    Recorder by_id;
    sink_set_on_log(ids.sink, log_line, &by_id);  // not called beside the message slot
    sink_set_on_message(ids.sink, message_line, &by_id);
    ErrorRecord* err = error_record_create(0);
    error_set(err, MessageId::worker_aborted);
    // The pushed file name is expected back as the detail of the line that sink_log_error
    // produces.
    error_push_file_name(err, "\\in\\a.pac");
    sink_log_message(ids.sink, &aborted, nullptr);
    sink_log(ids.sink, "外", nullptr);
    sink_log(ids.sink, nullptr, "d");
    sink_log_error(ids.sink, err);
    // The record can go before the comparison because the recorder keeps its own copies of the
    // strings.
    error_record_destroy(err);
    EXPECT_EQ(by_id.calls, (std::vector<std::string>{
                               "message " + aborted_id + " ユーザによる中断が発生しました (null)",
                               "message " + foreign_id + " 外 (null)",
                               "message (null) d",
                               "message " + aborted_id + " ユーザによる中断が発生しました \\in\\a.pac",
                           }));
}

TEST(ProgressSink, CreateFailsCleanlyWithoutMemory) {
    // Comparing against a count taken beforehand makes blocks that were already alive irrelevant.
    const i64 live = heap_test_live_blocks();
    heap_test_fail_nth(1);
    EXPECT_EQ(sink_create(), nullptr);
    // Switches the injection off, so that allocations after this point succeed again.
    heap_test_fail_nth(0);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

}  // namespace
