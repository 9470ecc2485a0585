/*
 * Runs file_output on in-memory streams and checks the files it leaves, its return value, its
 * error text and the input position. Each case builds an OutputContext, which supplies the paths,
 * sink and error record for the call, and then reads the result back through its tree and
 * recorder. Contents that are not bitmaps must arrive byte for byte under an extension chosen from
 * the data, while bitmaps take the image path and are encoded anew. The last case makes one stream
 * call after another fail and checks that each run ends in a complete file or a known message.
 */
#include "content/file_output.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/heap.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/output_context.h"
#include "support/owners.h"
#include "support/png_writer.h"
#include "support/stream_position.h"
#include "support/test_picture.h"
#include "support/tga_writer.h"

namespace {

std::string plain_tga() {
    TgaRecipe recipe;
    recipe.width = 5;
    recipe.height = 3;
    return tga_file(recipe).bytes;
}

TEST(FileOutput, ContentDecidesTheExtension) {
    struct Row {
        const char* name;
        // The binary contents hold zero bytes, so they are kept as strings with a length and not
        // as C strings.
        std::string data;
        const char* expected;  // relative to the base folder
    };
    // Recognised data replaces the extension (cg01.bin becomes cg01.png) or adds one where the
    // name has none (bgm01 becomes bgm01.ogg). Unrecognised or empty data keeps its name. The two
    // TGA rows pin a limit: 16 bytes after the image still count as TGA, while 17 make the data
    // unknown, so pic17.dat stays as it is.
    const std::vector<Row> rows = {
        {"cg01.bin", png_write(PngRecipe{}), "out\\cg01.png"},
        {"bgm01", make_ogg({"first", "second"}), "out\\bgm01.ogg"},
        {"voice.dat", make_wave(), "out\\voice.wav"},
        {"pic.dat", plain_tga() + std::string(16, '\0'), "out\\pic.tga"},
        {"pic17.dat", plain_tga() + std::string(17, '\0'), "out\\pic17.dat"},
        {"empty.txt", "", "out\\empty.txt"},
        {"sub\\notes.txt", "plain text\r\n", "out\\sub\\notes.txt"},
        // 表 and ソ end in the byte 0x5C, which must not split the names.
        {"表\\ソ.bin", png_write(PngRecipe{}), "out\\表\\ソ.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new context for every row keeps the tree and the recorder's counts from carrying over,
        // so exactly one file is expected each time.
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(row.data));
        EXPECT_EQ(file_output(&out.paths, row.name, input.get(), U32_ALL, U32_ALL, nullptr,
                              out.sink, out.err),
                  1)
            << out.message();
        // Comparing the whole map proves both that nothing else was written and that the bytes are
        // unchanged, including the 16 zeros that follow the TGA image.
        EXPECT_EQ(out.tree(), (std::map<std::string, std::string>{{row.expected, row.data}}));
        EXPECT_EQ(out.recorder.files_written, 1u);
        EXPECT_EQ(out.recorder.destinations,
                  std::vector<std::string>{out.base + row.expected});
        // The call reads the data to identify and copy it, yet has to hand the stream back at the
        // position where the entry starts.
        EXPECT_EQ(position_of(input.get()), 0u);
    }
}

TEST(FileOutput, SizeIsCutToTheRestOfTheStream) {
    struct Row {
        u32 size_low;
        u32 size_high;
        std::string expected;
    };
    // The two words form one 64-bit size, high word times 2^32 plus low word. The stream has 14
    // bytes and is read from offset 4, so 10 are left: a size of 20 is cut to 10, and 3 is taken
    // as given. Size zero is no error and yields an empty file.
    const std::vector<Row> rows = {
        {U32_ALL, U32_ALL, "0123456789"},
        {20, 0, "0123456789"},
        {0, 1, "0123456789"},  // 4 GiB: more than is left
        {3, 0, "012"},
        {0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create("HEAD0123456789"));
        ASSERT_TRUE(stream_seek64(input.get(), 4, STREAM_SEEK_BEGIN));
        EXPECT_EQ(file_output(&out.paths, "e.txt", input.get(), row.size_low, row.size_high,
                              nullptr, out.sink, out.err),
                  1);
        EXPECT_EQ(out.tree(), (std::map<std::string, std::string>{{"out\\e.txt", row.expected}}));
        // The position goes back to 4, where the entry begins, and not to the start of the stream.
        EXPECT_EQ(position_of(input.get()), 4u);
    }
}

TEST(FileOutput, LargeEntryIsCopiedAcrossBlockBoundaries) {
    // One byte more than 1 MiB, so that copying in blocks of a power of two ends with a block of a
    // single byte.
    std::string data(1024 * 1024 + 1, '\0');
    // The i * 7 part repeats every 256 bytes, so alone it would hide a half written twice. The
    // shift adds 1 from 512 KiB on and 2 at the last byte, which makes the two halves differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 19));
    OutputContext out;
    ASSERT_TRUE(out.ready());
    StreamPtr input(bytes_stream_create(data));
    ASSERT_EQ(file_output(&out.paths, "big.dat", input.get(), U32_ALL, U32_ALL, nullptr,
                          out.sink, out.err),
              1);
    EXPECT_EQ(out.tree()["out\\big.dat"], data);
}

TEST(FileOutput, RefusesBadArgumentsAndAPositionBeyondTheEnd) {
    OutputContext out;
    ASSERT_TRUE(out.ready());
    StreamPtr input(bytes_stream_create("abc"));
    EXPECT_EQ(file_output(nullptr, "a", input.get(), U32_ALL, U32_ALL, nullptr, out.sink, out.err), 0);
    EXPECT_EQ(file_output(&out.paths, nullptr, input.get(), U32_ALL, U32_ALL, nullptr, out.sink, out.err), 0);
    EXPECT_EQ(file_output(&out.paths, "a", nullptr, U32_ALL, U32_ALL, nullptr, out.sink, out.err), 0);
    // Null arguments give 0 without setting a message, so a caller cannot count on the error
    // record to explain this result.
    EXPECT_FALSE(error_is_set(out.err));

    // The seek to 10 in a stream of 3 bytes succeeds, so it is file_output that has to notice that
    // the position lies past the end. Unlike the null arguments, this refusal comes with a
    // message, and no file is created.
    ASSERT_TRUE(stream_seek64(input.get(), 10, STREAM_SEEK_BEGIN));
    EXPECT_EQ(file_output(&out.paths, "a", input.get(), U32_ALL, U32_ALL, nullptr, out.sink, out.err), 0);
    EXPECT_EQ(out.message(), "入力ストリームのオフセットがサイズを超えている(ファイル出力)");
    EXPECT_TRUE(out.tree().empty());
}

TEST(FileOutput, BitmapIsReencodedNeverCopied) {
    const TestPicture picture = test_picture(6, 4, 200);
    const std::string bmp = bmp_file(picture, BmpForm::rle8);
    ASSERT_FALSE(bmp.empty());
    OutputContext out;
    ASSERT_TRUE(out.ready());
    out.recorder.image_format = IMAGE_FORMAT_ALL_BMP;
    // Two bytes in front of the bitmap make the entry start at 2, so offsets taken from the
    // bitmap's header have to be counted from there and not from the start of the stream.
    StreamPtr input(bytes_stream_create("xy" + bmp));
    ASSERT_TRUE(stream_seek64(input.get(), 2, STREAM_SEEK_BEGIN));
    ASSERT_EQ(file_output(&out.paths, "ev\\cg01.dat", input.get(), U32_ALL, U32_ALL, nullptr,
                          out.sink, out.err),
              1)
        << out.message();
    const auto tree = out.tree();
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree.begin()->first, "out\\ev\\cg01.bmp");
    EXPECT_NE(tree.begin()->second, bmp);  // the RLE rows were expanded
    TestPicture decoded;
    ASSERT_TRUE(bmp_decode(tree.begin()->second, &decoded));
    // The bytes differ by design, so the comparison is made on decoded pixels, against what the
    // RLE8 form is expected to yield.
    EXPECT_EQ(picture_difference(bmp_expected(picture, BmpForm::rle8), decoded), "");
    EXPECT_EQ(position_of(input.get()), 2u);
    EXPECT_EQ(out.recorder.format_questions, 1u);
}

// The container's time becomes the output's creation time (a no-op on POSIX); either way the
// entry is written as without one.
TEST(FileOutput, FileTimeIsAppliedAfterWriting) {
    const FileTime time{0x2A69C000u, 0x01D9A5B0u};
    const std::string bmp = bmp_file(test_picture(3, 2, 4), BmpForm::rgb24);
    struct Row {
        const char* name;
        std::string data;
        const char* expected;
    };
    // One row for each way through the call: the text is copied as it is, and the bitmap goes
    // through the image output and gets the extension .bmp.
    const Row rows[] = {{"a.txt", "alpha", "out\\a.txt"}, {"b.dat", bmp, "out\\b.bmp"}};
    for (const Row& row : rows) {
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(row.data));
        EXPECT_EQ(file_output(&out.paths, row.name, input.get(), U32_ALL, U32_ALL, &time,
                              out.sink, out.err),
                  1)
            << out.message();
        const auto tree = out.tree();
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree.begin()->first, row.expected);
        EXPECT_EQ(out.recorder.files_written, 1u);
    }
}

// A failing stream call anywhere in the call: the output is either complete or reported,
// and the input goes back to the entry's start (unless the seek back itself failed).
TEST(FileOutput, EveryStreamFailureIsReportedAndThePositionRestored) {
    // Messages that a failing stream call may lead to, without the note on discarded output. A new
    // message for a stream failure has to be added here unless it contains the image output's
    // marker tested below.
    const std::set<std::string> known = {
        "入力ストリームからサイズ、 位置の取得エラー(ファイル出力)",
        "PNGチェック時のエラー(ファイル出力)",
        "Oggチェック時のエラー(ファイル出力)",
        "RIFF-WAVEチェック時のエラー(ファイル出力)",
        "TARGAチェック時のエラー(ファイル出力)",
        "ビットマップチェック時のエラー(ファイル出力)",
        "入力ストリームからの読み込みエラー(ファイル出力)",
        "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)",
    };
    // One content for each format check, plus plain data that matches none. The bitmap has 32 bits
    // and varying alpha, so that with the PNG_FOR_ALPHA choice the search for an alpha channel
    // reads the stream too.
    const std::vector<std::string> contents = {
        png_write(PngRecipe{}), make_ogg({"a", "b"}), make_wave(), plain_tga(), "plain data",
        bmp_file(with_varying_alpha(test_picture(3, 2, 6)), BmpForm::rgb32)};
    for (const std::string& data : contents) {
        // The loop has no upper limit because the number of stream calls depends on the content.
        // If a clean run makes 12 calls, the values 1 to 12 each hit one of them, and 13 is never
        // reached, which ends the sweep.
        for (u32 fail_at = 1;; ++fail_at) {
            SCOPED_TRACE(testing::Message() << "content " << data.size() << " fail at " << fail_at);
            OutputContext out;
            ASSERT_TRUE(out.ready());
            out.recorder.image_format = IMAGE_FORMAT_PNG_FOR_ALPHA;
            StreamPtr inner(bytes_stream_create("pre" + data));
            ASSERT_TRUE(stream_seek64(inner.get(), 3, STREAM_SEEK_BEGIN));
            // Declared after the stream it wraps, so it is destroyed first.
            StreamPtr input(fault_stream_create(inner.get(), fail_at));
            const int result = file_output(&out.paths, "entry", input.get(), U32_ALL, U32_ALL,
                                           nullptr, out.sink, out.err);
            const u32 calls = fault_stream_calls(input.get());
            if (calls < fail_at) {
                EXPECT_EQ(result, 1);  // nothing failed: the sweep is over
                break;
            }
            std::string message = out.message();
            // A failed stream call need not fail the output. If the result is still 1, there must
            // be no error left in the record and exactly one file.
            if (result) {
                EXPECT_FALSE(error_is_set(out.err));
                EXPECT_EQ(out.recorder.files_written, 1u);
                EXPECT_EQ(out.tree().size(), 1u);
            } else {
                // Once an output was taken, its message says that nothing of it was kept.
                const std::string kept = "(出力ファイルは残していません)";
                if (message.ends_with(kept)) message.resize(message.size() - kept.size());
                // Image output messages may carry a variable detail after their marker, so those
                // are matched by the marker and the others by their full text.
                EXPECT_TRUE(known.count(message) || message.find("(画像出力): ") != std::string::npos)
                    << message;
                EXPECT_EQ(out.recorder.files_written, 0u);
                EXPECT_EQ(out.tree().size(), 0u);
            }
            // The last call is the seek back; when it is the one that failed, the position
            // cannot have been restored.
            if (calls != fail_at) {
                EXPECT_EQ(fault_stream_inner_position(input.get()), 3u);
            }
        }
    }
}

}  // namespace
