/*
 * Builds PAC archives in memory, opens them through the decoder and checks which byte layouts are
 * accepted, what the entries yield and what a failure reports. The usual path is that make_pac
 * writes the bytes, put_u32le or patched changes single fields, create opens them at the stream's
 * current position, and name_of and data_of read them back. The decoder works on the caller's
 * stream, so the tests also check where creation and destruction leave it. A null decoder with a
 * clear error record means "no archive"; a null decoder with a message means a call failed. Heap
 * failure injection is shared state and has to be switched off again after use.
 */
#include "formats/pac.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/heap.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/sparse_stream.h"
#include "support/stream_position.h"

namespace {

// Put ahead of the archive, so that an offset counted from the stream's start instead of the
// archive's start lands 11 bytes off.
const std::string PREFIX = "outer bytes";
constexpr u64 TO_END = ~0ull;

// The result is compared as a whole with the decoder's message, so the wording has to match byte
// for byte. The parameter is unsigned long to fit %lu; size_t arguments are converted at the call.
std::string oom(const char* purpose, unsigned long size) {
    char text[256];
    std::snprintf(text, sizeof text, "メモリの確保に失敗(用途: %s, size:%lu[Byte])", purpose, size);
    return text;
}

// The archive starts wherever s stands at the call. TO_END becomes U32_ALL in both halves, which
// asks for the rest of the stream; another size limits the archive to that many bytes from there.
PacDecoder* create(Stream* s, ErrorRecord* err, u64 size = TO_END,
                   const char* name = "data\\sys.pac", const FileTime* time = nullptr) {
    const u32 low = size == TO_END ? U32_ALL : u64_low(size);
    const u32 high = size == TO_END ? U32_ALL : u64_high(size);
    return pac_decoder_create(name, s, low, high, time, err);
}

// "(null)" keeps a number without a name apart from an entry whose name is an empty string.
std::string name_of(PacDecoder* d, u32 i) {
    TextPtr name(pac_get_entry_name(d, i));
    return name ? std::string(name.get()) : std::string("(null)");
}

// The entry's bytes, read where open_entry leaves the stream.
std::string data_of(PacDecoder* d, u32 i, ErrorRecord* err) {
    Stream* s = nullptr;
    void* marker = nullptr;
    u32 low = 0, high = 0;
    if (!pac_open_entry(d, i, &s, &marker, &low, &high, 0, err)) return "(failed)";
    // ASSERT macros return without a value, which a function returning a string cannot do, so
    // mismatches are recorded with EXPECT and the read goes on.
    EXPECT_EQ(s, d->head.stream);
    EXPECT_EQ(marker, nullptr);
    EXPECT_EQ(high, 0u);
    // With high at 0, low is the entire size. Reading moves the decoder's own stream, which is
    // harmless between entries because opening one seeks to its data first.
    std::string bytes(low, '\0');
    EXPECT_TRUE(stream_read_exact(s, bytes.data(), low));
    return bytes;
}

// Records without data vanish from the numbering: of the eight written here, numbers 1 and 3 go,
// and the other six are renumbered 0 to 5 in their old order.
TEST(Pac, EntriesAfterRemovalOfEmptyRecords) {
    const std::string full_name = "abcdefghijklmnopqrstuvwxyz012345";  // 32 bytes, no NUL stored
    ASSERT_EQ(full_name.size(), 32u);
    const std::vector<PacEntryRecipe> entries = {
        {"bg/one.png", "PNG bytes"},
        {"gone.txt", ""},
        {"", "abc"},
        {"", ""},
        {full_name, "z"},
        {"表示/ソ.ogg", "ogg"},  // trail bytes 0x5C stay as they are
        {std::string("ab\0cd", 5), "nul"},
        {"", "last"},
    };
    // 16 bytes behind the last entry is the most the decoder tolerates; the coverage test below
    // shows 17 being refused.
    const std::string archive = make_pac(entries, {.spare_bytes = 16});
    StreamPtr s(bytes_stream_create(PREFIX + archive));
    ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
    RecordPtr err(error_record_create(0));
    const FileTime time{0x11223344, 0x01D2A3B4};
    // The name is given with a slash here and is expected back with a backslash further down, so
    // the conversion applies to the archive's own name as well as to entry names.
    PacDecoder* d = create(s.get(), err.get(), TO_END, "data/sys.pac", &time);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(error_is_set(err.get()));
    EXPECT_EQ(position_of(s.get()), PREFIX.size());
    // The index size counts the records as stored, 8 * 40 = 320 bytes, although only six entries
    // remain.
    EXPECT_EQ(d->index_size, 40u * entries.size());

    struct Row {
        std::string name;
        std::string data;
    };
    // A nameless entry is named after its number once the empty records are gone: "abc" was record
    // 2 and becomes noname00001, "last" was record 7 and becomes noname00005. A name ends at its
    // first NUL, so "ab\0cd" gives "ab", while one that fills its 32 bytes is taken whole.
    const std::vector<Row> expected = {
        {"bg\\one.png", "PNG bytes"}, {"noname00001", "abc"}, {full_name, "z"},
        {"表示\\ソ.ogg", "ogg"},      {"ab", "nul"},          {"noname00005", "last"},
    };
    ASSERT_EQ(pac_get_entry_count(d), expected.size());
    for (u32 i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(name_of(d, i), expected[i].name);
        EXPECT_EQ(data_of(d, i, err.get()), expected[i].data);
        FileTime t{};
        // Entries have no time of their own: each one reports the time handed to create.
        EXPECT_EQ(pac_get_entry_time(d, &t, i), 1);
        EXPECT_EQ(t.low, time.low);
        EXPECT_EQ(t.high, time.high);
    }
    // U32_ALL stands for the archive itself, unlike the first number past the last entry, which
    // has neither name nor time.
    EXPECT_EQ(name_of(d, U32_ALL), "data\\sys.pac");
    EXPECT_EQ(name_of(d, static_cast<u32>(expected.size())), "(null)");
    FileTime t{};
    EXPECT_EQ(pac_get_entry_time(d, &t, U32_ALL), 1);
    EXPECT_EQ(pac_get_entry_time(d, &t, static_cast<u32>(expected.size())), 0);
    EXPECT_FALSE(error_is_set(err.get()));

    // The generic path reaches the same operations.
    DecoderEntryOps* ops = decoder_entry_ops(&PAC_DECODER_FORMAT, d);
    EXPECT_EQ(ops->get_entry_count(d), expected.size());
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
    // data_of left the stream inside the archive, so this position is the work of destroy and not
    // a leftover of creation.
    EXPECT_EQ(position_of(s.get()), PREFIX.size());
}

// Without a time at creation both an entry and the archive itself answer 0, which is a plain
// "none" and not an error.
TEST(Pac, EntryTimeNeedsAFileTime) {
    StreamPtr s(bytes_stream_create(make_pac({{"a", "1"}})));
    RecordPtr err(error_record_create(0));
    PacDecoder* d = create(s.get(), err.get());
    ASSERT_NE(d, nullptr);
    FileTime t{};
    EXPECT_EQ(pac_get_entry_time(d, &t, 0), 0);
    EXPECT_EQ(pac_get_entry_time(d, &t, U32_ALL), 0);
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
}

// Takes the bytes by value and returns the changed copy, so one archive can serve as the base of
// several rows.
std::string patched(std::string bytes, size_t pos, u32 value) {
    put_u32le(bytes, pos, value);
    return bytes;
}

// Coverage means that the record sizes are summed and compared with the data area behind the
// index: the sum may not exceed the area, and at most 16 bytes may be left over. On top of that
// each offset and each size has to stay inside the archive. With a 1022-byte header and 40-byte
// records, the one-entry archive has its data at 1062 and ends at 1072.
TEST(Pac, RecognitionFollowsTheCoverageRule) {
    const std::string ten(10, 't');
    const std::string one = make_pac({{"a", ten}});
    const std::string two = make_pac({{"a", ten}, {"b", ten}});
    const u32 data_one = PAC_TEST_HEADER_SIZE + 40;
    const u32 data_two = PAC_TEST_HEADER_SIZE + 80;
    // The first record now points at 1112 and the second at 1102, so the offsets descend while the
    // sum of the sizes stays 20.
    std::string swapped = patched(two, pac_offset_pos(0), data_two + 10);
    put_u32le(swapped, pac_offset_pos(1), data_two);
    // Both records claim the 10 bytes at 1102. The row adds ten more bytes, which makes a data
    // area of 30 for sizes of 20; the 10 left over are within the 16 allowed.
    std::string overlap = patched(two, pac_offset_pos(1), data_two);  // both at the same bytes
    put_u32le(overlap, pac_size_pos(1), 10);
    std::string header_ignored = make_pac({{"a", ten}}, {.header_fill = '\xFF'});

    struct Row {
        const char* what;
        std::string bytes;
        u64 size;
        int accepted;
        u32 count;
    };
    // Rejected rows sit close to a limit where they can. An offset of 1061 is the index's last
    // byte, 1073 is one past the end at 1072, and a size of 11 at 1062 also ends at 1073. With one
    // record counted out of two, the data area is 60 bytes for a size of 10, leaving 50 spare. In
    // "sizes beyond the data area" each record fits by itself, but 10 + 11 exceeds the 20 bytes
    // there.
    const std::vector<Row> rows = {
        {"one entry", one, TO_END, 1, 1},
        {"16 spare bytes", make_pac({{"a", ten}}, {.spare_bytes = 16}), TO_END, 1, 1},
        {"17 spare bytes", make_pac({{"a", ten}}, {.spare_bytes = 17}), TO_END, 0, 0},
        {"17 spare bytes outside the requested size", make_pac({{"a", ten}}, {.spare_bytes = 17}),
         one.size() + 1, 1, 1},
        {"header content is ignored", header_ignored, TO_END, 1, 1},
        {"empty record at the very end", make_pac({{"a", ten}, {"b", ""}}), TO_END, 1, 1},
        {"order is not examined", swapped, TO_END, 1, 2},
        {"overlap is not examined", overlap + ten, TO_END, 1, 2},
        {"1021 bytes", std::string(1021, '\x01'), TO_END, 0, 0},
        {"header only", one.substr(0, PAC_TEST_HEADER_SIZE), TO_END, 0, 0},
        {"count 0", make_pac({{"a", ten}}, {.declared_count = 0}), TO_END, 0, 0},
        {"index does not fit", make_pac({{"a", ten}}, {.declared_count = 2}), TO_END, 0, 0},
        {"index does not fit the requested size", one, data_one - 1, 0, 0},
        {"fewer records counted than written",
         make_pac({{"a", ten}, {"b", ten}}, {.declared_count = 1}), TO_END, 0, 0},
        {"offset into the header", patched(one, pac_offset_pos(0), 100), TO_END, 0, 0},
        {"offset into the index", patched(one, pac_offset_pos(0), data_one - 1), TO_END, 0, 0},
        {"offset beyond the archive", patched(one, pac_offset_pos(0), data_one + 11), TO_END, 0, 0},
        {"size beyond the archive", patched(one, pac_size_pos(0), 11), TO_END, 0, 0},
        {"sizes beyond the data area", patched(overlap, pac_size_pos(1), 11), TO_END, 0, 0},
        {"all records empty", make_pac({{"a", ""}, {"b", ""}}), TO_END, 0, 0},
        {"nothing", "", TO_END, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StreamPtr s(bytes_stream_create(PREFIX + r.bytes));
        ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
        RecordPtr err(error_record_create(0));
        // Counted after the stream and the record exist, so only blocks from create are measured.
        // A rejected candidate must have freed its blocks by itself, since there is no decoder to
        // destroy.
        const i64 live = heap_test_live_blocks();
        PacDecoder* d = create(s.get(), err.get(), r.size);
        EXPECT_EQ(d != nullptr, r.accepted == 1);
        EXPECT_FALSE(error_is_set(err.get()));
        EXPECT_EQ(position_of(s.get()), PREFIX.size());
        if (d) {
            EXPECT_EQ(pac_get_entry_count(d), r.count);
            EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
        }
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

// An index of 65535 * 40 = 2,621,400 bytes without any data is no archive; a single record with
// data makes it one.
TEST(Pac, LargestIndexOfEmptyRecords) {
    std::vector<PacEntryRecipe> entries(65535, PacEntryRecipe{"", ""});
    StreamPtr none(bytes_stream_create(make_pac(entries)));
    RecordPtr err(error_record_create(0));
    EXPECT_EQ(create(none.get(), err.get()), nullptr);
    EXPECT_FALSE(error_is_set(err.get()));

    // 40000 empty records precede this one, yet it becomes entry 0 and takes its made-up name from
    // that number.
    entries[40000] = {"", "kept"};
    StreamPtr one(bytes_stream_create(make_pac(entries)));
    PacDecoder* d = create(one.get(), err.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pac_get_entry_count(d), 1u);
    EXPECT_EQ(name_of(d, 0), "noname00000");
    EXPECT_EQ(data_of(d, 0, err.get()), "kept");
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
}

TEST(Pac, ArchiveLongerThan4GiBIsMeasuredIn64Bits) {
    // Two entries of 0xF0000000 bytes: the second starts below 4 GiB and ends near 7.5 GiB.
    const u32 big = 0xF0000000u;
    // The second offset is 1102 + 0xF0000000 and still fits 32 bits, but the sizes add up to
    // 0x1E0000000, which would wrap to 0xE0000000 in 32 bits and spoil the coverage sum.
    const u32 data_start = PAC_TEST_HEADER_SIZE + 80;
    std::string head = make_pac({{"a", ""}, {"b", ""}});
    put_u32le(head, pac_size_pos(0), big);
    put_u32le(head, pac_size_pos(1), big);
    put_u32le(head, pac_offset_pos(1), data_start + big);
    const u64 total = data_start + 2ull * big;
    struct Row {
        u64 stream_size;
        int accepted;
    };
    // The same 16-byte tolerance as for small archives; at total - 1 the second entry lacks its
    // last byte.
    const Row rows[] = {{total, 1}, {total + 16, 1}, {total + 17, 0}, {total - 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stream_size);
        // Only head holds real bytes. The entries' data need not exist, because creation and
        // opening look no further than the header and the index.
        StreamPtr s(sparse_stream_create(head, r.stream_size));
        RecordPtr err(error_record_create(0));
        PacDecoder* d = create(s.get(), err.get());
        EXPECT_EQ(d != nullptr, r.accepted == 1);
        EXPECT_FALSE(error_is_set(err.get()));
        if (!d) continue;
        Stream* entry = nullptr;
        void* marker = nullptr;
        u32 low = 0, high = 0;
        ASSERT_EQ(pac_open_entry(d, 1, &entry, &marker, &low, &high, 0, err.get()), 1);
        EXPECT_EQ(low, big);
        EXPECT_EQ(position_of(entry), data_start + static_cast<u64>(big));
        EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
        EXPECT_EQ(position_of(s.get()), 0u);
    }
}

TEST(Pac, NestedArchiveIsValidatedAgainstItsEntry) {
    const std::string inner = make_pac({{"in/one", "abc"}, {"two", "defg"}});
    const std::string outer = make_pac({{"inner.pac", inner}, {"big.bin", std::string(1000, 'b')}});
    StreamPtr s(bytes_stream_create(outer));
    RecordPtr err(error_record_create(0));
    PacDecoder* o = create(s.get(), err.get());
    ASSERT_NE(o, nullptr);

    Stream* entry = nullptr;
    void* marker = nullptr;
    u32 low = 0, high = 0;
    ASSERT_EQ(pac_open_entry(o, 0, &entry, &marker, &low, &high, 0, err.get()), 1);
    const u64 entry_start = position_of(entry);
    ASSERT_EQ(low, inner.size());

    // Against the rest of the stream, the 1000 bytes after it would be spare bytes.
    EXPECT_EQ(create(entry, err.get(), TO_END, "inner.pac"), nullptr);
    EXPECT_FALSE(error_is_set(err.get()));
    EXPECT_EQ(position_of(entry), entry_start);

    // The size reported for the entry bounds the nested archive, so the 1000 bytes of big.bin no
    // longer count. Both decoders share one stream, so the nested one is destroyed before the
    // outer one is used again.
    PacDecoder* n = create(entry, err.get(), u64_from_pair(low, high), "inner.pac");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->head.data_size, inner.size());
    EXPECT_EQ(pac_get_entry_count(n), 2u);
    EXPECT_EQ(name_of(n, 0), "in\\one");
    EXPECT_EQ(data_of(n, 1, err.get()), "defg");
    // Destroying the nested decoder puts the shared stream back at the entry's start.
    EXPECT_EQ(pac_decoder_destroy(n, err.get()), 1);
    EXPECT_EQ(position_of(s.get()), entry_start);
    EXPECT_EQ(data_of(o, 1, err.get()), std::string(1000, 'b'));
    EXPECT_EQ(pac_decoder_destroy(o, err.get()), 1);
    EXPECT_FALSE(error_is_set(err.get()));
}

// Nothing remains behind the position, and that counts as "no archive" even though a complete one
// lies before it.
TEST(Pac, StreamAtItsEndIsNoArchive) {
    const std::string archive = make_pac({{"a", "1"}});
    StreamPtr s(bytes_stream_create(archive));
    ASSERT_TRUE(stream_seek64(s.get(), archive.size(), STREAM_SEEK_BEGIN));
    RecordPtr err(error_record_create(0));
    EXPECT_EQ(create(s.get(), err.get()), nullptr);
    EXPECT_FALSE(error_is_set(err.get()));
    EXPECT_EQ(position_of(s.get()), archive.size());
}

const char* const MSG_SIZE = "ストリームからのサイズ、 位置取得エラー(PACデコーダオブジェクト作成)";
const char* const MSG_INIT = "ストリーム位置初期化エラー(PACインデックス読み込み)";
const char* const MSG_HEADER = "ヘッダが読み込めない(PACインデックス読み込み)";
const char* const MSG_INDEX = "インデックスが読み込めない(PACインデックス読み込み)";
const char* const MSG_RESTORE = "ストリーム位置復元エラー(PACインデックス読み込み)";
const char* const MSG_CREATE_RESTORE = "ストリーム位置復元エラー(PACデコーダオブジェクト作成)";
const char* const MSG_DESTROY = "ストリーム位置の復元に失敗(PACデコーダ削除)";

// The nth message of a fixture is the one expected when the nth stream call fails, so each list
// spells out the order of calls. A zero count skips the index read, and 100 bytes are too few even
// for the header read, which shortens those lists. The closing flag tells whether the bytes are
// accepted when no call fails.
TEST(Pac, EveryFailedStreamCallSetsItsMessage) {
    // A rejected candidate's record is destroyed inside creation, which seeks once more.
    const std::vector<CreationFailureFixture> fixtures = {
        // size, tell, seek, header read, index read (one read), seek back, seek back
        {"valid archive",
         make_pac({{"a", "123"}, {"", ""}, {"b", "4567"}}),
         {MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_HEADER, MSG_INDEX, MSG_RESTORE, MSG_CREATE_RESTORE},
         true},
        {"zero count",
         std::string(2000, '\0'),
         {MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_HEADER, MSG_RESTORE, MSG_CREATE_RESTORE, MSG_DESTROY},
         false},
        {"too short",
         std::string(100, 'x'),
         {MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_RESTORE, MSG_CREATE_RESTORE, MSG_DESTROY},
         false},
    };
    check_creation_stream_failures(
        PREFIX, fixtures, [](Stream* s, ErrorRecord* err) { return create(s, err); },
        pac_decoder_destroy);
}

// Same scheme for the heap: message n belongs to the nth allocation made by create. The index size
// is 2 * 40 = 80.
TEST(Pac, EveryFailedAllocationSetsItsMessage) {
    const std::string archive = make_pac({{"a", "123"}, {"b", "4567"}});
    const std::vector<std::string> messages = {
        oom("PACデコーダオブジェクト領域(PACデコーダオブジェクト作成)", sizeof(PacDecoder)),
        oom("ファイル名領域(PACデコーダオブジェクト作成)", 13),  // "data\sys.pac" + NUL
        oom("ヘッダ領域(PACインデックス読み込み)", 1022),
        oom("インデックス領域(PACインデックス読み込み)", 80),
    };
    StreamPtr s(bytes_stream_create(archive));
    RecordPtr err(error_record_create(0));
    {
        const u64 before = heap_test_alloc_count();
        PacDecoder* d = create(s.get(), err.get());
        ASSERT_NE(d, nullptr);
        // Ties the list to the real number of allocations, so one added to creation fails here
        // instead of going untested.
        ASSERT_EQ(heap_test_alloc_count() - before, messages.size());
        pac_decoder_destroy(d, err.get());
    }
    for (u32 n = 1; n <= messages.size(); ++n) {
        SCOPED_TRACE(n);
        error_clear(err.get());
        const i64 live = heap_test_live_blocks();
        heap_test_fail_nth(n);
        EXPECT_EQ(create(s.get(), err.get()), nullptr);
        // Zero switches the injection off, before anything else allocates.
        heap_test_fail_nth(0);
        EXPECT_EQ(error_message(err.get()), messages[n - 1]);
        EXPECT_EQ(heap_test_live_blocks(), live);
        // Creation puts the stream back even when it fails, which also lets the next round start
        // at the archive again.
        EXPECT_EQ(position_of(s.get()), 0u);
    }

    error_clear(err.get());
    PacDecoder* d = create(s.get(), err.get());
    ASSERT_NE(d, nullptr);
    heap_test_fail_nth(1);
    // The name is a fresh block for each call, so it can fail after a successful creation; the
    // result is then null.
    EXPECT_EQ(pac_get_entry_name(d, 0), nullptr);
    heap_test_fail_nth(0);
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);
}

TEST(Pac, OpenEntryAndDestroyFailures) {
    const std::string archive = make_pac({{"a", "123"}});
    StreamPtr inner(bytes_stream_create(archive));
    // Creation makes 7 counted calls; the 8th is the seek of open_entry or of destroy.
    StreamPtr faulty(fault_stream_create(inner.get(), 8));
    RecordPtr err(error_record_create(0));
    PacDecoder* d = create(faulty.get(), err.get());
    ASSERT_NE(d, nullptr);

    // Non-zero start values make it visible that a failing call clears its outputs.
    Stream* s = reinterpret_cast<Stream*>(1);
    void* marker = reinterpret_cast<void*>(1);
    u32 low = 1, high = 1;
    EXPECT_EQ(pac_open_entry(d, 0, nullptr, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_EQ(pac_open_entry(nullptr, 0, &s, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_FALSE(error_is_set(err.get()));

    // Number 1 is refused before the stream is touched. A seek here would use up the 8th call and
    // the next step would no longer fail.
    EXPECT_EQ(pac_open_entry(d, 1, &s, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), "指定されたファイル番号は無効です(PACデータ展開)");
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(marker, nullptr);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);

    error_clear(err.get());
    EXPECT_EQ(pac_open_entry(d, 0, &s, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), "データ位置までシークできない(PACデータ展開)");
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(low, 0u);
    // Only the 8th call fails, so the seek of this destroy succeeds.
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 1);

    // inner stands at 0 again thanks to the destroy above, so a second decoder can be created over
    // it. This time no entry is opened and the 8th call falls to destroy.
    StreamPtr faulty_destroy(fault_stream_create(inner.get(), 8));
    error_clear(err.get());
    const i64 live = heap_test_live_blocks();
    d = create(faulty_destroy.get(), err.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pac_decoder_destroy(d, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), MSG_DESTROY);
    // A failed seek back is reported, but the decoder's memory is released all the same, so
    // destroy must not be called again.
    EXPECT_EQ(heap_test_live_blocks(), live);
    EXPECT_EQ(pac_decoder_destroy(nullptr, err.get()), 0);
}

}  // namespace
