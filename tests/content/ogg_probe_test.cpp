/*
 * Checks ogg_probe, which decides whether the bytes from the stream's current position up to a
 * limit are a run of Ogg pages. The first test proves the page writer used to build the input; the
 * others probe pages placed behind a short prefix, with damage, cuts and limits applied. A probe
 * reports its verdict and, separately, whether a stream call failed, and it must put the stream
 * back where it was. The last test makes the stream calls fail one after another.
 */
#include "content/ogg_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/audio_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/stream_position.h"

namespace {

// All bits set in both halves of the limit means no limit other than the end of the stream.
constexpr u64 TO_END = ~0ull;
// Bytes in front of the candidate, so that every case also runs away from position 0.
const std::string PREFIX = "junk!";

TEST(OggWriter, PageChecksumIsTheOggCrc) {
    // CRC-32 with polynomial 0x04C11DB7, initial 0, no reflection, no final xor.
    EXPECT_EQ(ogg_crc("123456789"), 0x89A1897Fu);
    const std::string page = make_ogg_page(OggPage{"hello"});
    // The checksum sits at offset 22 and is computed with its own four bytes set to zero, so they
    // are cleared before the comparison.
    std::string zeroed = page;
    put_u32le(zeroed, 22, 0);
    EXPECT_EQ(get_u32le(page, 22), ogg_crc(zeroed));
    EXPECT_EQ(ogg_page_length(page, 0), page.size());
    // A fixed header of 27 bytes, one segment table entry and the 5 bytes of "hello": 33 in all.
    EXPECT_EQ(page.size(), 27u + 1 + 5);
}

// Works on its own copy, so the caller's page stays intact. A position past the end throws instead
// of writing outside the string.
std::string with_byte(std::string bytes, size_t pos, char value) {
    bytes.at(pos) = value;
    return bytes;
}

TEST(OggProbe, RecognisesPageRunsThatFillTheRange) {
    const std::string one = make_ogg({"hello"});
    // A page has at most 255 segments of at most 255 bytes. 65024 bytes is the longest body whose
    // last segment is still shorter than 255; 65025 below is the absolute maximum.
    const std::string three = make_ogg({"a", std::string(300, 'b'), std::string(65024, 'c')});
    OggPage empty_table;
    empty_table.no_segments = true;
    const std::string bare_page = make_ogg_page(empty_table);  // 27 bytes, no body
    const std::string largest = make_ogg_page(OggPage{std::string(65025, 'm')});
    std::string bad_crc = one;
    bad_crc[22] ^= 0x55;

    struct Row {
        const char* what;
        std::string bytes;
        u64 limit;
        int expected;
    };
    // Once a page has been found, a remainder below 27 bytes is ignored, as no header fits in it;
    // from 27 bytes on it must be another page. In the damaged second page, the offset one.size()
    // is 33, while the first page of three takes 29 bytes, so the changed byte is the version
    // field at offset 4.
    const std::vector<Row> rows = {
        {"one page ending at the end", one, TO_END, 1},
        {"three pages", three, TO_END, 1},
        {"page with an empty segment table", bare_page, TO_END, 1},
        {"largest body", largest, TO_END, 1},
        {"26 stray bytes after the last page", three + std::string(26, 'z'), TO_END, 1},
        {"27 stray bytes after the last page", three + std::string(27, 'z'), TO_END, 0},
        {"27 bytes that are another page", one + bare_page, TO_END, 1},
        {"wrong checksum is not examined", bad_crc, TO_END, 1},
        {"nothing", "", TO_END, 0},
        {"shorter than a page header", one.substr(0, 26), TO_END, 0},
        {"26 stray bytes alone", std::string(26, 'z'), TO_END, 0},
        {"segment table past the range", one.substr(0, 27), TO_END, 0},
        {"body past the range", one.substr(0, one.size() - 1), TO_END, 0},
        {"last of three pages cut", three.substr(0, three.size() - 1), TO_END, 0},
        {"version 1", with_byte(one, 4, 1), TO_END, 0},
        {"capture pattern", with_byte(one, 3, 's'), TO_END, 0},
        {"second page damaged", with_byte(three, one.size() + 0, 'X'), TO_END, 0},
        {"limit ends at the last page", one + std::string(100, 'z'), one.size(), 1},
        {"limit cuts the body", one, one.size() - 1, 0},
        {"limit below one header", one, 26, 0},
        {"limit beyond the stream", one, 1ull << 40, 1},
        {"limit of all ones in the low half only", one, U32_ALL, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StreamPtr s(bytes_stream_create(PREFIX + r.bytes));
        ASSERT_TRUE(stream_seek64(s.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
        // Starts at a value the probe never returns, so the 0 expected below shows that it was
        // written.
        int io_error = -1;
        const u32 low = r.limit == TO_END ? U32_ALL : u64_low(r.limit);
        const u32 high = r.limit == TO_END ? U32_ALL : u64_high(r.limit);
        EXPECT_EQ(ogg_probe(s.get(), low, high, &io_error), r.expected);
        EXPECT_EQ(io_error, 0);
        EXPECT_EQ(position_of(s.get()), PREFIX.size());
    }
}

TEST(OggProbe, NullArgumentsAndPositionBeyondTheEnd) {
    int io_error = -1;
    EXPECT_EQ(ogg_probe(nullptr, U32_ALL, U32_ALL, &io_error), 0);
    EXPECT_EQ(io_error, 0);

    StreamPtr s(bytes_stream_create(make_ogg({"x"})));
    EXPECT_EQ(ogg_probe(s.get(), U32_ALL, U32_ALL, nullptr), 1);
    // A position past the end is an ordinary "no", not an I/O error, and the stream stays there.
    ASSERT_TRUE(stream_seek64(s.get(), 1000, STREAM_SEEK_BEGIN));
    EXPECT_EQ(ogg_probe(s.get(), U32_ALL, U32_ALL, &io_error), 0);
    EXPECT_EQ(io_error, 0);
    EXPECT_EQ(position_of(s.get()), 1000u);
}

TEST(OggProbe, EveryFailedStreamCallIsAnIoError) {
    // Two pages (one with an empty segment table) and stray bytes: every kind of call occurs.
    OggPage bare;
    bare.no_segments = true;
    const std::string bytes =
        PREFIX + make_ogg({"abc", std::string(600, 'd')}) + make_ogg_page(bare) + "tail";
    StreamPtr inner(bytes_stream_create(bytes));
    const u32 calls = count_stream_calls(inner.get(), PREFIX.size(), [](Stream* counting) {
        int io_error = -1;
        ASSERT_EQ(ogg_probe(counting, U32_ALL, U32_ALL, &io_error), 1);
    });
    // Guards the sweep: with too few calls it would not reach the second page.
    ASSERT_GT(calls, 8u);
    for_each_stream_failure(inner.get(), PREFIX.size(), calls, [&](Stream* faulty, u32 n) {
        int io_error = 0;
        // This includes the failure of the closing seek, when all pages have already been
        // recognised.
        EXPECT_EQ(ogg_probe(faulty, U32_ALL, U32_ALL, &io_error), 0);
        EXPECT_EQ(io_error, 1);
        // Only a failing final seek can leave the stream elsewhere.
        if (n < calls) {
            EXPECT_EQ(position_of(inner.get()), PREFIX.size());
        }
        // Without an io_error output the failure still gives 0.
        ASSERT_TRUE(stream_seek64(inner.get(), PREFIX.size(), STREAM_SEEK_BEGIN));
        StreamPtr again(fault_stream_create(inner.get(), n));
        EXPECT_EQ(ogg_probe(again.get(), U32_ALL, U32_ALL, nullptr), 0);
    });
}

}  // namespace
