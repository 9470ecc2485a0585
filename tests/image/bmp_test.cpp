/*
 * Checks that BMPs lying somewhere in a stream or in memory are measured, loaded, tested for alpha
 * and written back as plain bottom-up files. Inputs come from bmp_file, are sometimes patched byte
 * by byte, and mostly sit behind a few prefix bytes, so code that assumed the BMP starts at stream
 * position 0 would fail. Results are decoded again with bmp_decode and compared with the source
 * picture, so header fields and pixels are checked separately. Error and size outputs often start
 * at 7, a value no case expects, which shows whether the callee really set them. Failure cases
 * break stream calls, output capacity or allocations at chosen points and expect a clean refusal.
 */
#include "image/bmp.h"

#include <gtest/gtest.h>

#include <string>

#include "image/pixel_convert.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/image_probe.h"
#include "support/owners.h"
#include "support/sink_stream.h"
#include "support/stream_position.h"

namespace {

constexpr u64 NO_LIMIT = ~u64{0};
const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

ProbeOutcome probe(Stream* s, u64 limit = NO_LIMIT) {
    return run_image_probe(bmp_probe, s, limit);
}

// Bytes in front of the candidate, unless a test gives its own.
const std::string PREFIX = "xyz";

// "BM" and a 1x1 24-bit header (h = 40, p = 4), padded to `length` bytes.
std::string tiny_bmp(size_t length) {
    // The file is 14 + 40 header bytes plus one row: 3 bytes of pixel padded to 4, so 58 in all. A
    // length below 58 cuts the file and a greater one appends 0x77 bytes that are not part of the
    // BMP.
    std::string f = bmp_file(test_picture(1, 1, 1), BmpForm::rgb24);
    f.resize(length, '\x77');
    return f;
}

// Takes the file by value, so the caller's string keeps its own offset and one file can serve
// several cases.
std::string with_off_bits(std::string file, u32 off_bits) {
    store_u32le(reinterpret_cast<u8*>(file.data()) + BF_OFF_BITS, off_bits);
    return file;
}

TEST(BmpProbe, MeasuresWithinTheLimit) {
    const std::string gap_file = bmp_file(test_picture(5, 3, 8), BmpForm::rgb24, {.gap = 10});
    // Five 24-bit pixels take 15 bytes, padded to a stride of 16, so the three rows take 48.
    const u64 gap_rows = dib_row_stride(24, 5) * 3;
    // The gap file has 54 + 10 + 48 = 112 bytes, and the memory check reports 102 because it
    // leaves the gap out. Cut to 111 bytes, or limited to 111, the rows no longer fit at offset 64
    // but still fit at 54, so both sizes become 102. In the same way an offset of 56 would need 60
    // of the 58 bytes, so the rows are taken from 54. The invalid header declares a size of 0x29,
    // or 41.
    const struct {
        const char* name;
        std::string data;
        u64 limit;
        bool ok;
        u64 size;
        u64 memory_size;  // bmp_check_memory: a BmpFileImage has no gap
    } cases[] = {
        {"54 bytes: rows missing", tiny_bmp(54), NO_LIMIT, false, 0, 0},
        {"58 bytes", tiny_bmp(58), NO_LIMIT, true, 58, 58},
        {"100 bytes hold a 58-byte BMP", tiny_bmp(100), NO_LIMIT, true, 58, 58},
        {"limit 57", tiny_bmp(58), 57, false, 0, 0},
        {"limit 58", tiny_bmp(100), 58, true, 58, 58},
        {"fewer than 54 bytes", tiny_bmp(53), NO_LIMIT, false, 0, 0},
        {"not BM", "BN" + tiny_bmp(58).substr(2), NO_LIMIT, false, 0, 0},
        {"invalid header", tiny_bmp(58).substr(0, 14) + "\x29" + tiny_bmp(58).substr(15), NO_LIMIT, false, 0, 0},
        {"bfSize ignored", [] {
             std::string f = tiny_bmp(58);
             store_u32le(reinterpret_cast<u8*>(f.data()) + BF_SIZE, 9999);
             return f;
         }(), NO_LIMIT, true, 58, 58},
        // Rows after a gap, as bfOffBits says: measured from bfOffBits.
        {"gap before the rows", gap_file, NO_LIMIT, true, 54 + 10 + gap_rows, 54 + gap_rows},
        // bfOffBits that cannot be right: the rows follow the header block.
        {"bfOffBits inside the header", with_off_bits(tiny_bmp(58), 20), NO_LIMIT, true, 58, 58},
        {"bfOffBits beyond the data", with_off_bits(tiny_bmp(58), 56), NO_LIMIT, true, 58, 58},
        {"gap but rows cut short", gap_file.substr(0, gap_file.size() - 1), NO_LIMIT, true, 54 + gap_rows, 54 + gap_rows},
        {"gap beyond the limit", gap_file, gap_file.size() - 1, true, 54 + gap_rows, 54 + gap_rows},
    };
    for (const auto& c : cases) {
        StreamPtr s = bytes_stream_at(c.data, PREFIX);
        const ProbeOutcome r = probe(s.get(), c.limit);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.size, c.size) << c.name;
        EXPECT_EQ(r.io_error, 0) << c.name;
        // 3 is the length of PREFIX: the probe must put the position back whether or not it found
        // a BMP.
        EXPECT_EQ(position_of(s.get()), 3u) << c.name;

        u64 size = 7;
        int error = 7;
        // The memory check has no limit parameter, so the smaller of limit and data size is passed
        // as the length, giving it the same bytes the probe may read.
        const bool in_memory = bmp_check_memory(bytes(c.data), c.limit < c.data.size() ? c.limit : c.data.size(), &size, &error);
        EXPECT_EQ(in_memory, c.ok) << c.name;
        EXPECT_EQ(size, c.memory_size) << c.name;
        EXPECT_EQ(error, 0) << c.name;
    }
    EXPECT_FALSE(bmp_check_memory(nullptr, 100, nullptr, nullptr));
}

// Starting 42 bytes past the end of a 58-byte stream counts as "no BMP", not as a read error. The
// last call also shows that the probe accepts null for all its outputs.
TEST(BmpProbe, PositionBeyondTheEndIsNoBmp) {
    StreamPtr s(bytes_stream_create(tiny_bmp(58)));
    ASSERT_TRUE(stream_seek64(s.get(), 100, STREAM_SEEK_BEGIN));
    const ProbeOutcome r = probe(s.get());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.io_error, 0);
    EXPECT_TRUE(bmp_probe(s.get(), U32_ALL, U32_ALL, nullptr, nullptr, nullptr) == false);
}

// Every failing stream call of the probe and of the three loaders is reported as io_error;
// without one, the position is back where it was.
TEST(BmpProbe, StreamFailuresAreIoErrors) {
    const std::string file = bmp_file(with_varying_alpha(test_picture(5, 3, 8)), BmpForm::rgb32, {.gap = 6});
    StreamPtr inner = bytes_stream_at(file, PREFIX);
    // Runs one operation from position 3 through a wrapper that fails call number fail_at, where 0
    // fails none. It returns the reported error and the number of calls made, so a first run with
    // 0 tells how many failure points there are. The inner stream is shared between runs and must
    // be moved back each time, since a failed run may leave it anywhere.
    const auto run = [&](u32 fail_at, auto&& operation) -> std::pair<int, u32> {
        EXPECT_TRUE(stream_seek64(inner.get(), 3, STREAM_SEEK_BEGIN));
        StreamPtr s(fault_stream_create(inner.get(), fail_at));
        const int io_error = operation(s.get());
        // The position is promised only on success; after a failed call a seek back may itself be
        // what failed.
        if (io_error == 0) {
            EXPECT_EQ(fault_stream_inner_position(s.get()), 3u) << "call " << fail_at;
        }
        return std::pair<int, u32>(io_error, fault_stream_calls(s.get()));
    };
    const auto probe_op = [](Stream* s) { return probe(s).io_error; };
    const auto alpha_op = [](Stream* s) {
        int error = 7;
        bmp_stream_has_alpha(s, U32_ALL, U32_ALL, &error);
        return error;
    };
    // Unlike the other two operations, this one seeks back itself, so that the position check in
    // run holds after a load. The image is freed on failure too, and its data pointer must be set
    // exactly when the load succeeds.
    const auto load_op = [](Stream* s) {
        BmpFileImage image{};
        int error = 7;
        const bool ok = bmp_load(s, U32_ALL, U32_ALL, &image, &error);
        EXPECT_EQ(ok, image.data != nullptr);
        bmp_file_image_free(&image);
        stream_seek64(s, 3, STREAM_SEEK_BEGIN);
        return error;
    };
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto op : {+probe_op, +alpha_op}) {
        const u32 calls = run(0, op).second;
        // Guards the loop below: with a count of 0 it would run no failure at all and still pass.
        ASSERT_GE(calls, 4u);
        for (u32 n = 1; n <= calls; ++n) EXPECT_EQ(run(n, op).first, 1) << "call " << n << " of " << calls;
    }
    const u32 load_calls = run(0, load_op).second;
    // The last counted call is the test's own seek back.
    for (u32 n = 1; n < load_calls; ++n) EXPECT_EQ(run(n, load_op).first, 1) << "call " << n;
}

// A loaded image is always compact: header block, then rows, with its offset field rewritten to
// 54. The first input has its rows at 64, the second claims offset 20, inside the header, and both
// must give the same 54 + 48 = 102 bytes. The bytes after the BMP must not end up in the image.
TEST(BmpLoad, TakesTheRowsFromBfOffBitsAfterAGap) {
    const TestPicture picture = test_picture(5, 3, 8);
    const std::string gap_file = bmp_file(picture, BmpForm::rgb24, {.gap = 10});
    const std::string cases[] = {gap_file, with_off_bits(bmp_file(picture, BmpForm::rgb24), 20)};
    for (const std::string& file : cases) {
        StreamPtr s = bytes_stream_at(file, "ab", "trailing");
        BmpFileImage image{};
        int error = 7;
        ASSERT_TRUE(bmp_load(s.get(), U32_ALL, U32_ALL, &image, &error));
        EXPECT_EQ(error, 0);
        const std::string loaded(reinterpret_cast<const char*>(image.data), image.length);
        EXPECT_EQ(image.length, 54u + dib_row_stride(24, 5) * 3);
        u64 size = 0;
        EXPECT_TRUE(bmp_check_memory(image.data, image.length, &size, nullptr));
        EXPECT_EQ(size, image.length);
        TestPicture decoded;
        BmpFileInfo info;
        ASSERT_TRUE(bmp_decode(loaded, &decoded, &info));
        EXPECT_EQ(info.off_bits, 54u);
        EXPECT_EQ(picture_difference(picture, decoded), "");
        bmp_file_image_free(&image);
    }

    // Too little data for the gap: the rows are read right after the header block, which
    // here means the gap's filler bytes.
    const std::string cut = gap_file.substr(0, gap_file.size() - 1);
    StreamPtr s = bytes_stream_at(cut, PREFIX);
    BmpFileImage image{};
    ASSERT_TRUE(bmp_load(s.get(), U32_ALL, U32_ALL, &image, nullptr));
    EXPECT_EQ(image.data[54], 0x5A);
    bmp_file_image_free(&image);
}

TEST(BmpStreamHasAlpha, ThirtyTwoBitsWithRealAlphaOnly) {
    const TestPicture picture = test_picture(5, 3, 8);
    TestPicture one_half = with_alpha(picture, 0xFF);
    // Changes the alpha of a single corner pixel and keeps its colour, so a check that samples
    // only some pixels would miss it.
    one_half.at(4, 2) = (one_half.at(4, 2) & 0xFFFFFF) | 0x80000000u;
    const struct {
        const char* name;
        std::string file;
        bool has_alpha;
    } cases[] = {
        {"32 bits, varying alpha", bmp_file(with_varying_alpha(picture), BmpForm::rgb32), true},
        {"32 bits, one 0x80 among 0xFF", bmp_file(one_half, BmpForm::rgb32), true},
        {"32 bits, all 0xFF", bmp_file(with_alpha(picture, 0xFF), BmpForm::rgb32), false},
        {"32 bits, all 0x00", bmp_file(with_alpha(picture, 0), BmpForm::bitfields32), false},
        {"24 bits", bmp_file(picture, BmpForm::rgb24), false},
        {"no BMP", std::string(80, 'x'), false},
    };
    for (const auto& c : cases) {
        StreamPtr s = bytes_stream_at(c.file, PREFIX);
        int error = 7;
        EXPECT_EQ(bmp_stream_has_alpha(s.get(), U32_ALL, U32_ALL, &error), c.has_alpha) << c.name;
        EXPECT_EQ(error, 0) << c.name;
        EXPECT_EQ(position_of(s.get()), 3u) << c.name;
    }
}

struct Written {
    bool ok;
    std::string bytes;
};

// Returns the bytes along with the result, so callers can inspect what reached the output.
Written write_bmp(const std::string& file) {
    StreamPtr out(bytes_stream_create(""));
    const bool ok = dib_write_bmp(out.get(), bmp_file_dib(bytes(file)));
    return {ok, bytes_stream_data(out.get())};
}

// A 32-bit source without real alpha is expected to shrink to 24 bits; every other form keeps its
// depth.
u16 written_bit_count(BmpForm form, bool real_alpha) {
    const u32 bits = bmp_form_bit_count(form);
    return static_cast<u16>(bits == 32 && !real_alpha ? 24 : bits);
}

// Every form, both row orders, opaque and with alpha: the written file is a bottom-up BMP
// that shows the same picture.
TEST(DibWriteBmp, EveryFormRoundTrips) {
    for (const BmpRoundTripCase& c : bmp_round_trip_cases()) {
        SCOPED_TRACE(c.name);
        const std::string file = bmp_file(c.picture, c.form, {.top_down = c.top_down, .clr_important = 3});
        const Written w = write_bmp(file);
        ASSERT_TRUE(w.ok);
        BmpFileInfo info;
        TestPicture decoded;
        ASSERT_TRUE(bmp_decode(w.bytes, &decoded, &info));
        EXPECT_EQ(picture_difference(bmp_expected(c.picture, c.form), decoded), "");
        const u16 bits = written_bit_count(c.form, c.real_alpha);
        EXPECT_EQ(info.bit_count, bits);
        // Positive also for top-down sources, which means the writer had to turn the rows over.
        EXPECT_EQ(info.height, 6);
        EXPECT_EQ(info.planes, 1);
        EXPECT_EQ(info.x_pels, 0);
        EXPECT_EQ(info.y_pels, 0);
        // With 13 pixels to a row, 24 bits give 39 bytes padded to 40, so 240 for six rows; 8 bits
        // give 16 and 96.
        EXPECT_EQ(info.size_image, dib_row_stride(bits, 13) * 6);
        EXPECT_EQ(info.file_size, w.bytes.size());
        EXPECT_EQ(info.off_bits, w.bytes.size() - info.size_image);
        // Compression 3 means the header carries colour masks. They are needed for 5-6-5 pixels
        // and for 32-bit pictures with real alpha, except those from plain rgb32, which stay
        // uncompressed.
        const bool masks_kept =
            c.form == BmpForm::bitfields565 || (c.real_alpha && bits == 32 && c.form != BmpForm::rgb32);
        EXPECT_EQ(info.compression, masks_kept ? 3u : 0u);
        // biClrImportant 3 stays only where the palette holds 3 colours.
        EXPECT_EQ(info.clr_important, bits == 4 || bits == 8 ? 3u : 0u);
    }
}

// The picture has 13 x 6 = 78 pixels and so at most 78 colours, which makes an important-colour
// count of 250 impossible; it is written as 0. The palette must keep its exact length instead of
// growing to 256 entries.
TEST(DibWriteBmp, RleBecomesPlainWithTheSamePalette) {
    const TestPicture picture = test_picture(13, 6, 200);
    const std::string file = bmp_file(picture, BmpForm::rle8, {.exact_palette = true, .clr_important = 250});
    const Written w = write_bmp(file);
    ASSERT_TRUE(w.ok);
    BmpFileInfo in_info, out_info;
    TestPicture decoded;
    ASSERT_TRUE(bmp_decode(w.bytes, &decoded, &out_info));
    EXPECT_EQ(out_info.compression, 0u);
    EXPECT_EQ(out_info.bit_count, 8);
    EXPECT_EQ(out_info.clr_used, picture_colours(picture).size());
    EXPECT_EQ(out_info.palette.size(), picture_colours(picture).size());
    EXPECT_EQ(out_info.clr_important, 0u);  // 250 exceeded the palette
    EXPECT_EQ(picture_difference(picture, decoded), "");
}

TEST(DibWriteBmp, SkippedTableOfATrueColourImageIsKept) {
    const TestPicture picture = test_picture(3, 2, 6);
    const Written w = write_bmp(bmp_file(picture, BmpForm::rgb24, {.extra_table_entries = 2}));
    ASSERT_TRUE(w.ok);
    BmpFileInfo info;
    TestPicture decoded;
    ASSERT_TRUE(bmp_decode(w.bytes, &decoded, &info));
    // The 40-byte header and two 4-byte table entries make 48, so the rows start at 62 instead of
    // 54.
    EXPECT_EQ(info.off_bits, 14u + 48);
    EXPECT_EQ(picture_difference(picture, decoded), "");
}

TEST(DibWriteBmp, FailingOutputOrMemoryGivesFalse) {
    const std::string file = bmp_file(test_picture(13, 6, 16), BmpForm::rgb32, {.top_down = true});
    const Written full = write_bmp(file);
    ASSERT_TRUE(full.ok);
    // The capacities stop the output at different stages: at once, inside the 14-byte file header,
    // one byte before the headers end, right after them, among the rows at 171, and one byte
    // before the end. A short write at any of these must not be reported as success.
    for (u64 capacity : {u64{0}, u64{13}, u64{53}, u64{54}, u64{54 + 39 * 3}, full.bytes.size() - 1}) {
        StreamPtr out(sink_stream_create(capacity));
        EXPECT_FALSE(dib_write_bmp(out.get(), bmp_file_dib(bytes(file)))) << capacity;
    }
    StreamPtr exact(sink_stream_create(full.bytes.size()));
    EXPECT_TRUE(dib_write_bmp(exact.get(), bmp_file_dib(bytes(file))));

    // Taken before the forced allocation failures and compared after them, so a block leaked on a
    // failing path shows up.
    const i64 live = heap_test_live_blocks();
    for (BmpForm form : {BmpForm::rgb32, BmpForm::rle4}) {
        const std::string source = bmp_file(test_picture(13, 6, 16), form);
        // The write must fail exactly when an allocation was made to fail. The expected count is 1
        // for a plain and for a run-length source, so a change in how often the writer allocates
        // has to be matched here.
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            StreamPtr out(bytes_stream_create(""));
            const bool ok = dib_write_bmp(out.get(), bmp_file_dib(bytes(source)));
            EXPECT_EQ(ok, !failure.hit());
        });
        EXPECT_EQ(failures, 1u);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
    EXPECT_FALSE(dib_write_bmp(nullptr, bmp_file_dib(bytes(file))));
    EXPECT_FALSE(dib_write_bmp(exact.get(), DibImage{nullptr, nullptr}));
}

TEST(BmpStreamWriteBmp, ReadsWithinTheLimitAndRestoresThePosition) {
    const TestPicture picture = test_picture(5, 4, 8);
    const std::string file = bmp_file(picture, BmpForm::bits4, {.top_down = true});
    StreamPtr in = bytes_stream_at(file, "prefix", "more");
    StreamPtr out(bytes_stream_create(""));
    // The limit is passed as low and high 32-bit halves, and it ends exactly at the BMP, before
    // the "more" bytes.
    EXPECT_TRUE(bmp_stream_write_bmp(out.get(), in.get(), static_cast<u32>(file.size()), 0));
    EXPECT_EQ(position_of(in.get()), 6u);
    TestPicture decoded;
    ASSERT_TRUE(bmp_decode(bytes_stream_data(out.get()), &decoded));
    EXPECT_EQ(picture_difference(picture, decoded), "");

    StreamPtr out2(bytes_stream_create(""));
    // One byte less and the last row is incomplete. The refusal must come before anything is
    // written, so the output stays empty, and the input is back at 6, the length of "prefix".
    EXPECT_FALSE(bmp_stream_write_bmp(out2.get(), in.get(), static_cast<u32>(file.size() - 1), 0));
    EXPECT_EQ(position_of(in.get()), 6u);
    EXPECT_TRUE(bytes_stream_data(out2.get()).empty());
}

}  // namespace
