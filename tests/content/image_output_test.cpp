/*
 * Feeds bitmaps of several forms to image_output and checks whether a BMP or a PNG comes out, what
 * it looks like and what is reported on failure. A test picture is packed into a bitmap and
 * streamed in, and the written file is decoded again and compared with what that form can be
 * expected to hold. The recorder supplies the format choice and counts the questions put to it, so
 * the choice must be set before the call. The last test fails one allocation after another and
 * compares the number of live heap blocks around each run.
 */
#include "content/image_output.h"

#include "content/output_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "image/dib.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/output_context.h"
#include "support/owners.h"
#include "support/png_reader.h"
#include "support/test_picture.h"

namespace {

// Decodes a written BMP or PNG the way a viewer would.
bool decode_output(const std::string& path, const std::string& bytes, TestPicture* picture) {
    // The length test comes first because size() - 4 would wrap around for a shorter path.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
        PngDecoded png = png_decode(bytes);
        *picture = png.picture;
        // The picture is assigned even when decoding failed, so callers must check the result
        // before using it.
        return png.ok;
    }
    return bmp_decode(bytes, picture);
}

TEST(ImageOutput, FormatChoiceDecidesBmpOrPng) {
    const TestPicture opaque = test_picture(7, 5, 16);
    const TestPicture varying = with_varying_alpha(test_picture(7, 5, 16));
    struct Row {
        int choice;
        TestPicture picture;
        BmpForm form;
        const char* expected;
    };
    // With PNG_FOR_ALPHA, having 32 bits is not enough: alpha that is 0xFF or 0x00 throughout
    // counts as no alpha and gives a BMP, and only varying alpha gives a PNG. The other two
    // choices fix the format whatever the picture holds.
    const std::vector<Row> rows = {
        {IMAGE_FORMAT_ALL_BMP, opaque, BmpForm::rgb24, "out\\ev\\cg01.bmp"},
        {IMAGE_FORMAT_ALL_BMP, varying, BmpForm::rgb32, "out\\ev\\cg01.bmp"},
        {IMAGE_FORMAT_ALL_PNG, opaque, BmpForm::bits4, "out\\ev\\cg01.png"},
        {IMAGE_FORMAT_ALL_PNG, opaque, BmpForm::rle8, "out\\ev\\cg01.png"},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, opaque, BmpForm::rgb24, "out\\ev\\cg01.bmp"},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, with_alpha(opaque, 0xFF), BmpForm::rgb32, "out\\ev\\cg01.bmp"},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, with_alpha(opaque, 0x00), BmpForm::rgb32, "out\\ev\\cg01.bmp"},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, varying, BmpForm::rgb32, "out\\ev\\cg01.png"},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, varying, BmpForm::bitfields32, "out\\ev\\cg01.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "choice " << row.choice << " form "
                                        << bmp_form_name(row.form));
        const std::string bmp = bmp_file(row.picture, row.form);
        ASSERT_FALSE(bmp.empty());
        OutputContext out;
        ASSERT_TRUE(out.ready());
        out.recorder.image_format = row.choice;
        StreamPtr input(bytes_stream_create(bmp));
        ASSERT_EQ(image_output(&out.paths, "ev\\cg01.dat", input.get(),
                               static_cast<u32>(bmp.size()), 0, nullptr, out.sink, out.err),
                  1)
            << out.message();
        const auto tree = out.tree();
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree.begin()->first, row.expected);
        TestPicture decoded;
        ASSERT_TRUE(decode_output(tree.begin()->first, tree.begin()->second, &decoded));
        // The expectation depends on the form as well as the picture, since a 24-bit bitmap, for
        // example, has no room for alpha.
        EXPECT_EQ(picture_difference(bmp_expected(row.picture, row.form), decoded), "");

        const bool png = tree.begin()->first.ends_with(".png");
        EXPECT_EQ(out.recorder.format_questions, 1u);
        // The level matters to PNG alone, so a BMP output must not ask for it.
        EXPECT_EQ(out.recorder.level_questions, png ? 1u : 0u);
        EXPECT_EQ(out.recorder.files_written, 1u);
        // Starts at 1 so that a tell which left the variable untouched could not pass for position
        // 0.
        u64 position = 1;
        ASSERT_TRUE(stream_tell64(input.get(), &position));
        EXPECT_EQ(position, 0u);
    }
}

TEST(ImageOutput, UnknownChoiceWritesNothing) {
    const std::string bmp = bmp_file(test_picture(3, 3, 4), BmpForm::rgb24);
    struct Row {
        int choice;
        const char* message;
    };
    // Values just outside the known choices on both sides. The message shows the choice as eight
    // hexadecimal digits, so -1 appears as FFFFFFFF.
    const Row rows[] = {
        {3, "不明なフォーマット指定(画像出力): 00000003"},
        {-1, "不明なフォーマット指定(画像出力): FFFFFFFF"},
    };
    for (const Row& row : rows) {
        OutputContext out;
        ASSERT_TRUE(out.ready());
        out.recorder.image_format = row.choice;
        StreamPtr input(bytes_stream_create(bmp));
        EXPECT_EQ(image_output(&out.paths, "a.bmp", input.get(), static_cast<u32>(bmp.size()), 0,
                               nullptr, out.sink, out.err),
                  0);
        EXPECT_EQ(out.message(), row.message);
        EXPECT_TRUE(out.tree().empty());
        // The choice is refused before any destination reaches the recorder, so there is no file
        // to remove afterwards.
        EXPECT_TRUE(out.recorder.destinations.empty());
    }
}

// Builds the exact text expected for a failed allocation. The size is printed as unsigned long,
// which is wide enough for the small blocks of these tests.
std::string out_of_memory(const char* purpose, u64 size) {
    char text[256];
    std::snprintf(text, sizeof text, "メモリの確保に失敗(用途: %s, size:%lu[Byte])", purpose,
                  static_cast<unsigned long>(size));
    return text;
}

// Every allocation of an image's output fails in turn. A failure for want of memory is
// reported as such, with the block's purpose and size, never as a write error; nothing leaks.
// (Until output goes through a temporary file, an empty or partial file is left behind.)
TEST(ImageOutput, AllocationFailuresAreReportedWithPurposeAndSize) {
    const TestPicture opaque = test_picture(13, 6, 40);
    const TestPicture varying = with_varying_alpha(opaque);
    // Only the start of the encoder's message is compared, because the size of its block is not
    // fixed by this test.
    const std::string encoder = "メモリの確保に失敗(用途: PNG符号化領域(画像出力), size:";
    struct Row {
        const char* what;
        int choice;
        std::string bmp;
        std::vector<std::string> expected;  // among the messages
    };
    const std::string rle8 = bmp_file(opaque, BmpForm::rle8);
    const std::string rgb32 = bmp_file(with_alpha(opaque, 0xFF), BmpForm::rgb32);
    const std::string rgb24 = bmp_file(opaque, BmpForm::rgb24);
    const std::string bits8 = bmp_file(opaque, BmpForm::bits8);
    const std::string alpha = bmp_file(varying, BmpForm::bitfields32_swapped);
    // File header 14, info header 40, palette 256 * 4 = 1024, and 6 rows of 13 one-byte pixels,
    // each padded to a multiple of four, here 16: 1174 bytes in all.
    const u64 rle8_canvas = 14 + 40 + 1024 + 16 * 6;
    const char* load = "ビットマップ読み込み領域(画像出力)";
    // The lists name blocks that must show up among the failures; others may occur too. Sizes
    // follow from the 13 by 6 picture: a row of four-byte pixels takes 4 * 13 = 52 bytes, and the
    // filtered PNG image takes 6 rows of one filter byte plus 39 bytes of colour, 240 in total.
    const std::vector<Row> rows = {
        {"RLE8 as PNG", IMAGE_FORMAT_ALL_PNG, rle8,
         {out_of_memory(load, rle8.size()), out_of_memory("ランレングス展開領域(画像出力)", rle8_canvas),
          out_of_memory("行変換領域(画像出力)", 4 * (13 + 1))}},
        {"RLE8 as BMP", IMAGE_FORMAT_ALL_BMP, rle8,
         {out_of_memory(load, rle8.size()), out_of_memory("ランレングス展開領域(画像出力)", rle8_canvas)}},
        {"opaque 32 bits as BMP", IMAGE_FORMAT_ALL_BMP, rgb32,
         {out_of_memory(load, rgb32.size()), out_of_memory("行変換領域(画像出力)", 4 * 13)}},
        {"24 bits as PNG", IMAGE_FORMAT_ALL_PNG, rgb24,
         {out_of_memory(load, rgb24.size()), out_of_memory("行変換領域(画像出力)", 4 * 13),
          out_of_memory("PNGフィルタ済み画像領域(画像出力)", 6 * (1 + 3 * 13))}},
        {"8 bits as PNG", IMAGE_FORMAT_ALL_PNG, bits8, {out_of_memory(load, bits8.size())}},
        {"alpha check, then PNG", IMAGE_FORMAT_PNG_FOR_ALPHA, alpha,
         {out_of_memory(load, alpha.size()), out_of_memory("行変換領域(画像出力)", 4 * 13)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(row.bmp.empty());
        std::set<std::string> messages;
        bool encoder_reported = false;
        const i64 live = heap_test_live_blocks();
        // Each pass lets a later allocation fail, until a pass needs fewer than n and so completes
        // untouched.
        for (u64 n = 1;; ++n) {
            // The job's record of output names lives as long as the PathManager, so the heap
            // is compared around the whole context.
            const i64 before = heap_test_live_blocks();
            int result = 0;
            bool swept = false;
            std::string message;
            {
                OutputContext out;
                ASSERT_TRUE(out.ready());
                out.recorder.image_format = row.choice;
                StreamPtr input(bytes_stream_create(row.bmp));
                // Counted after the context and the stream exist, so that n numbers only the
                // allocations made by image_output.
                const u64 calls = heap_test_alloc_count();
                heap_test_fail_nth(n);
                result = image_output(&out.paths, "ev\\cg01.dat", input.get(),
                                      static_cast<u32>(row.bmp.size()), 0, nullptr, out.sink, out.err);
                // Switched off before the message and the tree are read, so that a failure still
                // pending cannot strike there.
                heap_test_fail_nth(0);
                // With 9 allocations in the call, n = 9 still hits the last one, while n = 10
                // gives 9 < 10 and ends the sweep. The failed request has to be part of the count
                // for this to work.
                swept = heap_test_alloc_count() - calls < n;
                message = out.message();
                // A failed output leaves nothing, and says so.
                EXPECT_EQ(out.tree().size(), result == 1 ? 1u : 0u) << message;
            }
            if (swept) {
                EXPECT_EQ(result, 1) << message;
                break;
            }
            EXPECT_EQ(heap_test_live_blocks(), before);
            // An allocation may fail without spoiling the output. Such a run has no message to
            // collect, but its heap balance was checked above.
            if (result == 1) continue;
            const std::string kept = "(出力ファイルは残していません)";
            if (message.ends_with(kept)) message.resize(message.size() - kept.size());
            EXPECT_EQ(message.find("ストリームへの出力エラー"), std::string::npos) << message;
            if (message.starts_with(encoder)) encoder_reported = true;
            messages.insert(message);
        }
        // The final run leaves the loop before the comparison inside it, so this check covers that
        // run as well.
        EXPECT_EQ(heap_test_live_blocks(), live);
        for (const std::string& expected : row.expected) EXPECT_EQ(messages.count(expected), 1u) << expected;
        // The encoder's block must be among the failures exactly when a PNG is written. The
        // PNG_FOR_ALPHA row counts as one because its bitmap has varying alpha.
        EXPECT_EQ(encoder_reported, row.choice != IMAGE_FORMAT_ALL_BMP);
    }
}

}  // namespace
