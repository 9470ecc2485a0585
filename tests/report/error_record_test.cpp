/*
 * Checks the two independent parts of an error record: a message that stays until it is cleared,
 * and a stack of file names in which nested names are joined with '/'. Tests build a record
 * through RecordHolder, drive it with the setters or pushes, and read it back through the
 * accessors and some of its fields. Failing allocations are simulated by arming heap_test_fail_nth
 * just before a call and disarming it with 0 right after, so that only that call is hit. Leak
 * checks take the live block count first and compare it once the record has been destroyed.
 */
#include "report/error_record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"

namespace {

// Owns one record and destroys it at the end of the scope, also when an ASSERT leaves the test
// early. Capacity 0 asks for the default message buffer of 1024 bytes. Tests that count live
// blocks put the holder in an inner scope so that it is gone before the count is compared.
struct RecordHolder {
    ErrorRecord* err;
    explicit RecordHolder(u16 capacity = 0) : err(error_record_create(capacity)) {}
    ~RecordHolder() { error_record_destroy(err); }
};

TEST(ErrorRecord, CreateStartsClearWithOneEmptySlot) {
    RecordHolder h;
    ASSERT_NE(h.err, nullptr);
    EXPECT_EQ(h.err->capacity, 1024u);
    EXPECT_STREQ(error_message(h.err), "");
    EXPECT_EQ(error_is_set(h.err), 0);
    EXPECT_EQ(h.err->file_names_capacity, 256u);
    // Slot 0 is the empty bottom of the stack and holds no name; the first push fills slot 1.
    EXPECT_EQ(h.err->file_names_top, 0u);
    EXPECT_EQ(error_file_name(h.err), nullptr);

    RecordHolder small(16);
    ASSERT_NE(small.err, nullptr);
    // A capacity other than 0 is used as given, neither rounded nor raised to a minimum.
    EXPECT_EQ(small.err->capacity, 16u);
}

TEST(ErrorRecord, CreateFailsCleanlyAtEveryAllocation) {
    const i64 live = heap_test_live_blocks();
    // Creation makes at least four allocations, and each in turn is made to fail. With n = 3 the
    // first two succeed, and both must be released again before null is returned.
    for (u64 n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        heap_test_fail_nth(n);
        EXPECT_EQ(error_record_create(0), nullptr);
        // Disarmed before the next check, so that no later allocation fails by accident.
        heap_test_fail_nth(0);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

TEST(ErrorRecord, FirstMessageAfterClearWins) {
    RecordHolder h;
    error_set_text(h.err, nullptr);  // sets nothing, the record stays clear
    EXPECT_EQ(error_is_set(h.err), 0);
    error_set_text(h.err, "最初(タグ)");
    // Three different setters try to replace the message; none may, since the record is already
    // set.
    error_set_text(h.err, "second");
    error_set_text2(h.err, "third", "x");
    error_set_out_of_memory(h.err, "p", 1);
    EXPECT_EQ(error_is_set(h.err), 1);
    EXPECT_STREQ(error_message(h.err), "最初(タグ)");

    error_clear(h.err);
    EXPECT_EQ(error_is_set(h.err), 0);
    EXPECT_STREQ(error_message(h.err), "");
    error_set_text(h.err, "second");
    EXPECT_STREQ(error_message(h.err), "second");
}

// The record holds the message by id, its texts copied; error_message is its Japanese text.
TEST(ErrorRecord, HoldsTheMessageByIdWithItsArguments) {
    RecordHolder h;
    Message message;
    // Nothing is set yet, so there is no message to fetch.
    EXPECT_FALSE(error_get(h.err, &message));
    std::string path = "\\o\\x.png";
    error_set(h.err, MessageId::file_create_failed, {msg_path(path.c_str())});
    error_set(h.err, MessageId::worker_aborted);  // the first message wins
    // Overwrites the text that was handed to msg_path. A record that had kept the pointer instead
    // of a copy would no longer show \o\x.png below.
    path = "changed";
    // A note is added to the message already held, so the rule that the first message wins does
    // not block it.
    error_append_note(h.err, MessageId::note_nothing_kept);
    EXPECT_STREQ(error_message(h.err), "出力ファイル作成エラー(ファイル出力)/\\o\\x.png(出力ファイルは残していません)");
    ASSERT_TRUE(error_get(h.err, &message));
    EXPECT_EQ(message.id, MessageId::file_create_failed);
    ASSERT_EQ(message.arg_count, 1u);
    EXPECT_STREQ(message.args[0].text, "\\o\\x.png");
    ASSERT_EQ(message.note_count, 1u);
    EXPECT_EQ(message.notes[0], MessageId::note_nothing_kept);
    error_clear(h.err);
    EXPECT_FALSE(error_get(h.err, &message));
    // message still held the earlier result, so this also checks that an unsuccessful error_get
    // resets the id.
    EXPECT_EQ(message.id, MessageId::none);
    // A note needs a message to follow.
    error_append_note(h.err, MessageId::note_nothing_kept);
    EXPECT_EQ(error_is_set(h.err), 0);

    // No message sets nothing.
    error_set(h.err, MessageId::none);
    EXPECT_EQ(error_is_set(h.err), 0);
    error_set_out_of_memory(h.err, MessageId::purpose_row, 4096);
    EXPECT_STREQ(error_message(h.err), "メモリの確保に失敗(用途: 行変換領域(画像出力), size:4096[Byte])");
}

// A text given as text is a text from outside the catalogs: shown as it stands in every
// language, even one that reads like a message of the catalog.
TEST(ErrorRecord, TextSettersSetForeignText) {
    // One setter call with the id and Japanese text it must produce. The lambdas capture nothing
    // and therefore convert to plain function pointers.
    struct Row {
        void (*set)(ErrorRecord*);
        MessageId id;
        const char* japanese;
    };
    const Row rows[] = {
        {[](ErrorRecord* e) { error_set_text(e, "ヘッダが読み込めない(PACインデックス読み込み)"); },
         MessageId::foreign_text, "ヘッダが読み込めない(PACインデックス読み込み)"},
        {[](ErrorRecord* e) { error_set_text2(e, "不明なフォーマット指定(画像出力): ", "0000000A"); },
         MessageId::foreign_text, "不明なフォーマット指定(画像出力): 0000000A"},
        {[](ErrorRecord* e) { error_set_out_of_memory(e, "外の用途", 16u); }, MessageId::out_of_memory,
         "メモリの確保に失敗(用途: 外の用途, size:16[Byte])"},
        {[](ErrorRecord* e) { error_set_out_of_memory(e, nullptr, 2u); }, MessageId::out_of_memory,
         "メモリの確保に失敗(用途: データ用領域, size:2[Byte])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.japanese);
        // A fresh record for each row; in a shared one the first row's message would win over the
        // rest.
        RecordHolder h;
        row.set(h.err);
        EXPECT_STREQ(error_message(h.err), row.japanese);
        Message message;
        ASSERT_TRUE(error_get(h.err, &message));
        EXPECT_EQ(message.id, row.id);
        char* english = message_text(MessageLanguage::english, message);
        const std::string shown = english ? english : "";
        // message_text returns a heap text owned by the caller, so it is copied and then freed.
        heap_free(english);
        // Only foreign text must read the same in both languages. The out-of-memory rows carry a
        // catalog id, so their English wording may differ.
        if (row.id == MessageId::foreign_text) {
            EXPECT_EQ(shown, row.japanese);
        }
    }
}

TEST(ErrorRecord, Setters) {
    struct Row {
        const char* text;
        const char* detail;
        bool sets;
        const char* expected;
    };
    // One null part counts as empty, and two nulls set nothing. Two empty strings do set the
    // record, with an empty message: being set and having text are separate states, so a caller
    // must ask error_is_set rather than look at the text.
    const Row text2_rows[] = {
        {"A", "B", true, "AB"},
        {"A", nullptr, true, "A"},
        {nullptr, "B", true, "B"},
        {"", "", true, ""},
        {nullptr, nullptr, false, ""},
    };
    for (const Row& r : text2_rows) {
        RecordHolder h;
        error_set_text2(h.err, r.text, r.detail);
        EXPECT_EQ(error_is_set(h.err), r.sets ? 1 : 0);
        EXPECT_STREQ(error_message(h.err), r.expected);
    }

    struct OomRow {
        const char* purpose;
        u32 size;
        const char* expected;
    };
    // A null purpose is replaced by a default wording, while an empty one stays empty. 4294967295
    // is the largest u32 and would print as -1 if formatted as signed.
    const OomRow oom_rows[] = {
        {"ファイル名領域(PACデコーダオブジェクト作成)", 13,
         "メモリの確保に失敗(用途: ファイル名領域(PACデコーダオブジェクト作成), size:13[Byte])"},
        {nullptr, 0, "メモリの確保に失敗(用途: データ用領域, size:0[Byte])"},
        {"", 4294967295u, "メモリの確保に失敗(用途: , size:4294967295[Byte])"},
    };
    for (const OomRow& r : oom_rows) {
        RecordHolder h(1);  // forces the buffer to grow for the formatted text
        error_set_out_of_memory(h.err, r.purpose, r.size);
        EXPECT_EQ(error_is_set(h.err), 1);
        EXPECT_STREQ(error_message(h.err), r.expected);
    }

    // Numbers in 64 bits on every platform; a value missing leaves its place empty; the first
    // message wins.
    {
        RecordHolder h(1);
        // 18446744073709551615 is the largest 64-bit value, so a number narrowed or treated as
        // signed on the way would show.
        error_set(h.err, MessageId::pac_damage_total, {msg_number(0), msg_number(18446744073709551615ull)});
        const char* expected =
            "PACアーカイブが壊れています: エントリの合計0バイトがデータ領域の18446744073709551615バイトを超えます(PACインデックス読み込み)";
        EXPECT_STREQ(error_message(h.err), expected);
        error_set(h.err, MessageId::pac_damage_gap, {msg_number(1)});
        EXPECT_STREQ(error_message(h.err), expected);
        RecordHolder missing;
        // Only the first of two values is given: the second place stays blank and the rest of the
        // text is still produced.
        error_set(missing.err, MessageId::pac_damage_total, {msg_number(7)});
        EXPECT_STREQ(error_message(missing.err),
                     "PACアーカイブが壊れています: エントリの合計7バイトがデータ領域のバイトを超えます(PACインデックス読み込み)");
    }
}

TEST(ErrorRecord, MessageBufferGrowsToNeededPlus1024) {
    RecordHolder h;
    const std::string fits(1022, 'a');  // 1023 bytes with the NUL: below the capacity
    error_set_text(h.err, fits.c_str());
    EXPECT_EQ(h.err->capacity, 1024u);
    EXPECT_EQ(error_message(h.err), fits);

    error_clear(h.err);
    const std::string longer(1023, 'b');  // needs 1024, not below the capacity
    error_set_text(h.err, longer.c_str());
    // The new size is the need plus 1024. 1023 characters and the NUL need 1024, which is not
    // below the old capacity, so the buffer grows to 2048.
    EXPECT_EQ(h.err->capacity, 1024u + 1024u);
    EXPECT_EQ(error_message(h.err), longer);

    error_clear(h.err);
    const std::string half(3000, 'c');
    error_set_text2(h.err, half.c_str(), half.c_str());
    // Both halves share one NUL: 3000 + 3000 + 1 = 6001, plus 1024 gives 7025.
    EXPECT_EQ(h.err->capacity, 6001u + 1024u);
    EXPECT_EQ(error_message(h.err), half + half);
}

// When memory for the text runs out, the record must still say that an error happened. The text is
// lost, the flag is not, and the old buffer stays in use at its old capacity.
TEST(ErrorRecord, SetterWhoseBufferCannotGrowLeavesRecordSetAndEmpty) {
    const i64 live = heap_test_live_blocks();
    {
        RecordHolder h(4);
        // Puts a text in the buffer first, so that a stale "ab" would be noticed after the failed
        // growth.
        error_set_text(h.err, "ab");
        error_clear(h.err);
        heap_test_fail_nth(1);
        error_set_text(h.err, "longer than four");
        heap_test_fail_nth(0);
        EXPECT_EQ(error_is_set(h.err), 1);
        EXPECT_STREQ(error_message(h.err), "");
        EXPECT_EQ(h.err->capacity, 4u);

        error_clear(h.err);
        // Reporting a lack of memory may itself need memory; that failure too must leave the
        // record set.
        heap_test_fail_nth(1);
        error_set_out_of_memory(h.err, "x", 1);
        heap_test_fail_nth(0);
        EXPECT_EQ(error_is_set(h.err), 1);
        EXPECT_STREQ(error_message(h.err), "");
    }
    // Compared only after the inner scope has destroyed the record, including whatever the failed
    // setters left behind.
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(ErrorRecord, FileNameStack) {
    RecordHolder h;
    ErrorRecord* err = h.err;
    // On an empty current slot the nested name starts with '/'.
    ASSERT_EQ(error_push_nested_file_name(err, "a.pac"), 1);
    EXPECT_STREQ(error_file_name(err), "/a.pac");
    ASSERT_EQ(error_pop_file_name(err), 1);

    ASSERT_EQ(error_push_file_name(err, "D:\\game\\data\\sys.pac"), 1);
    ASSERT_EQ(error_push_nested_file_name(err, "表\\inner.pac"), 1);
    // Each nested push extends the current full name, so three levels read as one path with '/'
    // between them. The '\' inside a name is left as it is.
    ASSERT_EQ(error_push_nested_file_name(err, "image.pgd"), 1);
    EXPECT_EQ(err->file_names_top, 3u);
    EXPECT_STREQ(error_file_name(err), "D:\\game\\data\\sys.pac/表\\inner.pac/image.pgd");
    EXPECT_EQ(error_pop_file_name(err), 1);
    EXPECT_STREQ(error_file_name(err), "D:\\game\\data\\sys.pac/表\\inner.pac");
    // The popped slot is reset to null, so no pointer to a released name stays above the top.
    EXPECT_EQ(err->file_names[3], nullptr);

    // The message and the stack are cleared independently.
    error_set_text(err, "msg");
    error_clear(err);
    EXPECT_STREQ(error_file_name(err), "D:\\game\\data\\sys.pac/表\\inner.pac");
    error_set_text(err, "msg");
    error_clear_file_names(err);
    EXPECT_STREQ(error_message(err), "msg");
    EXPECT_EQ(err->file_names_top, 0u);
    EXPECT_EQ(error_file_name(err), nullptr);
    // Clearing resets the used slots as well as the top index.
    EXPECT_EQ(err->file_names[1], nullptr);

    EXPECT_EQ(error_pop_file_name(err), 0);  // already at the bottom
    EXPECT_EQ(err->file_names_top, 0u);
}

TEST(ErrorRecord, StackGrowsBeyond256Slots) {
    const i64 live = heap_test_live_blocks();
    {
        RecordHolder h;
        ErrorRecord* err = h.err;
        for (int i = 1; i <= 600; ++i)
            ASSERT_EQ(error_push_file_name(err, std::to_string(i).c_str()), 1) << i;
        EXPECT_EQ(err->file_names_top, 600u);
        EXPECT_EQ(err->file_names_capacity, 768u);  // 256, then 256 + 256, then 512 + 256
        // Walks back down through all names to show that moving to a larger slot array twice kept
        // each one in its place.
        for (int i = 600; i >= 1; --i) {
            ASSERT_STREQ(error_file_name(err), std::to_string(i).c_str());
            ASSERT_EQ(error_pop_file_name(err), 1);
        }
        // All 600 names are gone; the bottom slot itself cannot be popped.
        EXPECT_EQ(error_pop_file_name(err), 0);
        // Leave some names on the stack: destroy frees them.
        for (int i = 0; i < 300; ++i) error_push_nested_file_name(err, "x");
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(ErrorRecord, FailedPushesLeaveStackUnchanged) {
    const i64 live = heap_test_live_blocks();
    {
        RecordHolder h;
        ErrorRecord* err = h.err;
        ASSERT_EQ(error_push_file_name(err, "outer"), 1);
        // Name copy; nested temporary buffer; nested copy.
        const struct {
            bool nested;
            u64 fail_at;
        } rows[] = {{false, 1}, {true, 1}, {true, 2}};
        // Fails each allocation of a push in turn. The plain push is hit at its name copy, the
        // nested one at its joining buffer and then at its copy; each time top, current name and
        // the slot above must be as before.
        for (const auto& r : rows) {
            heap_test_fail_nth(r.fail_at);
            const int pushed = r.nested ? error_push_nested_file_name(err, "inner")
                                        : error_push_file_name(err, "inner");
            heap_test_fail_nth(0);
            EXPECT_EQ(pushed, 0);
            EXPECT_EQ(err->file_names_top, 1u);
            EXPECT_STREQ(error_file_name(err), "outer");
            EXPECT_EQ(err->file_names[2], nullptr);
        }
        // Growing the slot array fails at the 256th slot.
        for (int i = 2; i < 256; ++i) ASSERT_EQ(error_push_file_name(err, "n"), 1);
        // 255 names and the empty bottom slot now fill all 256 slots, so the next push has to
        // enlarge the array first, and that allocation is the one that fails.
        heap_test_fail_nth(1);
        EXPECT_EQ(error_push_file_name(err, "n"), 0);
        heap_test_fail_nth(0);
        EXPECT_EQ(err->file_names_top, 255u);
        EXPECT_EQ(err->file_names_capacity, 256u);
        // The same push succeeds once memory is available: the failed growth left the stack
        // usable.
        EXPECT_EQ(error_push_file_name(err, "n"), 1);
        EXPECT_EQ(err->file_names_top, 256u);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
}

// Callers may pass a null record anywhere: the calls without a result do nothing, the others
// answer 0 or null. For the first group, coming through without a crash is the whole check.
TEST(ErrorRecord, NullRecordAndArgumentsFailQuietly) {
    error_record_destroy(nullptr);
    error_clear(nullptr);
    error_set_text(nullptr, "a");
    error_set_text2(nullptr, "a", "b");
    error_set_out_of_memory(nullptr, "a", 1);
    error_clear_file_names(nullptr);
    EXPECT_EQ(error_is_set(nullptr), 0);
    EXPECT_EQ(error_message(nullptr), nullptr);
    EXPECT_EQ(error_push_file_name(nullptr, "a"), 0);
    EXPECT_EQ(error_push_nested_file_name(nullptr, "a"), 0);
    EXPECT_EQ(error_pop_file_name(nullptr), 0);
    EXPECT_EQ(error_file_name(nullptr), nullptr);

    RecordHolder h;
    // With a valid record a null name is refused as well, and the stack does not move.
    EXPECT_EQ(error_push_file_name(h.err, nullptr), 0);
    EXPECT_EQ(error_push_nested_file_name(h.err, nullptr), 0);
    EXPECT_EQ(h.err->file_names_top, 0u);
}

}  // namespace
