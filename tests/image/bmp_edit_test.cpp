// The reader of BMPs that editors save: every form at every header length, and for the files
// it cannot read, the field and the value that stopped it; decoded sizes are bounded by the
// file before anything is allocated.
#include <gtest/gtest.h>

#include <string>

#include "image/bmp_edit.h"
#include "base/heap.h"
#include "support/bmp_writer.h"
#include "support/little_endian.h"

namespace {

// The picture a dib_to_32bpp image shows: opaque where its fourth bytes are all 0x00 or all
// 0xFF, as every reader of such an image takes it.
TestPicture shown(const BmpFileImage& image) {
    const std::string file(reinterpret_cast<const char*>(image.data), image.length);
    TestPicture picture;
    EXPECT_TRUE(bmp_decode(file, &picture));
    bool uniform = true;
    for (u32 px : picture.pixels) uniform = uniform && ((px >> 24) == 0 || (px >> 24) == 0xFF) && (px >> 24) == (picture.pixels[0] >> 24);
    if (uniform)
        for (u32& px : picture.pixels) px |= 0xFF000000u;
    return picture;
}

BmpEditProblem read(const std::string& file, TestPicture* picture = nullptr) {
    BmpFileImageHolder out;
    BmpEditProblem problem;
    const bool ok = bmp_edit_read(reinterpret_cast<const u8*>(file.data()), file.size(), &out.image, &problem);
    EXPECT_EQ(ok, problem.fault == BmpEditFault::none);
    if (ok && picture) *picture = shown(out.image);
    return problem;
}

TEST(BmpEditRead, EveryFormAtEveryHeaderLengthShowsItsPicture) {
    for (const u32 header_size : {40u, 52u, 56u, 108u, 124u}) {
        for (const BmpRoundTripCase& c : bmp_round_trip_cases()) {
            SCOPED_TRACE(c.name + " header " + std::to_string(header_size));
            const std::string file = bmp_file(c.picture, c.form, {.top_down = c.top_down, .gap = 6, .header_size = header_size});
            TestPicture picture;
            ASSERT_EQ(read(file, &picture).fault, BmpEditFault::none);
            EXPECT_EQ(picture_difference(bmp_expected(c.picture, c.form), picture), "");
        }
    }
}

// An alpha mask in the header decides: 16 bits with a 1-bit alpha, and a 32-bit picture
// whose mask says it has no alpha, whatever its fourth bytes hold.
TEST(BmpEditRead, TheHeadersAlphaMaskDecides) {
    TestPicture picture = test_picture(4, 2, 8);
    std::string file = bmp_file(picture, BmpForm::bitfields565, {.header_size = 56});
    // 1-5-5-5 with alpha in the top bit: every pixel of the first row transparent.
    put_u32le(file, 14 + 40, 0x7C00);
    put_u32le(file, 14 + 44, 0x03E0);
    put_u32le(file, 14 + 48, 0x001F);
    put_u32le(file, 14 + 52, 0x8000);
    const u32 rows_at = get_u32le(file, 10);
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 4; ++x) {
            const u32 px = picture.at(x, y);
            const u32 v = ((px >> 19) & 0x1F) << 10 | ((px >> 11) & 0x1F) << 5 | ((px >> 3) & 0x1F) | (y == 1 ? 0x8000 : 0);
            // Stored bottom-up: row y of the picture is stored row 1 - y.
            file[rows_at + (1 - y) * 8 + 2 * x] = static_cast<char>(v & 0xFF);
            file[rows_at + (1 - y) * 8 + 2 * x + 1] = static_cast<char>(v >> 8);
        }
    TestPicture decoded;
    ASSERT_EQ(read(file, &decoded).fault, BmpEditFault::none);
    EXPECT_EQ(decoded.at(0, 0) >> 24, 0u);
    EXPECT_EQ(decoded.at(0, 1) >> 24, 0xFFu);

    std::string opaque = bmp_file(with_varying_alpha(picture), BmpForm::bitfields32, {.header_size = 124});
    put_u32le(opaque, 14 + 52, 0);
    ASSERT_EQ(read(opaque, &decoded).fault, BmpEditFault::none);
    EXPECT_EQ(picture_difference(picture, decoded), "");
}

TEST(BmpEditRead, AFileThatCannotBeReadSaysWhichFieldHoldsWhichValue) {
    const TestPicture picture = test_picture(5, 3, 4);
    const std::string good = bmp_file(picture, BmpForm::rgb24, {.header_size = 124});
    struct Row {
        const char* what;
        size_t at;   // header offset from the file's start
        int width;   // 2 or 4 bytes
        u32 value;
        BmpEditFault fault;
        i64 shown;
    };
    const Row rows[] = {
        {"signature", 0, 2, 0x5A5A, BmpEditFault::signature, 0x5A5A},
        {"header size", 14, 4, 64, BmpEditFault::header_size, 64},
        {"width", 18, 4, 0, BmpEditFault::width, 0},
        {"height", 22, 4, 0, BmpEditFault::height, 0},
        {"planes", 26, 2, 2, BmpEditFault::planes, 2},
        {"bit count", 28, 2, 12, BmpEditFault::bit_count, 12},
        {"compression", 30, 4, 4, BmpEditFault::compression, 4},  // BI_JPEG
        {"rows beyond the file", 22, 4, 4000, BmpEditFault::pixel_data, 4000 * 16},
        {"too large", 18, 4, 0x7FFFFFFF, BmpEditFault::too_large, i64{0x7FFFFFFF} * 3 * 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string file = good;
        if (row.width == 2) {
            file[row.at] = static_cast<char>(row.value & 0xFF);
            file[row.at + 1] = static_cast<char>(row.value >> 8);
        } else {
            put_u32le(file, row.at, row.value);
        }
        const BmpEditProblem problem = read(file);
        EXPECT_EQ(problem.fault, row.fault);
        EXPECT_EQ(problem.value, row.shown);
    }
    EXPECT_EQ(read(good.substr(0, 100)).fault, BmpEditFault::truncated);
    std::string mask = bmp_file(picture, BmpForm::bitfields565, {.header_size = 108});
    put_u32le(mask, 14 + 44, 0x0505);
    EXPECT_EQ(read(mask).fault, BmpEditFault::mask);
    EXPECT_EQ(read(mask).value, 0x0505);
}

// A 64-byte run-length file claiming 30000 x 30000 pixels is refused before anything is
// allocated for them; one whose runs cover its picture is read.
TEST(BmpEditRead, RunLengthClaimsAreBoundedByTheirData) {
    const std::string bomb = bmp_run_length_bomb(30000, 30000);
    heap_test_reset_largest_request();
    const BmpEditProblem problem = read(bomb);
    EXPECT_EQ(problem.fault, BmpEditFault::run_length);
    EXPECT_EQ(problem.value, i64{30000} * 30000);
    EXPECT_LT(heap_test_largest_request(), u64{1} << 20);

    const TestPicture picture = test_picture(40, 30, 200);
    TestPicture decoded;
    ASSERT_EQ(read(bmp_file(picture, BmpForm::rle8, {.header_size = 108}), &decoded).fault, BmpEditFault::none);
    EXPECT_EQ(picture_difference(picture, decoded), "");
}

}  // namespace
