#include "content/content_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/progress_sink.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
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

// One decision for every user: the kind, and the extension its output gets.
TEST(ContentKind, KindAndExtensionOfEachContent) {
    const std::string opaque = bmp_file(test_picture(3, 2, 6), BmpForm::rgb24);
    struct Row {
        const char* what;
        std::string data;
        ContentKind kind;
        const char* extension;  // with png false
    };
    // The two TGA rows pin the tolerance for trailing bytes: 16 after the image still count as
    // TGA, while one more makes the entry plain data.
    const std::vector<Row> rows = {
        {"PNG", png_write(PngRecipe{}), ContentKind::png, ".png"},
        {"Ogg", make_ogg({"first", "second"}), ContentKind::ogg, ".ogg"},
        {"WAVE", make_wave(), ContentKind::wave, ".wav"},
        {"TGA and 16 spare bytes", plain_tga() + std::string(16, '\0'), ContentKind::tga, ".tga"},
        {"TGA and 17 bytes", plain_tga() + std::string(17, '\0'), ContentKind::data, nullptr},
        {"bitmap", opaque, ContentKind::bitmap, ".bmp"},
        {"plain data", "plain text\r\n", ContentKind::data, nullptr},
        {"nothing", "", ContentKind::data, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The three leading bytes put the entry at offset 3, so a probe that reads from the
        // stream's start, or leaves the position moved, fails the row.
        StreamPtr input(bytes_stream_create("pre" + row.data));
        ASSERT_TRUE(stream_seek64(input.get(), 3, STREAM_SEEK_BEGIN));
        ContentKind kind = ContentKind::png;
        EXPECT_EQ(content_classify(input.get(), row.data.size(), &kind, nullptr), 1);
        EXPECT_EQ(kind, row.kind);
        // EXPECT_STREQ matches a null pointer only with another null pointer, so the data rows
        // demand null and not an empty string.
        EXPECT_STREQ(content_extension(kind, false), row.extension);
        EXPECT_EQ(position_of(input.get()), 3u);
    }
    EXPECT_STREQ(content_extension(ContentKind::bitmap, true), ".png");
}

TEST(ContentKind, AFailedProbeSetsItsMessage) {
    RecordPtr err(error_record_create(0));
    StreamPtr inner(bytes_stream_create(png_write(PngRecipe{})));
    // The very first stream call fails, and the PNG message expected below shows that the PNG
    // probe runs first.
    StreamPtr input(fault_stream_create(inner.get(), 1));
    ContentKind kind = ContentKind::tga;
    EXPECT_EQ(content_classify(input.get(), 100, &kind, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), "PNGチェック時のエラー(ファイル出力)");
}

TEST(ContentKind, BitmapBecomesPngAsTheImageFormatSays) {
    const std::string alpha = bmp_file(with_varying_alpha(test_picture(3, 2, 6)), BmpForm::rgb32);
    const std::string opaque = bmp_file(test_picture(3, 2, 6), BmpForm::rgb24);
    struct Row {
        int format;
        const std::string& data;
        int result;
        bool png;
    };
    const Row rows[] = {
        {IMAGE_FORMAT_ALL_BMP, alpha, 1, false},      {IMAGE_FORMAT_ALL_PNG, opaque, 1, true},
        {IMAGE_FORMAT_PNG_FOR_ALPHA, alpha, 1, true}, {IMAGE_FORMAT_PNG_FOR_ALPHA, opaque, 1, false},
        {7, alpha, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        StreamPtr input(bytes_stream_create(row.data));
        bool png = false;
        // Starts at 1 so that the 0 expected below has to be written by the call. For format 7
        // this tells a refused format from a failed read, since both return 0.
        int io_error = 1;
        EXPECT_EQ(content_bitmap_as_png(row.format, input.get(), U32_ALL, U32_ALL, &png, &io_error,
                                        nullptr),
                  row.result);
        EXPECT_EQ(io_error, 0);
        if (row.result) {
            EXPECT_EQ(png, row.png);
        }
    }
}

}  // namespace
