/*
 * Exercises the steps that container formats share (creation, recognition, opening an entry,
 * names, times, destruction) through a made-up format with a five-byte header. A test seeks a
 * memory stream to where the container begins, and decoder_create takes that position as the
 * start, runs the recogniser and hands back a decoder that the test must destroy with the same
 * format while the stream still lives. Faults are injected by counting stream calls or heap
 * allocations, so the expected messages depend on the exact order of those calls. Heap block
 * counts and stream positions are compared before and after to show that nothing leaks and the
 * caller's position survives.
 */
#include "formats/decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/heap.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/owners.h"
#include "support/stream_position.h"

namespace {

// A tiny container for exercising the shared steps: "FAKE" then one count byte. The
// recogniser's body reads once, so creation makes exactly six counted stream calls (size,
// tell, the frame's seek to the start, read, the frame's seek back, creation's seek back).
constexpr char FAKE_MAGIC[] = "FAKE";
// Four magic bytes plus the count byte, which is therefore header[4].
constexpr u32 FAKE_HEADER_SIZE = 5;

// The format table passes on only this record's size and the offset of ops, nothing about where
// head lies, so keep head first. The index block belongs to the record from recognition until
// fake_release.
struct FakeDecoder {
    DecoderHead head;
    u8* index;
    u32 count;
    DecoderEntryOps ops;
};

u32 fake_get_entry_count(void* decoder) { return static_cast<FakeDecoder*>(decoder)->count; }

// Tells two kinds of refusal apart: 0 with err untouched means other data, 0 with a message means
// the attempt itself failed. On 1 the index is allocated and count is set.
int fake_recognise(void* decoder, ErrorRecord* err) {
    FakeDecoder* d = static_cast<FakeDecoder*>(decoder);
    // Tests the container's length, not the stream's: with a stated size of 4 inside a longer
    // stream the read below would succeed and take bytes that lie beyond the container.
    if (d->head.data_size < FAKE_HEADER_SIZE) return 0;
    u8 header[FAKE_HEADER_SIZE];
    if (!stream_read_exact(d->head.stream, header, FAKE_HEADER_SIZE)) {
        error_set_text(err, "読み込みエラー(FAKE)");
        return 0;
    }
    if (mem_compare(header, FAKE_MAGIC, 4) != 0) return 0;
    // The count byte doubles as the allocation size, so fake_file(4) asks for 4 bytes, the size
    // that the out-of-memory test expects in its message.
    d->index = static_cast<u8*>(heap_alloc(header[4]));
    if (!d->index) {
        error_set_out_of_memory(err, "index(FAKE)", header[4]);
        return 0;
    }
    d->count = header[4];
    return 1;
}

// Frees the one block that fake_recognise allocates; the live-block comparisons in the tests would
// fail without it.
void fake_release(void* decoder) {
    FakeDecoder* d = static_cast<FakeDecoder*>(decoder);
    heap_free(d->index);
    d->index = nullptr;
    d->count = 0;
}

// The first two operations stay null because these tests go through the table only for the entry
// count and the entry time. The steps have different message ids, which lets a test tell from the
// text which step failed.
const DecoderFormat FAKE_FORMAT = {
    sizeof(FakeDecoder),
    offsetof(FakeDecoder, ops),
    fake_recognise,
    fake_release,
    {nullptr, nullptr, fake_get_entry_count, decoder_get_entry_time},
    ~u64{0},
    // The messages of a format of the table (the frame takes them as they are).
    MessageId::bgm_seek_start,
    MessageId::bgm_recognise_back,
    MessageId::bgm_bad_index,
    MessageId::bgm_size_query,
    MessageId::bgm_position_invalid,
    MessageId::bgm_purpose_decoder,
    MessageId::bgm_purpose_name,
    MessageId::bgm_seek_back,
    MessageId::bgm_destroy_seek,
};

// The Japanese text of a message, as error_message gives it.
const char* ja(MessageId id) { return message_id_text(MessageLanguage::japanese, id); }

// Junk before the container, the container, junk after it.
std::string fake_file(u8 count, size_t before = 3, size_t after = 10) {
    // With the defaults this gives 3 + 5 + 10 = 18 bytes with the container at offset 3, so a test
    // has to seek to 3 before creating. With before = 0 the stream can be used as it is.
    return std::string(before, 'x') + "FAKE" + std::string(1, static_cast<char>(count)) +
           std::string(after, 'y');
}

// Leaving low and high at U32_ALL states no length, and the container then runs to the end of the
// stream. The caller owns the result and ends it with decoder_destroy.
FakeDecoder* create(Stream* s, ErrorRecord* err, u32 low = U32_ALL, u32 high = U32_ALL,
                    const char* name = "data\\a.fake", const FileTime* time = nullptr) {
    return static_cast<FakeDecoder*>(
        decoder_create(&FAKE_FORMAT, name, s, low, high, time, err));
}

TEST(Decoder, ContainerLengthIsClippedToTheRestOfTheStream) {
    // The stream holds 18 bytes and the container starts at 3: 15 remain.
    struct Row {
        u32 low;
        u32 high;
        u64 expected;
    };
    // The two halves form one 64-bit length: {5, 0} fits and stays 5, {16, 0} is one more than
    // remains and becomes 15, and {0, 1} is 4 GiB, which would come out as 0 if the high half were
    // ignored.
    const Row rows[] = {
        {U32_ALL, U32_ALL, 15}, {5, 0, 5}, {15, 0, 15}, {16, 0, 15},
        {U32_ALL, 0, 15},       {0, 1, 15}, {U32_ALL, U32_ALL - 1, 15},
    };
    // Taken before any row allocates; each row's record and stream are gone when its scope ends,
    // so the count must return to this value.
    const i64 live = heap_test_live_blocks();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.low);
        SCOPED_TRACE(r.high);
        RecordPtr err(error_record_create(0));
        StreamPtr s(bytes_stream_create(fake_file(2)));
        ASSERT_TRUE(stream_seek64(s.get(), 3, STREAM_SEEK_BEGIN));
        FakeDecoder* d = create(s.get(), err.get(), r.low, r.high);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->head.data_size, r.expected);
        EXPECT_EQ(d->head.start_position, 3u);
        EXPECT_EQ(d->head.stream_size, 18u);
        EXPECT_EQ(d->head.stream, s.get());
        // Recognition has read five bytes by now, so 3 shows that creation put the stream back.
        EXPECT_EQ(position_of(s.get()), 3u);
        EXPECT_EQ(d->count, 2u);
        EXPECT_EQ(decoder_entry_ops(&FAKE_FORMAT, d)->get_entry_count(d), 2u);
        EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, err.get()), 1);
        EXPECT_EQ(error_is_set(err.get()), 0);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Decoder, RejectionLeavesRecordClearAndPositionRestored) {
    struct Row {
        const char* what;
        std::string bytes;
        u64 start;
        u32 size_low;
    };
    // The first and last rows leave 0 bytes, below the header size. "NOPE" leaves 22 bytes from
    // offset 2, passes the length check and fails on the magic. The third row points at a genuine
    // container but states 4 bytes, one too few.
    const Row rows[] = {
        {"stream at its end", fake_file(1, 0, 0), 5, U32_ALL},
        {"other data", "NOPE" + std::string(20, 'z'), 2, U32_ALL},
        {"too short for the header", fake_file(1), 3, 4},
        {"empty stream", "", 0, U32_ALL},
    };
    const i64 live = heap_test_live_blocks();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RecordPtr err(error_record_create(0));
        StreamPtr s(bytes_stream_create(r.bytes));
        ASSERT_TRUE(stream_seek64(s.get(), r.start, STREAM_SEEK_BEGIN));
        // A real size needs a high half of 0; with U32_ALL there, 4 would become a huge length, be
        // clipped to the rest and the container accepted.
        EXPECT_EQ(create(s.get(), err.get(), r.size_low, r.size_low == U32_ALL ? U32_ALL : 0),
                  nullptr);
        EXPECT_EQ(error_is_set(err.get()), 0);
        EXPECT_EQ(position_of(s.get()), r.start);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(Decoder, MessagesOfTheCommonSteps) {
    // Counted calls of a successful creation: 1 size, 2 tell, 3 the recognise frame's seek
    // to the start, 4 read, 5 the frame's seek back, 6 creation's seek back; destruction
    // adds 7, its seek.
    struct Row {
        u32 fail_at;
        bool created;
        const char* message;
    };
    // Calls 1 and 2 share one message. In row 7 creation succeeds and only the seek in destruction
    // fails: decoder_destroy returns 0, yet the block count after the loop requires the memory to
    // be freed all the same.
    const Row rows[] = {
        {1, false, ja(FAKE_FORMAT.msg_size_query)},
        {2, false, ja(FAKE_FORMAT.msg_size_query)},
        {3, false, ja(FAKE_FORMAT.msg_seek_start)},
        {4, false, "読み込みエラー(FAKE)"},
        {5, false, ja(FAKE_FORMAT.msg_recognise_back)},
        {6, false, ja(FAKE_FORMAT.msg_seek_back)},
        {7, true, ja(FAKE_FORMAT.msg_destroy_seek)},
    };
    const i64 live = heap_test_live_blocks();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fail_at);
        RecordPtr err(error_record_create(0));
        StreamPtr inner(bytes_stream_create(fake_file(1)));
        // Seeks the inner stream before it is wrapped, so this call does not use up one of the
        // counted ones.
        ASSERT_TRUE(stream_seek64(inner.get(), 3, STREAM_SEEK_BEGIN));
        StreamPtr s(fault_stream_create(inner.get(), r.fail_at));
        FakeDecoder* d = create(s.get(), err.get());
        EXPECT_EQ(d != nullptr, r.created);
        if (d) {
            EXPECT_EQ(error_is_set(err.get()), 0);
            EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, err.get()), 0);
        }
        EXPECT_EQ(error_is_set(err.get()), 1);
        EXPECT_STREQ(error_message(err.get()), r.message);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);

    RecordPtr err(error_record_create(0));
    StreamPtr s(bytes_stream_create(fake_file(1)));
    // Offset 100 lies past the 18 bytes, so no container can start there; creation reports it and
    // leaves the position at 100.
    ASSERT_TRUE(stream_seek64(s.get(), 100, STREAM_SEEK_BEGIN));
    EXPECT_EQ(create(s.get(), err.get()), nullptr);
    EXPECT_STREQ(error_message(err.get()), ja(FAKE_FORMAT.msg_position_invalid));
    EXPECT_EQ(position_of(s.get()), 100u);
}

TEST(Decoder, OutOfMemoryPurposesAndNoLeak) {
    const std::string record_size = std::to_string(sizeof(FakeDecoder));
    struct Row {
        const char* name;
        u64 fail_at;
        std::string message;
    };
    // Allocation 1 is the decoder, 2 its name, 3 the index. Name sizes include the terminator:
    // "ab.fake" is 7 + 1 = 8, and an empty name is stored as "noname", 6 + 1 = 7. The Japanese
    // name counts two bytes for each of its five Japanese characters, 10 + 6 + 1 = 17, where UTF-8
    // would need 22.
    const Row rows[] = {
        {"a.fake", 1,
         "メモリの確保に失敗(用途: BGMデコーダオブジェクト領域(BGMデコーダオブジェクト作成), "
         "size:" + record_size + "[Byte])"},
        {"ab.fake", 2, "メモリの確保に失敗(用途: ファイル名領域(BGMデコーダオブジェクト作成), size:8[Byte])"},
        {"", 2, "メモリの確保に失敗(用途: ファイル名領域(BGMデコーダオブジェクト作成), size:7[Byte])"},
        {"表\\長い名前.fake", 2,
         "メモリの確保に失敗(用途: ファイル名領域(BGMデコーダオブジェクト作成), size:17[Byte])"},
        {"a.fake", 3, "メモリの確保に失敗(用途: index(FAKE), size:4[Byte])"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fail_at);
        SCOPED_TRACE(r.name);
        RecordPtr err(error_record_create(0));
        StreamPtr s(bytes_stream_create(fake_file(4)));
        ASSERT_TRUE(stream_seek64(s.get(), 3, STREAM_SEEK_BEGIN));
        // Counted after the record and stream exist, and the failure is armed after that, so
        // allocation 1 is the first one made by creation.
        const i64 live = heap_test_live_blocks();
        heap_test_fail_nth(r.fail_at);
        EXPECT_EQ(create(s.get(), err.get(), U32_ALL, U32_ALL, r.name), nullptr);
        // Disarmed before the checks so that the setting cannot reach later allocations.
        heap_test_fail_nth(0);
        EXPECT_EQ(heap_test_live_blocks(), live);
        EXPECT_EQ(error_message(err.get()), r.message);
        EXPECT_EQ(position_of(s.get()), 3u);
    }
}

// The start every open_entry shares, and the entry time of every format: outputs cleared,
// the index checked against the entry count.
TEST(Decoder, OpenEntryStartAndEntryTimeCheckTheIndex) {
    RecordPtr err(error_record_create(0));
    StreamPtr s(bytes_stream_create(fake_file(2, 0)));
    const FileTime time = {7, 8};
    FakeDecoder* d = create(s.get(), err.get(), U32_ALL, U32_ALL, "a.fake", &time);
    ASSERT_NE(d, nullptr);
    struct Row {
        u32 index;
        int opened;  // and the time is given
    };
    // With a count of 2 the valid indexes are 0 and 1; 2 is the first one past the end.
    const Row rows[] = {{0, 1}, {1, 1}, {2, 0}, {U32_ALL - 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        error_clear(err.get());
        // The outputs start out non-null and non-zero, otherwise the checks below could not show
        // that they are cleared, even for a refused index.
        Stream* entry = s.get();
        void* marker = &entry;
        u32 low = 5;
        u32 high = 6;
        EXPECT_EQ(decoder_open_entry_start(&FAKE_FORMAT, d, r.index, &entry, &marker, &low, &high,
                                           err.get()),
                  r.opened);
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(marker, nullptr);
        EXPECT_EQ(low, 0u);
        EXPECT_EQ(high, 0u);
        EXPECT_STREQ(error_message(err.get()), r.opened ? "" : ja(FAKE_FORMAT.msg_bad_index));
        FileTime got = {};
        EXPECT_EQ(decoder_entry_time(&FAKE_FORMAT, d, &got, r.index), r.opened);
    }
    FileTime got = {};
    // U32_ALL is accepted here although it exceeds the count, while U32_ALL - 1 was refused above:
    // it is a special value, not an entry number.
    EXPECT_EQ(decoder_entry_time(&FAKE_FORMAT, d, &got, U32_ALL), 1);
    EXPECT_EQ(got.high, 8u);

    // A missing output is refused without a message; the others are still cleared.
    error_clear(err.get());
    u32 low = 5;
    void* marker = &low;
    EXPECT_EQ(decoder_open_entry_start(&FAKE_FORMAT, d, 0, nullptr, &marker, &low, &low, err.get()), 0);
    EXPECT_EQ(marker, nullptr);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(error_is_set(err.get()), 0);
    EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, err.get()), 1);
}

TEST(Decoder, NameTimeAndNullArguments) {
    RecordPtr err(error_record_create(0));
    StreamPtr s(bytes_stream_create(fake_file(3, 0)));
    const FileTime time = {0x89ABCDEFu, 0x01D2u};

    FakeDecoder* d = create(s.get(), err.get(), U32_ALL, U32_ALL, "", &time);
    ASSERT_NE(d, nullptr);
    // The copy is a heap block of the caller's, hence the heap_free after each use.
    char* name = decoder_copy_name(d);
    EXPECT_STREQ(name, "noname");
    heap_free(name);
    FileTime got = {};
    EXPECT_EQ(decoder_get_entry_time(d, &got, U32_ALL), 1);
    EXPECT_EQ(got.low, time.low);
    EXPECT_EQ(got.high, time.high);
    EXPECT_EQ(decoder_entry_ops(&FAKE_FORMAT, d)->get_entry_time(d, &got, 2), 1);
    EXPECT_EQ(decoder_get_entry_time(d, nullptr, 0), 0);
    EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, err.get()), 1);

    // Reuses the stream without seeking, which works because the first decoder left it at offset
    // 0, where the container begins.
    d = create(s.get(), err.get(), U32_ALL, U32_ALL, "bgm\\op.bgm");
    ASSERT_NE(d, nullptr);
    name = decoder_copy_name(d);
    EXPECT_STREQ(name, "bgm\\op.bgm");
    heap_free(name);
    // This decoder was created without a time, so there is none to give and the call returns 0.
    EXPECT_EQ(decoder_get_entry_time(d, &got, 0), 0);
    EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, err.get()), 1);

    // A missing stream, name or format is refused without a message; the single check after the
    // three calls covers them together.
    EXPECT_EQ(create(nullptr, err.get()), nullptr);
    EXPECT_EQ(create(s.get(), err.get(), U32_ALL, U32_ALL, nullptr), nullptr);
    EXPECT_EQ(decoder_create(nullptr, "a", s.get(), U32_ALL, U32_ALL, nullptr, err.get()), nullptr);
    EXPECT_EQ(error_is_set(err.get()), 0);
    EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, nullptr, err.get()), 0);
    EXPECT_EQ(decoder_copy_name(nullptr), nullptr);
    EXPECT_EQ(decoder_get_entry_time(nullptr, &got, 0), 0);

    // Without an ErrorRecord the steps still run and clean up.
    d = create(s.get(), nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(decoder_destroy(&FAKE_FORMAT, d, nullptr), 1);
}

}  // namespace
