#include "content/image_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/output_context.h"
#include "support/png_reader.h"
#include "support/test_picture.h"

namespace {

struct StreamHolder {
    Stream* stream;
    explicit StreamHolder(Stream* s) : stream(s) {}
    ~StreamHolder() { stream_destroy(stream); }
};

// Decodes a written BMP or PNG the way a viewer would.
bool decode_output(const std::string& path, const std::string& bytes, TestPicture* picture) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
        PngDecoded png = png_decode(bytes);
        *picture = png.picture;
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
        StreamHolder input(bytes_stream_create(bmp));
        ASSERT_EQ(image_output(&out.paths, "ev\\cg01.dat", input.stream,
                               static_cast<u32>(bmp.size()), 0, nullptr, out.sink, out.err),
                  1)
            << out.message();
        const auto tree = out.tree();
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree.begin()->first, row.expected);
        TestPicture decoded;
        ASSERT_TRUE(decode_output(tree.begin()->first, tree.begin()->second, &decoded));
        EXPECT_EQ(picture_difference(bmp_expected(row.picture, row.form), decoded), "");

        const bool png = tree.begin()->first.ends_with(".png");
        EXPECT_EQ(out.recorder.format_questions, 1u);
        EXPECT_EQ(out.recorder.level_questions, png ? 1u : 0u);
        EXPECT_EQ(out.recorder.files_written, 1u);
        u64 position = 1;
        ASSERT_TRUE(stream_tell64(input.stream, &position));
        EXPECT_EQ(position, 0u);
    }
}

TEST(ImageOutput, UnknownChoiceWritesNothing) {
    const std::string bmp = bmp_file(test_picture(3, 3, 4), BmpForm::rgb24);
    struct Row {
        int choice;
        const char* message;
    };
    const Row rows[] = {
        {3, "不明なフォーマット指定(画像出力): 00000003"},
        {-1, "不明なフォーマット指定(画像出力): FFFFFFFF"},
    };
    for (const Row& row : rows) {
        OutputContext out;
        ASSERT_TRUE(out.ready());
        out.recorder.image_format = row.choice;
        StreamHolder input(bytes_stream_create(bmp));
        EXPECT_EQ(image_output(&out.paths, "a.bmp", input.stream, static_cast<u32>(bmp.size()), 0,
                               nullptr, out.sink, out.err),
                  0);
        EXPECT_EQ(out.message(), row.message);
        EXPECT_TRUE(out.tree().empty());
        EXPECT_TRUE(out.recorder.destinations.empty());
    }
}

}  // namespace
