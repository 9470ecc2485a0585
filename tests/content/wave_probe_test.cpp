/*
 * Checks wave_probe, which accepts a RIFF frame of form WAVE at the stream's current position and
 * returns the frame's length. The cases build frames from a few shared chunks, then change sizes,
 * order or limit and compare verdict, length and the restored position. The length comes from the
 * RIFF size field, not from the number of bytes in the stream. Further tests use sizes close to 32
 * bits on a sparse stream, null arguments and a failure of each stream call.
 */
#include "content/wave_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/audio_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/sparse_stream.h"
#include "support/stream_position.h"

namespace {

constexpr u64 TO_END = ~0ull;
const std::string PREFIX = "junk!";

// With its 8-byte header and padding, FMT takes 24 bytes in a file, DATA 72, ODD_DATA 12 and LIST
// 14. The expected lengths below are sums of these numbers.
const WaveChunk FMT{"fmt ", wave_fmt_data()};
const WaveChunk DATA{"data", std::string(64, '\x80')};
const WaveChunk ODD_DATA{"data", "abc"};
const WaveChunk LIST{"LIST", "INFOx"};  // odd: a pad byte follows

TEST(WaveProbe, ChecksTheRiffFrameAndTheChunkOrder) {
    const std::string plain = make_wave();
    // Odd RIFF size: the length is the size rounded up to even, plus 8.
    const std::string odd_riff = make_riff({FMT, ODD_DATA}, "WAVE", 4 + 24 + 8 + 3);
    // The RIFF frame claims 4 bytes more than its chunks: too few for another chunk header.
    const std::string short_tail = make_riff({FMT, DATA}, "WAVE", 4 + 24 + 8 + 64 + 4) + "tail";
    // A chunk whose size runs past the frame ends the walk uncounted.
    std::string runaway = make_riff({FMT, DATA, {"junk", ""}});
    // The last chunk is empty, so its size field is the last four bytes of the file.
    put_u32le(runaway, runaway.size() - 4, 1000);
    std::string fmt_runaway = make_riff({FMT, DATA});
    // Offset 16 is the size of fmt: 12 bytes of RIFF header, then the 4-byte chunk name. A chunk
    // that runs past the frame is not counted, so here no fmt is found, whereas the runaway file
    // already has both chunks it needs.
    put_u32le(fmt_runaway, 16, 100000);

    struct Row {
        const char* what;
        std::string bytes;
        u64 limit;
        int expected;
        u32 length;
    };
    // fmt must be the first chunk, and fmt and data must each occur once, with data later; other
    // chunks may stand between or after them. Bytes behind the frame do not add to the length, but
    // a frame that the stream or the limit cuts short is rejected.
    const std::vector<Row> rows = {
        {"fmt then data", plain, TO_END, 1, static_cast<u32>(plain.size())},
        {"LIST between fmt and data", make_wave(std::string(10, 'x'), true), TO_END, 1,
         static_cast<u32>(make_wave(std::string(10, 'x'), true).size())},
        {"odd chunk padded before the next one", make_riff({FMT, LIST, DATA}), TO_END, 1,
         4 + 8 + 24 + 14 + 72},
        {"odd data chunk last", make_riff({FMT, ODD_DATA}), TO_END, 1, 8 + 4 + 24 + 12},
        {"odd RIFF size", odd_riff, TO_END, 1, 48},
        {"chunks after data", make_riff({FMT, DATA, LIST, {"cue ", "1234"}}), TO_END, 1,
         8 + 4 + 24 + 72 + 14 + 12},
        {"extra bytes after the frame", plain + std::string(100, 'e'), TO_END, 1,
         static_cast<u32>(plain.size())},
        {"spare bytes too few for a chunk header", short_tail, TO_END, 1,
         static_cast<u32>(short_tail.size())},
        {"chunk running past the frame", runaway, TO_END, 1, static_cast<u32>(runaway.size())},
        {"limit ends at the frame", plain + "zz", plain.size(), 1, static_cast<u32>(plain.size())},
        {"limit beyond the stream", plain, 1ull << 40, 1, static_cast<u32>(plain.size())},
        {"truncated", plain.substr(0, plain.size() - 1), TO_END, 0, 0},
        {"limit cuts the frame", plain, plain.size() - 1, 0, 0},
        {"fmt running past the frame", fmt_runaway, TO_END, 0, 0},
        {"LIST before fmt", make_riff({LIST, FMT, DATA}), TO_END, 0, 0},
        {"data before fmt", make_riff({DATA, FMT}), TO_END, 0, 0},
        {"two fmt chunks", make_riff({FMT, FMT, DATA}), TO_END, 0, 0},
        {"two data chunks", make_riff({FMT, DATA, DATA}), TO_END, 0, 0},
        {"no data chunk", make_riff({FMT, LIST}), TO_END, 0, 0},
        {"no fmt chunk", make_riff({DATA}), TO_END, 0, 0},
        {"no chunks", make_riff({}), TO_END, 0, 0},
        {"AVI form", make_riff({FMT, DATA}, "AVI "), TO_END, 0, 0},
        {"not RIFF", "RIFX" + plain.substr(4), TO_END, 0, 0},
        {"RIFF size below 4", make_riff({}, "WAVE", 3) + std::string(20, '\0'), TO_END, 0, 0},
        {"11 bytes", plain.substr(0, 11), TO_END, 0, 0},
        {"nothing", "", TO_END, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StreamPtr s(bytes_stream_create(PREFIX + r.bytes));
        ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
        // Starting at 7 shows that both halves are written in every case, with 0 for a rejected
        // frame.
        u32 low = 7, high = 7;
        int io_error = -1;
        const u32 lim_low = r.limit == TO_END ? U32_ALL : u64_low(r.limit);
        const u32 lim_high = r.limit == TO_END ? U32_ALL : u64_high(r.limit);
        EXPECT_EQ(wave_probe(s.get(), lim_low, lim_high, &low, &high, &io_error), r.expected);
        EXPECT_EQ(low, r.length);
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(io_error, 0);
        EXPECT_EQ(position_of(s.get()), PREFIX.size());
    }
}

TEST(WaveProbe, SizesNearTheTopOf32BitsDoNotWrap) {
    // Streams of 8 GiB, so that only the 32-bit overflow rules can reject these frames.
    const u64 huge = 8ull << 30;
    struct Row {
        const char* what;
        u32 riff_size;
        u32 chunk_size;
        int expected;
        u32 length;
    };
    // 0xFFFFFFF7 is odd, so it rounds up to 0xFFFFFFF8, and adding 8 gives 2^32, which no longer
    // fits. 0xFFFFFFF6 gives 0xFFFFFFFE, the largest possible length. In the last row the data
    // size is 0xFFFFFFD2, what is left after the form type, the fmt chunk and the data header. In
    // the row before it, padding the data size would give 2^32, which must not wrap to 0.
    const Row rows[] = {
        {"RIFF size with all bits set", U32_ALL, 16, 0, 0},
        {"padded RIFF size plus 8 overflows", 0xFFFFFFF7u, 16, 0, 0},
        {"largest RIFF size; data chunk size overflows when padded", 0xFFFFFFF6u, U32_ALL, 0, 0},
        {"largest RIFF size; data chunk fills it", 0xFFFFFFF6u, 0xFFFFFFF6u - 4 - 24 - 8, 1,
         0xFFFFFFFEu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string head = make_riff({FMT, {"data", ""}}, "WAVE", r.riff_size);
        // The data chunk is empty in the head, so its size field comes last. The real contents
        // would lie in the sparse part of the stream.
        put_u32le(head, head.size() - 4, r.chunk_size);
        StreamPtr s(sparse_stream_create(head, huge));
        u32 low = 0, high = 0;
        int io_error = -1;
        EXPECT_EQ(wave_probe(s.get(), U32_ALL, U32_ALL, &low, &high, &io_error), r.expected);
        EXPECT_EQ(low, r.length);
        EXPECT_EQ(io_error, 0);
        EXPECT_EQ(position_of(s.get()), 0u);
    }
}

TEST(WaveProbe, NullArgumentsAndPositionBeyondTheEnd) {
    int io_error = -1;
    u32 low = 9;
    EXPECT_EQ(wave_probe(nullptr, U32_ALL, U32_ALL, &low, nullptr, &io_error), 0);
    EXPECT_EQ(io_error, 0);
    // Even without a stream the length is cleared, and the null high half is tolerated.
    EXPECT_EQ(low, 0u);

    StreamPtr s(bytes_stream_create(make_wave()));
    EXPECT_EQ(wave_probe(s.get(), U32_ALL, U32_ALL, nullptr, nullptr, nullptr), 1);
    // Beyond the end there is nothing to probe: the answer is 0 without an I/O error, and the
    // position is kept.
    ASSERT_TRUE(stream_seek64(s.get(), 5000, STREAM_SEEK_BEGIN));
    EXPECT_EQ(wave_probe(s.get(), U32_ALL, U32_ALL, &low, nullptr, &io_error), 0);
    EXPECT_EQ(io_error, 0);
    EXPECT_EQ(position_of(s.get()), 5000u);
}

TEST(WaveProbe, EveryFailedStreamCallIsAnIoError) {
    // The padded LIST chunk and a chunk after data make the walk pass over padding and go on
    // beyond the point where fmt and data are both known.
    const std::string bytes = PREFIX + make_riff({FMT, LIST, DATA, {"cue ", "12"}}) + "tail";
    StreamPtr inner(bytes_stream_create(bytes));
    const u32 calls = count_stream_calls(inner.get(), PREFIX.size(), [](Stream* counting) {
        ASSERT_EQ(wave_probe(counting, U32_ALL, U32_ALL, nullptr, nullptr, nullptr), 1);
    });
    // Makes sure the sweep has a real walk to break, not just the first few calls.
    ASSERT_GT(calls, 10u);
    for_each_stream_failure(inner.get(), PREFIX.size(), calls, [&](Stream* faulty, u32 n) {
        u32 low = 7, high = 7;
        int io_error = 0;
        // The verdict is 0 for the last call as well: if the seek back fails, a frame that was
        // fully recognised is still refused and its length cleared.
        EXPECT_EQ(wave_probe(faulty, U32_ALL, U32_ALL, &low, &high, &io_error), 0);
        EXPECT_EQ(io_error, 1);
        EXPECT_EQ(low, 0u);
        EXPECT_EQ(high, 0u);
        // When the failing call is the last one, the seek back itself, the position is not
        // checked.
        if (n < calls) {
            EXPECT_EQ(position_of(inner.get()), PREFIX.size());
        }
    });
}

}  // namespace
