/*
 * Checks the conversions between stored pixel forms: run-length decoding, expansion to a 32-bit
 * bottom-up BMP block, detection of real alpha, and the in-place reduction from 32 to 24 bits.
 * Sources are built as complete BMP files in strings, either by the support writer or byte by byte
 * with raw_file, and handed over as pointers into those strings. Successful conversions return a
 * heap block that the test must free. Results are compared either as raw bytes or by decoding the
 * block again and comparing pictures. Failure tests also count live heap blocks, so leaks show up.
 */
#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/bmp_writer.h"

namespace {

const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
// The result points into the given string, which therefore has to stay alive and unchanged in size
// while the DibImage is in use.
DibImage dib_of(const std::string& file) { return bmp_file_dib(bytes(file)); }
// Copies the block with its explicit length, since image data contains zero bytes. The copy stays
// usable after the block is freed.
std::string block_text(const BmpFileImage& image) {
    return std::string(reinterpret_cast<const char*>(image.data), static_cast<size_t>(image.length));
}

// A BMP file from an info header, optional masks and the raw stored pixel bytes.
std::string raw_file(const BmpInfoFields& fields, const std::vector<u32>& masks_and_table,
                     const std::vector<u8>& pixels) {
    std::string f = "BM";
    // Completes the 14-byte file header with zeros. The file size and pixel offset fields stay 0,
    // so tests using this file also rely on the pixels being located from the info header alone.
    f.append(12, '\0');
    f += bmp_info_header(fields);
    for (u32 v : masks_and_table) {
        u8 b[4];
        // Masks and table entries are stored little-endian whatever the host's byte order.
        store_u32le(b, v);
        f.append(reinterpret_cast<const char*>(b), 4);
    }
    f.append(pixels.begin(), pixels.end());
    return f;
}

// For a case that must fail, rows stays empty and is not compared, because the contents of the
// output after a failed decode are not part of the check.
struct RleCase {
    const char* name;
    bool four_bit;
    std::vector<u8> data;
    u32 width, height;
    bool ok;
    std::vector<u8> rows;  // stride x height bytes, first stored row first
};

TEST(RleDecode, RunsEscapesAndMalformedData) {
    // Each pair is a count and a value; a count of 0 introduces an escape: 0 ends the line, 1 ends
    // the bitmap, 2 moves by two following bytes, and 3 or more copies that many literal pixels,
    // padded to an even number of bytes. In "delta then run" the move is 2 right and 1 row on, so
    // the 9 lands at 4 + 2 = byte 6. In "RLE4 run at an odd pixel" the A goes to the low half of
    // byte 0 and the B to the high half of byte 1, giving 0A B0.
    const RleCase cases[] = {
        {"encoded run, end of line, end of bitmap", false, {3, 7, 0, 0, 0, 1}, 4, 2, true,
         {7, 7, 7, 0, 0, 0, 0, 0}},
        {"run passing the row end", false, {3, 1, 2, 5, 0, 1}, 4, 1, false, {}},
        {"run filling the row exactly", false, {3, 1, 1, 5, 0, 1}, 4, 1, true, {1, 1, 1, 5}},
        {"no end-of-bitmap marker", false, {2, 5}, 4, 1, false, {}},
        {"end of line on the last row ends it", false, {2, 5, 0, 0}, 4, 1, true, {5, 5, 0, 0}},
        {"absolute run with pad byte", false, {0, 3, 1, 2, 3, 0, 0, 1}, 4, 1, true, {1, 2, 3, 0}},
        {"absolute run missing its pad byte", false, {0, 3, 1, 2, 3}, 4, 1, false, {}},
        {"absolute run passing the row end", false, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, 4, 1, false, {}},
        {"delta then run", false, {0, 2, 2, 1, 1, 9, 0, 1}, 4, 2, true, {0, 0, 0, 0, 0, 0, 9, 0}},
        {"delta beyond the last row then run", false, {0, 2, 0, 5, 1, 1, 0, 1}, 4, 2, false, {}},
        {"delta beyond the row end then run", false, {0, 2, 5, 0, 1, 1, 0, 1}, 4, 1, false, {}},
        {"delta cut short", false, {0, 2, 1}, 4, 1, false, {}},
        {"a lone byte", false, {3}, 4, 1, false, {}},
        {"empty data", false, {}, 4, 1, false, {}},
        {"run after the last row", false, {1, 1, 0, 0, 1, 1, 0, 1}, 4, 1, true, {1, 0, 0, 0}},
        {"RLE4 run alternates nibbles", true, {5, 0x12, 0, 1}, 6, 1, true, {0x12, 0x12, 0x10, 0}},
        {"RLE4 absolute run of 3", true, {0, 3, 0x12, 0x30, 0, 1}, 4, 1, true, {0x12, 0x30, 0, 0}},
        {"RLE4 absolute run of 5", true, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, 6, 1, true, {0x12, 0x34, 0x50, 0}},
        {"RLE4 absolute run of 5 cut short", true, {0, 5, 0x12, 0x34, 0x50}, 6, 1, false, {}},
        {"RLE4 run at an odd pixel", true, {0, 2, 1, 0, 2, 0xAB, 0, 1}, 4, 1, true, {0x0A, 0xB0, 0, 0}},
        {"RLE4 run passing the row end", true, {3, 0x11, 2, 0x22, 0, 1}, 4, 1, false, {}},
    };
    for (const RleCase& c : cases) {
        // Works the stride out independently of dib_row_stride: 6 pixels of 4 bits are 24 bits,
        // which round up to one 32-bit word, so 4 bytes.
        const u32 stride = ((c.four_bit ? 4 : 8) * c.width + 31) / 32 * 4;
        // The filler is neither 0 nor a value used in the data. Expected rows hold 0 wherever the
        // data skips pixels, so the decoder has to clear the buffer itself.
        std::vector<u8> out(static_cast<size_t>(stride) * c.height, 0xEE);
        // An empty vector may return a null pointer, and a null source is an error of its own. The
        // empty literal gives a valid address, so the case tests a length of 0 and nothing else.
        const u8* src = c.data.empty() ? reinterpret_cast<const u8*>("") : c.data.data();
        const bool ok = c.four_bit ? rle4_decode(out.data(), out.size(), false, src, c.data.size(), c.width, c.height)
                                   : rle8_decode(out.data(), out.size(), false, src, c.data.size(), c.width, c.height);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok && ok) {
            EXPECT_EQ(out, c.rows) << c.name;
        }
    }
}

TEST(RleDecode, CapacityAndArguments) {
    // Two full rows of 4 pixels: four 1s, end of line, four 2s, end of bitmap. At 8 bits that
    // needs exactly 8 bytes, so a capacity of 7 is one short.
    const std::vector<u8> data = {4, 1, 0, 0, 4, 2, 0, 1};
    std::vector<u8> out(8);
    EXPECT_FALSE(rle8_decode(out.data(), 7, false, data.data(), data.size(), 4, 2));
    // With the third argument true the stated capacity is not enforced: 0 is accepted and all 8
    // bytes are written. The caller then has to guarantee the room.
    EXPECT_TRUE(rle8_decode(out.data(), 0, true, data.data(), data.size(), 4, 2));
    EXPECT_EQ(out, (std::vector<u8>{1, 1, 1, 1, 2, 2, 2, 2}));
    // From here on each call has one unusable argument: a null output, a null source, a zero
    // width, then a zero height.
    EXPECT_FALSE(rle8_decode(nullptr, 8, false, data.data(), data.size(), 4, 2));
    EXPECT_FALSE(rle8_decode(out.data(), 8, false, nullptr, data.size(), 4, 2));
    EXPECT_FALSE(rle4_decode(out.data(), 8, false, data.data(), data.size(), 0, 2));
    EXPECT_FALSE(rle4_decode(out.data(), 8, false, data.data(), data.size(), 4, 0));
}

// Every form, both row orders: the 32-bit image shows the picture bottom-up, alpha as the
// fourth bytes of 32-bit sources and 0 for everything else.
TEST(DibTo32bpp, EveryFormShowsThePicture) {
    for (BmpForm form : ALL_BMP_FORMS) {
        for (bool top_down : {false, true}) {
            // Run-length bitmaps exist only bottom-up; a negative height is refused when the
            // header is read.
            if (top_down && bmp_form_is_rle(form)) continue;
            // Palette forms get no more colours than their table can hold, and 200 is the ceiling
            // for the rest, so a 4-bit form is not asked to store a picture it cannot represent.
            const u32 colours = bmp_form_is_palette(form) ? bmp_form_max_colours(form) : 256;
            const TestPicture picture = with_varying_alpha(test_picture(13, 6, colours > 200 ? 200 : colours));
            const std::string file = bmp_file(picture, form, {.top_down = top_down});
            ASSERT_FALSE(file.empty()) << bmp_form_name(form);
            BmpFileImage out{};
            ASSERT_TRUE(dib_to_32bpp(&out, dib_of(file))) << bmp_form_name(form);
            // Copied and freed before the assertions below, because a failing ASSERT leaves the
            // test at once and would leak the block.
            const std::string converted = block_text(out);
            heap_free(out.data);

            BmpFileInfo info;
            TestPicture decoded;
            ASSERT_TRUE(bmp_decode(converted, &decoded, &info)) << bmp_form_name(form);
            EXPECT_EQ(info.bit_count, 32);
            EXPECT_EQ(info.height, 6);
            // The 14-byte file header and 40-byte info header, with no colour table between them
            // and the pixels. At 32 bits rows need no padding, so the block is 54 + 13 * 6 * 4 =
            // 366 bytes.
            EXPECT_EQ(info.off_bits, 54u);
            EXPECT_EQ(converted.size(), 54u + 13 * 6 * 4);
            // Covers the colour precision a form loses when stored. 32-bit forms are held to the
            // original picture instead, fourth bytes included.
            TestPicture expected = bmp_expected(picture, form);
            if (bmp_form_bit_count(form) == 32)
                expected = picture;
            else
                expected = with_alpha(expected, 0);
            EXPECT_EQ(picture_difference(expected, decoded), "") << bmp_form_name(form) << (top_down ? " top-down" : "");
        }
    }
}

TEST(DibTo32bpp, IndexBeyondThePaletteShowsWhite) {
    // Two table entries but an index of 5, which 8-bit pixels can easily hold. The pixel must come
    // out as white with a fourth byte of 0, not as whatever follows the table in memory.
    BmpPaletteImage image;
    image.width = 3;
    image.height = 1;
    image.bit_count = 8;
    image.clr_used = 2;
    image.palette = {0x102030, 0x405060};
    image.indices = {0, 5, 1};
    const std::string file = bmp_palette_file(image);
    BmpFileImage out{};
    ASSERT_TRUE(dib_to_32bpp(&out, dib_of(file)));
    // Skips the 54 header bytes. With a single row the bottom-up order makes no difference, so the
    // pixels appear in index order.
    const u8* px = out.data + 54;
    EXPECT_EQ(load_u32le(px), 0x102030u);
    EXPECT_EQ(load_u32le(px + 4), 0xFFFFFFu);
    EXPECT_EQ(load_u32le(px + 8), 0x405060u);
    heap_free(out.data);
}

// One pixel pushed through a given set of channel masks, in the order red, green, blue. When ok is
// false the masks themselves are refused, whatever the pixel holds.
struct MaskCase {
    const char* name;
    u16 bits;
    std::vector<u32> masks;  // empty: BI_RGB
    std::vector<u8> pixel;   // one stored pixel (padded to 4 bytes)
    bool ok;
    u32 expected;            // blue | green << 8 | red << 16 | alpha << 24
};

TEST(DibTo32bpp, ChannelMasks) {
    // A channel value is scaled to 0..255 by its mask's maximum and rounded down: 16 of 31 gives
    // 16 * 255 / 31 = 131, or 0x83, where repeating the top bits would give 0x84. Each colour mask
    // must be one unbroken run of bits, and an empty mask yields 0. In 32-bit sources the bits
    // left over by the three masks form the alpha: two bits holding 3 become 0xFF. If those
    // leftovers are split into two runs alpha is 0 but the conversion succeeds. 16-bit sources get
    // alpha 0 even when bits are left over.
    const MaskCase cases[] = {
        {"5-5-5 all 31", 16, {}, {0xFF, 0x7F, 0, 0}, true, 0x00FFFFFF},
        {"5-5-5 all 16", 16, {}, {0x10, 0x42, 0, 0}, true, 0x00838383},
        {"5-6-5 green 63", 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, true, 0x0000FF00},
        {"16 bits, zero blue mask", 16, {0xF800, 0x07E0, 0}, {0xFF, 0xFF, 0, 0}, true, 0x00FFFF00},
        {"16 bits, red in two runs", 16, {0xF801, 0x07E0, 0x001E}, {0, 0, 0, 0}, false, 0},
        {"32 bits, default masks given", 32, {0xFF0000, 0xFF00, 0xFF}, {0x11, 0x22, 0x33, 0x80}, true, 0x80332211},
        {"32 bits, red and blue exchanged", 32, {0xFF, 0xFF00, 0xFF0000}, {0x11, 0x22, 0x33, 0x80}, true, 0x80112233},
        {"32 bits, 10-10-10 and 2 alpha bits", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0, 0xC0}, true,
         0xFF0000FF},
        {"32 bits, alpha bits in two runs give 0", 32, {0xFF0000, 0xFF00, 0xF0}, {0xFF, 0, 0, 0xFF}, true, 0x000000FF},
        {"32 bits, blue in two runs", 32, {0xFF0000, 0xFF00, 0x0F0F}, {0, 0, 0, 0}, false, 0},
        {"32 bits, run reaching bit 31", 32, {0xFF000000, 0xFF0000, 0xFF00}, {0x7F, 0x11, 0x22, 0x33}, true, 0x7F332211},
    };
    for (const MaskCase& c : cases) {
        BmpInfoFields f;
        f.bit_count = c.bits;
        // Masks are read from the file only with compression 3. Without them the field is 0 and
        // the default layout for the depth applies.
        f.compression = c.masks.empty() ? 0 : 3;
        const std::string file = raw_file(f, c.masks, c.pixel);
        BmpFileImage out{};
        const bool ok = dib_to_32bpp(&out, dib_of(file));
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            EXPECT_EQ(load_u32le(out.data + 54), c.expected) << c.name;
        }
        // The pointer is set exactly when the call succeeds, so a caller can free it
        // unconditionally, as the next line does.
        EXPECT_EQ(out.data == nullptr, !ok) << c.name;
        heap_free(out.data);
    }
}

TEST(DibTo32bpp, TopDownSourceGivesTheSameBottomUpImage) {
    const TestPicture picture = test_picture(5, 2, 8);
    BmpFileImage up{}, down{};
    const std::string up_file = bmp_file(picture, BmpForm::rgb24);
    const std::string down_file = bmp_file(picture, BmpForm::rgb24, {.top_down = true});
    ASSERT_TRUE(dib_to_32bpp(&up, dib_of(up_file)));
    ASSERT_TRUE(dib_to_32bpp(&down, dib_of(down_file)));
    // Compares the whole blocks, headers included, so nothing in the output may reveal the row
    // order of the source.
    EXPECT_EQ(block_text(up), block_text(down));
    // The top-down file's first stored row (the top) is the output's last stored row.
    EXPECT_EQ(load_u32le(down.data + 54 + 5 * 4) & 0xFFFFFF, picture.at(0, 0) & 0xFFFFFF);
    heap_free(up.data);
    heap_free(down.data);
}

TEST(DibTo32bpp, FailuresLeaveNothingAllocated) {
    std::string rle = bmp_file(test_picture(13, 6, 200), BmpForm::rle8);
    rle.resize(rle.size() - 2);  // drop the end-of-bitmap marker
    // What remains after the 14-byte file header and the 1064 bytes of info header and full colour
    // table. The size field has to shrink with the data, or the header would still claim the two
    // removed bytes and the decoder would be sent past the end of the string.
    const u32 short_size = static_cast<u32>(rle.size() - 14 - 1064);
    store_u32le(reinterpret_cast<u8*>(rle.data()) + 14 + BI_SIZE_IMAGE, short_size);
    const i64 live = heap_test_live_blocks();
    // Starts with a non-null pointer and a non-zero length, so the two checks after the call prove
    // that a failure clears the result rather than leaving it alone.
    BmpFileImage out{reinterpret_cast<u8*>(1), 1};
    EXPECT_FALSE(dib_to_32bpp(&out, dib_of(rle)));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0u);
    EXPECT_FALSE(dib_expand_rle(&out, dib_of(rle)));
    EXPECT_EQ(heap_test_live_blocks(), live);
    EXPECT_FALSE(dib_to_32bpp(&out, DibImage{nullptr, nullptr}));

    for (BmpForm form : {BmpForm::rle4, BmpForm::rgb24}) {
        const std::string file = bmp_file(test_picture(13, 6, 16), form);
        // The body runs repeatedly with an allocation made to fail. The conversion must succeed
        // exactly when no failure was hit, and the free is valid either way because a failed call
        // leaves a null pointer.
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            BmpFileImage result{};
            const bool ok = dib_to_32bpp(&result, dib_of(file));
            EXPECT_EQ(ok, !failure.hit());
            heap_free(result.data);
        });
        // A run-length source takes one allocation more than a plain one, 2 against 1. A change in
        // how many blocks dib_to_32bpp requests has to be reflected here.
        EXPECT_EQ(failures, bmp_form_is_rle(form) ? 2u : 1u);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

TEST(DibExpandRle, GivesAnUncompressedImageOfTheSameDepth) {
    for (BmpForm form : {BmpForm::rle4, BmpForm::rle8}) {
        const TestPicture picture = test_picture(13, 6, form == BmpForm::rle4 ? 16 : 200);
        // The important-colour count of 255 is deliberately larger than either picture's table is
        // likely to be, so the expanded header has to be brought back into agreement with its
        // palette.
        const std::string file = bmp_file(picture, form, {.exact_palette = true, .clr_important = 255});
        BmpFileImage out{};
        ASSERT_TRUE(dib_expand_rle(&out, dib_of(file)));
        // Success alone does not prove that a block was produced: a source that needs no expansion
        // also returns true, with a null pointer.
        ASSERT_NE(out.data, nullptr);
        BmpFileInfo info;
        TestPicture decoded;
        ASSERT_TRUE(bmp_decode(block_text(out), &decoded, &info));
        EXPECT_EQ(info.bit_count, bmp_form_bit_count(form));
        EXPECT_EQ(info.compression, 0u);
        EXPECT_EQ(info.file_size, out.length);
        // The stated size is that of the expanded rows, not of the run-length data: 13 pixels take
        // 8 bytes a row at 4 bits and 16 at 8 bits, so 48 and 96 bytes for 6 rows.
        EXPECT_EQ(info.size_image, dib_row_stride(info.bit_count, 13) * 6);
        EXPECT_EQ(info.clr_used, picture_colours(picture).size());
        // More important colours than the palette holds are reset.
        EXPECT_EQ(info.clr_important, info.clr_used < 255 ? 0u : 255u);
        EXPECT_EQ(picture_difference(bmp_expected(picture, form), decoded), "");
        heap_free(out.data);
    }
    // An uncompressed source is not an error. The call returns true and allocates nothing, and the
    // caller goes on with the DIB it already has.
    const std::string plain = bmp_file(test_picture(3, 2, 2), BmpForm::bits8);
    BmpFileImage none{};
    EXPECT_TRUE(dib_expand_rle(&none, dib_of(plain)));
    EXPECT_EQ(none.data, nullptr);
}

TEST(DibHasAlpha, FourthBytesAllZeroOrAllFfMeanNoAlpha) {
    // Alpha is absent only when every fourth byte is 0 or every one is 0xFF. A mixture of the two
    // counts as alpha, and so does a single partial value shared by all pixels.
    const struct {
        std::vector<u8> alphas;
        bool has_alpha;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF}, false}, {{0, 0, 0}, false}, {{0xFF, 0xFF, 0xFE}, true}, {{0xFF, 0x80, 0xFF}, true},
        {{0, 0xFF, 0}, true},        {{0x80}, true},     {{0x80, 0x80}, true},
    };
    for (const auto& c : cases) {
        BmpInfoFields f;
        f.bit_count = 32;
        // One row with a pixel per alpha value. 32-bit rows need no padding, so the pixel bytes
        // can be appended as they are.
        f.width = static_cast<i32>(c.alphas.size());
        std::vector<u8> px;
        for (u8 a : c.alphas) px.insert(px.end(), {1, 2, 3, a});
        const std::string file = raw_file(f, {}, px);
        // Preset to a non-zero value, so the check for 0 shows that the function writes it, also
        // when the answer is false.
        int error = 7;
        EXPECT_EQ(dib_has_alpha(dib_of(file), &error), c.has_alpha) << testing::PrintToString(c.alphas);
        EXPECT_EQ(error, 0);
    }
    // A 24-bit file has no fourth bytes, so the varying alpha of the picture is lost on writing
    // and the answer is false. The error pointer may be null.
    const std::string rgb = bmp_file(with_varying_alpha(test_picture(3, 2, 4)), BmpForm::rgb24);
    EXPECT_FALSE(dib_has_alpha(dib_of(rgb), nullptr));
    EXPECT_FALSE(dib_has_alpha(DibImage{nullptr, nullptr}, nullptr));
}

TEST(DibReduce, BmpAndPngFlavoursKeepThePixels) {
    // These widths leave 1, 2, 3 and 1 padding bytes per 24-bit row, so each possible non-zero
    // amount of padding occurs.
    for (u32 width : {1u, 2u, 3u, 5u}) {
        const TestPicture picture = test_picture(width, 3, 64);
        const std::string file = bmp_file(picture, BmpForm::rgb32);
        BmpFileImage image{};
        ASSERT_TRUE(dib_to_32bpp(&image, dib_of(file)));
        // Works in place and receives only the data pointer, so image.length keeps the 32-bit
        // size. The decoder below is given the longer block and takes the real extent from the
        // rewritten header.
        dib_reduce_32_to_24_bmp(image.data);
        BmpFileInfo info;
        TestPicture decoded;
        ASSERT_TRUE(bmp_decode(block_text(image), &decoded, &info));
        EXPECT_EQ(info.bit_count, 24);
        EXPECT_EQ(picture_difference(picture, decoded), "") << "width " << width;
        // The padding lies where 32-bit pixels used to be, so stale colour bytes would remain
        // there unless the reduction cleared them.
        const u32 stride24 = dib_row_stride(24, width);
        for (u32 r = 0; r < 3; ++r)
            for (u32 pad = 3 * width; pad < stride24; ++pad) EXPECT_EQ(image.data[54 + r * stride24 + pad], 0);
        heap_free(image.data);

        // The previous call has overwritten the pixels, so the 32-bit image is produced afresh for
        // the second variant.
        ASSERT_TRUE(dib_to_32bpp(&image, dib_of(file)));
        dib_pack_32_to_24_rows(image.data);
        for (u32 r = 0; r < 3; ++r)
            for (u32 x = 0; x < width; ++x) {
                // This variant packs the pixels to 3 bytes but leaves every row at its old start,
                // 4 * width bytes apart. With width 5, row 1 still begins at offset 20 although
                // its pixels fill only 15 bytes.
                const u8* p = image.data + 54 + r * 4 * width + 3 * x;
                // Row 0 of the block is the bottom of the picture, so with three rows the picture
                // row is 2 - r.
                const u32 colour = picture.at(x, 2 - r);
                EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16), colour & 0xFFFFFF);
            }
        heap_free(image.data);
    }
}

}  // namespace
