/*
 * Exercises the BGM decoder, which treats a 12-byte header followed by a WAVE or Ogg payload as a
 * container with one entry, the payload itself. The tests build such bytes in memory, put a
 * decoder on a stream over them, open the entry and destroy the decoder, checking the stream
 * position along the way. The decoder works on the caller's stream, so that stream has to outlive
 * it, and destruction seeks it back to the container's start. The failure cases count stream calls
 * and allocations and make a chosen one fail, so their expectations depend on the exact order of
 * calls inside creation.
 */
#include "formats/bgm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/heap.h"
#include "support/audio_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/sparse_stream.h"
#include "support/stream_position.h"

namespace {

const std::string PREFIX = "archive bytes before";
constexpr u64 TO_END = ~0ull;

BgmDecoder* create(Stream* s, ErrorRecord* err, u64 size = TO_END, const char* name = "bgm/op.bgm",
                   const FileTime* time = nullptr) {
    // Both halves all ones mean that the container runs to the end of the stream.
    const u32 low = size == TO_END ? U32_ALL : u64_low(size);
    const u32 high = size == TO_END ? U32_ALL : u64_high(size);
    return bgm_decoder_create(name, s, low, high, time, err);
}

std::string name_of(BgmDecoder* d, u32 i) {
    TextPtr name(bgm_get_entry_name(d, i));
    return name ? std::string(name.get()) : std::string("(null)");
}

TEST(Bgm, RecognisedByItsPayloadAlone) {
    const std::string wave = make_wave(std::string(301, 'w'), true);
    const std::string ogg = make_ogg({"first", std::string(1000, 'o')});
    struct Row {
        const char* what;
        std::string bytes;
        u64 size;
        int accepted;
    };
    // The extra bytes mark the limits: up to 16 may follow a WAVE and up to 26 an Ogg stream, one
    // short of the 27-byte fixed part of an Ogg page header.
    const std::vector<Row> rows = {
        {"WAVE", make_bgm(wave), TO_END, 1},
        {"WAVE after any header", make_bgm(wave, std::string(12, '\xFF')), TO_END, 1},
        {"WAVE and 16 extra bytes", make_bgm(wave + std::string(16, 'e')), TO_END, 1},
        {"WAVE and 17 extra bytes", make_bgm(wave + std::string(17, 'e')), TO_END, 0},
        {"WAVE and 17 extra bytes outside the requested size",
         make_bgm(wave + std::string(17, 'e')), 12 + wave.size() + 16, 1},
        {"Ogg", make_bgm(ogg), TO_END, 1},
        {"Ogg and 26 extra bytes", make_bgm(ogg + std::string(26, 'e')), TO_END, 1},
        {"Ogg and 27 extra bytes", make_bgm(ogg + std::string(27, 'e')), TO_END, 0},
        {"truncated WAVE", make_bgm(wave.substr(0, wave.size() - 1)), TO_END, 0},
        {"AVI", make_bgm(make_riff({{"fmt ", wave_fmt_data()}, {"data", "xy"}}, "AVI ")), TO_END,
         0},
        {"payload without the header", wave, TO_END, 0},
        {"other data", make_bgm(std::string(500, 'x')), TO_END, 0},
        {"header only", std::string(12, 'B'), TO_END, 0},
        {"11 bytes", std::string(11, 'B'), TO_END, 0},
        {"nothing", "", TO_END, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The container starts at offset 20 and five foreign bytes follow it, so neither the
        // stream's start nor its end can stand in for the container's bounds.
        StreamPtr s(bytes_stream_create(PREFIX + r.bytes + "after"));
        ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
        RecordPtr err(error_record_create(0));
        const i64 live = heap_test_live_blocks();
        // TO_END in a row means the length of that row's bytes, which keeps "after" outside the
        // container. The row with its own size cuts 17 extra bytes to the 16 that pass.
        const u64 size = r.size == TO_END ? r.bytes.size() : r.size;
        BgmDecoder* d = create(s.get(), err.get(), size);
        EXPECT_EQ(d != nullptr, r.accepted == 1);
        // A refusal is only a null result; the error record is left for failures of the check
        // itself.
        EXPECT_FALSE(error_is_set(err.get()));
        EXPECT_EQ(position_of(s.get()), PREFIX.size());
        if (d) {
            EXPECT_EQ(bgm_get_entry_count(d), 1u);
            EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);
        }
        // For a refused row nothing was destroyed here, so equal counts show that creation freed
        // its own record.
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

TEST(Bgm, TheEntryIsThePayloadUnderTheContainersName) {
    const std::string payload = make_ogg({"x"}) + "trailing";
    StreamPtr s(bytes_stream_create(PREFIX + make_bgm(payload)));
    ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
    RecordPtr err(error_record_create(0));
    const FileTime time{5, 6};
    BgmDecoder* d = create(s.get(), err.get(), TO_END, "bgm/表/op.bgm", &time);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(bgm_get_entry_count(d), 1u);
    // Slashes become backslashes. In Shift_JIS the second byte of 表 is 0x5C, the code of a
    // backslash, and the character still has to come through whole.
    EXPECT_EQ(name_of(d, 0), "bgm\\表\\op.bgm");
    // U32_ALL also names the one entry, while index 1 is out of range and gives null.
    EXPECT_EQ(name_of(d, U32_ALL), "bgm\\表\\op.bgm");
    EXPECT_EQ(name_of(d, 1), "(null)");
    FileTime t{};
    EXPECT_EQ(bgm_get_entry_time(d, &t, 0), 1);
    EXPECT_EQ(t.high, 6u);
    EXPECT_EQ(bgm_get_entry_time(d, &t, 1), 0);

    DecoderEntryOps* ops = decoder_entry_ops(&BGM_DECODER_FORMAT, d);
    Stream* entry = nullptr;
    void* marker = nullptr;
    u32 low = 0, high = 0;
    ASSERT_EQ(ops->open_entry(d, 0, &entry, &marker, &low, &high, 0, err.get()), 1);
    // The entry is the container's own stream, moved to 20 + 12 = 32. It must not be released
    // separately, and reading it moves the shared position.
    EXPECT_EQ(entry, s.get());
    EXPECT_EQ(marker, nullptr);
    EXPECT_EQ(u64_from_pair(low, high), payload.size());
    EXPECT_EQ(position_of(entry), PREFIX.size() + 12);
    std::string bytes(payload.size(), '\0');
    EXPECT_TRUE(stream_read_exact(entry, bytes.data(), low));
    EXPECT_EQ(bytes, payload);

    // The outputs still hold the values of the successful call, so this shows that a failed open
    // resets them.
    EXPECT_EQ(ops->open_entry(d, 1, &entry, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), "指定されたファイル番号は無効です(BGMデータ展開)");
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);
    // Reading left the stream at the payload's end; destruction brings it back to 20.
    EXPECT_EQ(position_of(s.get()), PREFIX.size());

    StreamPtr untimed(bytes_stream_create(make_bgm(payload)));
    error_clear(err.get());
    d = create(untimed.get(), err.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(bgm_get_entry_time(d, &t, 0), 0);
    EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);
}

TEST(Bgm, ContainersOf4GiBOrMoreAreNotExamined) {
    // A WAVE payload that fills a container of 2^32 - 2 bytes exactly.
    const u64 fits = (1ull << 32) - 2;
    // The container header (12) and the RIFF id and size field (8) are not counted in the RIFF
    // size: 4294967294 - 20 = 4294967274.
    const u32 riff_size = static_cast<u32>(fits - 12 - 8);
    std::string head =
        make_bgm(make_riff({{"fmt ", wave_fmt_data()}, {"data", ""}}, "WAVE", riff_size));
    // The data chunk is empty, so its size field is the last four bytes of head. Taking off "WAVE"
    // (4), the fmt chunk (24) and the data chunk's header (8) leaves 4294967238, which with the 56
    // bytes of head makes 2^32 - 2 again.
    put_u32le(head, head.size() - 4, riff_size - 4 - 24 - 8);
    struct Row {
        u64 size;
        int accepted;
        u32 calls;  // size, tell, [seek, header, 9 WAVE calls], seek back, seek back
    };
    // The refused sizes skip the bracketed calls. Their fifth call is the seek made when the
    // unfinished decoder is deleted, the one behind MSG_DESTROY below.
    const Row rows[] = {{fits, 1, 15}, {fits + 1, 1, 15}, {1ull << 32, 0, 5}, {1ull << 40, 0, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        StreamPtr sparse(sparse_stream_create(head, r.size));
        // Fault number 0 lets every call through, so the wrapper only counts.
        StreamPtr counting(fault_stream_create(sparse.get(), 0));
        RecordPtr err(error_record_create(0));
        BgmDecoder* d = create(counting.get(), err.get());
        EXPECT_EQ(d != nullptr, r.accepted == 1);
        EXPECT_FALSE(error_is_set(err.get()));
        // Compared before the entry is opened, because opening adds a seek to the count.
        EXPECT_EQ(fault_stream_calls(counting.get()), r.calls);
        if (d) {
            Stream* entry = nullptr;
            void* marker = nullptr;
            u32 low = 0, high = 0;
            ASSERT_EQ(bgm_open_entry(d, 0, &entry, &marker, &low, &high, 0, err.get()), 1);
            EXPECT_EQ(u64_from_pair(low, high), r.size - 12);
            EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);
        }
    }
}

const char* const MSG_SIZE = "ストリームからのサイズ、 位置取得エラー(BGMデコーダオブジェクト作成)";
const char* const MSG_INIT = "ストリーム位置初期化エラー(BGM対応判定)";
const char* const MSG_HEADER = "ヘッダが読み込めない(BGM対応判定)";
const char* const MSG_WAVE = "WAVEチェック時の致命的エラー(BGM対応判定)";
const char* const MSG_OGG = "Oggチェック時の致命的エラー(BGM対応判定)";
const char* const MSG_RESTORE = "ストリーム位置復元エラー(BGM対応判定)";
const char* const MSG_CREATE_RESTORE = "ストリーム位置復元エラー(BGMデコーダオブジェクト作成)";
const char* const MSG_DESTROY = "ストリームの位置復元に失敗(BGMデコーダ削除)";

std::vector<const char*> repeated(const char* message, size_t n) {
    return std::vector<const char*>(n, message);
}

std::vector<const char*> joined(std::vector<std::vector<const char*>> parts) {
    std::vector<const char*> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Bgm, EveryFailedStreamCallSetsItsMessage) {
    // Each list has one message per stream call, in call order: 4 + 9 + 2 = 15 calls for WAVE, 4 +
    // 5 + 9 + 2 = 20 for Ogg. A call added, dropped or moved in creation has to be matched here.
    // The refused fixtures end with MSG_DESTROY because deleting the unfinished decoder seeks as
    // well. "short" has 5 bytes, fewer than the 12 of a header, so no header read appears.
    const std::vector<CreationFailureFixture> fixtures = {
        // WAVE probe: tell, size, two reads, (header read, seek) x 2 chunks, seek back.
        {"WAVE", make_bgm(make_wave()),
         joined({{MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_HEADER},
                 repeated(MSG_WAVE, 9),
                 {MSG_RESTORE, MSG_CREATE_RESTORE}}),
         true},
        // WAVE probe: tell, size, two reads, seek back. Ogg probe: tell, size, (two reads,
        // seek) x 2 pages, seek back.
        {"Ogg", make_bgm(make_ogg({"a", "bc"})),
         joined({{MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_HEADER},
                 repeated(MSG_WAVE, 5),
                 repeated(MSG_OGG, 9),
                 {MSG_RESTORE, MSG_CREATE_RESTORE}}),
         true},
        {"neither", make_bgm(std::string(20, 'n')),
         joined({{MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_HEADER},
                 repeated(MSG_WAVE, 5),
                 repeated(MSG_OGG, 3),
                 {MSG_RESTORE, MSG_CREATE_RESTORE, MSG_DESTROY}}),
         false},
        {"too short",
         "short",
         {MSG_SIZE, MSG_SIZE, MSG_INIT, MSG_RESTORE, MSG_CREATE_RESTORE, MSG_DESTROY},
         false},
    };
    check_creation_stream_failures(
        PREFIX, fixtures, [](Stream* s, ErrorRecord* err) { return create(s, err); },
        bgm_decoder_destroy);
}

TEST(Bgm, FailuresAfterRecognition) {
    StreamPtr inner(bytes_stream_create(make_bgm(make_wave())));
    RecordPtr err(error_record_create(0));
    // Creation over a WAVE payload makes 15 counted calls; the 16th is open_entry's or destroy's
    // seek.
    StreamPtr faulty(fault_stream_create(inner.get(), 16));
    BgmDecoder* d = create(faulty.get(), err.get());
    ASSERT_NE(d, nullptr);
    Stream* entry = nullptr;
    void* marker = nullptr;
    u32 low = 1, high = 1;
    // A null output pointer is refused without a message and before the stream is touched: the
    // 16th call is still left to fail in the next open.
    EXPECT_EQ(bgm_open_entry(d, 0, &entry, &marker, nullptr, &high, 0, err.get()), 0);
    EXPECT_FALSE(error_is_set(err.get()));
    EXPECT_EQ(bgm_open_entry(d, 0, &entry, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), "データ位置までシークできない(BGMデータ展開)");
    EXPECT_EQ(entry, nullptr);
    // Only the 16th call fails, so this seek works and rewinds inner for the second decoder.
    EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);

    StreamPtr faulty_destroy(fault_stream_create(inner.get(), 16));
    error_clear(err.get());
    const i64 live = heap_test_live_blocks();
    d = create(faulty_destroy.get(), err.get());
    ASSERT_NE(d, nullptr);
    // A failed seek is reported, yet the decoder is freed all the same, as the block count below
    // shows; it must not be destroyed again.
    EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), MSG_DESTROY);
    EXPECT_EQ(heap_test_live_blocks(), live);

    // Allocation failures: the record, then the name copy; the payload checks allocate nothing.
    StreamPtr s(bytes_stream_create(make_bgm(make_ogg({"x"}))));
    char expected[2][256];
    std::snprintf(expected[0], sizeof expected[0], "メモリの確保に失敗(用途: %s, size:%lu[Byte])",
                  "BGMデコーダオブジェクト領域(BGMデコーダオブジェクト作成)",
                  static_cast<unsigned long>(sizeof(BgmDecoder)));
    std::snprintf(expected[1], sizeof expected[1], "メモリの確保に失敗(用途: %s, size:%lu[Byte])",
                  "ファイル名領域(BGMデコーダオブジェクト作成)", 11ul);  // "bgm/op.bgm" + NUL
    // Failing the second allocation also checks that the record from the first is released.
    for (u32 n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        error_clear(err.get());
        heap_test_fail_nth(n);
        EXPECT_EQ(create(s.get(), err.get()), nullptr);
        heap_test_fail_nth(0);
        EXPECT_STREQ(error_message(err.get()), expected[n - 1]);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
    error_clear(err.get());
    const u64 before = heap_test_alloc_count();
    d = create(s.get(), err.get());
    ASSERT_NE(d, nullptr);
    // Exactly two allocations prove that the loop above covered all of them; a third would need
    // its own round.
    EXPECT_EQ(heap_test_alloc_count() - before, 2u);
    EXPECT_EQ(bgm_decoder_destroy(d, err.get()), 1);
}

}  // namespace
