/*
 * Checks the PNG output from whole DIBs down to single encoder calls. Most tests build a BMP in
 * memory, write it as PNG into a byte stream and decode the result with an independent reader,
 * comparing pictures instead of bytes. Where the exact stream matters, chunks are split out and
 * their contents inspected: order, time stamps, compression level and row filters. Other tests
 * restrict the surroundings, with sinks that fill up, allocations that fail and a cap on the
 * largest heap request. The last test goes through the stream and memory entry points, which take
 * the BMP file itself.
 */
#include "image/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <ctime>
#include <set>
#include <cstdio>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "image/pixel_convert.h"
#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/owners.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/sink_stream.h"

namespace {

const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// png holds whatever reached the stream, so after a failure it may be a partial file; tests check
// ok before using it.
struct Encoded {
    bool ok;
    std::string png;
};

Encoded encode(const std::string& bmp, u32 level = 9) {
    StreamPtr out(bytes_stream_create(""));
    const bool ok = dib_write_png(out.get(), bmp_file_dib(bytes(bmp)), level);
    return {ok, bytes_stream_data(out.get())};
}

// Joins all chunks of a type in file order. That matters for IDAT, whose chunks together form one
// zlib stream and mean nothing separately.
std::string chunk_data(const std::string& png, const char* type) {
    std::string all;
    for (const PngChunk& c : png_split_chunks(png))
        if (c.type == type) all += c.data;
    return all;
}

// Parses "day month year hh:mm:ss +0000" and formats it again the RFC 1123 way; equal to
// the input only when the input had exactly that form.
std::string rfc1123_of(const std::string& text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, year = 0, h = 0, m = 0, sec = 0;
    char month[4] = {};
    // The width of 3 keeps the month within its 4-byte buffer, terminator included. The zone is
    // not parsed: it is added again below, so a text with another zone or trailing characters
    // differs from the result.
    if (std::sscanf(text.c_str(), "%d %3s %d %d:%d:%d", &day, month, &year, &h, &m, &sec) != 6) return "";
    bool known = false;
    for (const char* name : months) known = known || std::string(name) == month;
    // A text out of range returns an empty string, which cannot equal the input it came from. 60
    // seconds is let through for a leap second.
    if (!known || day < 1 || day > 31 || h > 23 || m > 59 || sec > 60) return "";
    char out[64];
    // The day has no leading zero while the time fields have two digits, so "04 Nov" is turned
    // into "4 Nov" and the caller's comparison fails.
    std::snprintf(out, sizeof out, "%d %s %d %02d:%02d:%02d +0000", day, month, year, h, m, sec);
    return out;
}

// Every form, both row orders, opaque and with alpha: a valid PNG of the expected colour
// type that shows the same picture.
TEST(DibWritePng, EveryFormRoundTrips) {
    for (const BmpRoundTripCase& c : bmp_round_trip_cases()) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(bmp_file(c.picture, c.form, {.top_down = c.top_down}));
        ASSERT_TRUE(e.ok);
        const PngDecoded d = png_decode(e.png);
        ASSERT_TRUE(d.ok) << d.error;
        // front() would be invalid on an empty list, but the message is evaluated only when the
        // expectation fails, and then there is at least one warning.
        EXPECT_TRUE(d.warnings.empty()) << d.warnings.front();
        EXPECT_EQ(picture_difference(bmp_expected(c.picture, c.form), d.picture), "");
        const u32 bits = bmp_form_bit_count(c.form);
        // Palette forms keep their depth, and the table has an entry for each possible index: 2,
        // 16 or 256. Deeper forms become 8 bits per channel, with an alpha channel only if a
        // 32-bit source has real alpha.
        if (bits <= 8) {
            EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(d.bit_depth, static_cast<int>(bits));
            EXPECT_EQ(d.palette_entries, 1u << bits);
        } else {
            const bool alpha = bits == 32 && c.real_alpha;
            EXPECT_EQ(d.colour_type, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
            EXPECT_EQ(d.bit_depth, 8);
        }
    }
}

TEST(DibWritePng, AlphaRuleDecidesRgbOrRgba) {
    const TestPicture picture = test_picture(5, 3, 8);
    TestPicture one_off = with_alpha(picture, 0xFF);
    // Replaces the alpha of a single pixel and keeps its colour, so one pixel alone has to tip the
    // choice from RGB to RGBA.
    one_off.at(2, 1) = (one_off.at(2, 1) & 0xFFFFFF) | 0x80000000u;
    const struct {
        const char* name;
        TestPicture picture;
        int colour_type;
    } cases[] = {
        {"all 0xFF", with_alpha(picture, 0xFF), PNG_COLOR_TYPE_RGB},
        {"all 0x00", with_alpha(picture, 0x00), PNG_COLOR_TYPE_RGB},
        {"one 0x80 among 0xFF", one_off, PNG_COLOR_TYPE_RGB_ALPHA},
        // A partial value is real alpha even when every pixel has it.
        {"all 0x80", with_alpha(picture, 0x80), PNG_COLOR_TYPE_RGB_ALPHA},
        {"varying", with_varying_alpha(picture), PNG_COLOR_TYPE_RGB_ALPHA},
    };
    for (const auto& c : cases) {
        // Runs the rule with two different channel layouts, so the choice must not depend on the
        // order in which the colours are stored.
        for (BmpForm form : {BmpForm::rgb32, BmpForm::bitfields32_swapped}) {
            const Encoded e = encode(bmp_file(c.picture, form));
            ASSERT_TRUE(e.ok) << c.name;
            const PngDecoded d = png_decode(e.png);
            ASSERT_TRUE(d.ok) << c.name;
            EXPECT_EQ(d.colour_type, c.colour_type) << c.name;
            // RGBA keeps the fourth bytes as alpha samples; RGB shows opaque pixels.
            EXPECT_EQ(picture_difference(bmp_expected(c.picture, form), d.picture), "") << c.name;
        }
    }
}

TEST(DibWritePng, PaletteCoversTheTableAndEveryIndexUsed) {
    // The PNG palette is as long as the BMP's table, capped at what the depth can index, and
    // extended to the highest index used, since a PNG index beyond the palette is an error. Two
    // entries with an index of 5 give 6 entries, and 300 entries at 8 bits give 256. With 3
    // entries at 4 bits, index 15 stretches the palette to 16.
    const struct {
        const char* name;
        u32 bits;
        u32 clr_used;
        u32 table;  // entries stored
        std::vector<u8> indices;
        u32 plte;
    } cases[] = {
        {"8 bits, biClrUsed 0", 8, 0, 256, {0, 1, 2}, 256},
        {"8 bits, biClrUsed 300", 8, 300, 300, {0, 1, 2}, 256},
        {"8 bits, biClrUsed 16", 8, 16, 16, {0, 1, 15}, 16},
        {"8 bits, biClrUsed 2, index 5", 8, 2, 2, {0, 5, 1}, 6},
        {"4 bits, biClrUsed 3, index 15", 4, 3, 3, {15, 2, 0}, 16},
        {"1 bit, biClrUsed 1, index 1", 1, 1, 1, {1, 0, 1}, 2},
    };
    for (const auto& c : cases) {
        BmpPaletteImage image;
        image.width = 3;
        image.height = 1;
        image.bit_count = c.bits;
        image.clr_used = c.clr_used;
        for (u32 i = 0; i < c.table; ++i) image.palette.push_back(test_picture_colour(i) & 0xFFFFFF);
        image.indices = c.indices;
        const std::string bmp = bmp_palette_file(image);
        const Encoded e = encode(bmp);
        ASSERT_TRUE(e.ok) << c.name;
        const PngDecoded d = png_decode(e.png);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_TRUE(d.warnings.empty()) << c.name;
        EXPECT_EQ(d.palette_entries, c.plte) << c.name;
        // The same picture as the 32-bit conversion: indices beyond the palette show white.
        BmpFileImage converted{};
        // The 32-bit conversion serves as the reference: both routes must agree on the colour of
        // an index without a table entry.
        ASSERT_TRUE(dib_to_32bpp(&converted, bmp_file_dib(bytes(bmp))));
        TestPicture expected;
        ASSERT_TRUE(bmp_decode(std::string(reinterpret_cast<char*>(converted.data), converted.length), &expected));
        heap_free(converted.data);
        // The conversion sets the fourth bytes of palette images to 0, while a PNG without
        // transparency reads back as opaque, so alpha is evened out before comparing.
        EXPECT_EQ(picture_difference(with_alpha(expected, 0xFF), d.picture), "") << c.name;
        // A stated count of 0 stands for the full table of the depth. The image has one row, so
        // pixel i belongs to index i.
        const u32 palette_count = c.clr_used != 0 ? c.clr_used : 1u << c.bits;
        for (size_t i = 0; i < c.indices.size(); ++i)
            if (c.indices[i] >= palette_count) {
                EXPECT_EQ(d.picture.pixels[i], 0xFFFFFFFFu) << c.name;
            }
    }
}

TEST(DibWritePng, CarriesTimeAndCreatedTimeText) {
    // The clock is read on both sides of the encoding, so the year check holds even if the year
    // changes during the test.
    const std::time_t before = std::time(nullptr);
    const Encoded e = encode(bmp_file(test_picture(4, 4, 16), BmpForm::bits4));
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(e.ok);
    std::vector<std::string> order;
    // Successive chunks of the same type count once, because the number of IDAT chunks depends on
    // the data and is not what is being tested.
    for (const PngChunk& c : png_split_chunks(e.png))
        if (order.empty() || order.back() != c.type) order.push_back(c.type);
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "PLTE", "tIME", "tEXt", "IDAT", "IEND"}));

    const PngDecoded d = png_decode(e.png);
    ASSERT_TRUE(d.ok);
    ASSERT_TRUE(d.has_time);
    // gmtime returns a pointer to shared storage, so the year is taken out before the next call
    // overwrites it.
    const int year_before = std::gmtime(&before)->tm_year + 1900;
    const int year_after = std::gmtime(&after)->tm_year + 1900;
    EXPECT_GE(d.time_year, year_before);
    EXPECT_LE(d.time_year, year_after);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0].first, "Created Time");
    EXPECT_EQ(d.texts[0].second, rfc1123_of(d.texts[0].second)) << "not in the form \"%d %s %d %02d:%02d:%02d +0000\"";
    // Ties the two records together: the year in the text must be the one in tIME, as both
    // describe the same moment.
    EXPECT_NE(d.texts[0].second.find(std::to_string(d.time_year)), std::string::npos);
}

// A fixed moment (reproducible outputs) is what tIME and "Created Time" say, so two encodings
// of one picture are the same bytes.
TEST(DibWritePng, FixedMomentGivesTheSameBytes) {
    const std::string bmp = bmp_file(test_picture(9, 7, 16), BmpForm::rgb24);
    const OutputMoment moment{true, 1700000000};  // 2023-11-14 22:13:20 UTC
    std::string first;
    for (int run = 0; run < 2; ++run) {
        StreamPtr out(bytes_stream_create(""));
        // Passing the moment replaces the clock. Without it two runs on either side of a second
        // would differ in tIME and in the text.
        ASSERT_TRUE(dib_write_png(out.get(), bmp_file_dib(bytes(bmp)), 9, moment));
        const std::string png = bytes_stream_data(out.get());
        if (run == 0) first = png;
        EXPECT_EQ(png, first);
    }
    // tIME holds the year as two bytes, high byte first, then one byte each for month, day, hour,
    // minute and second: 0x07E7 is 2023, then 11, 14, 22, 13 and 20.
    EXPECT_EQ(chunk_data(first, "tIME"), std::string("\x07\xE7\x0B\x0E\x16\x0D\x14", 7));
    // The length of 13 takes in the zero byte that separates the 12-letter keyword from its text.
    // Without a length the string would end before it.
    EXPECT_EQ(chunk_data(first, "tEXt"), std::string("Created Time\0", 13) + "14 Nov 2023 22:13:20 +0000");
    const PngDecoded d = png_decode(first);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.warnings.empty());
}

TEST(DibWritePng, LevelsChangeTheSizeNotThePixels) {
    const TestPicture picture = test_picture(64, 32, 200);
    const std::string bmp = bmp_file(picture, BmpForm::rgb24);
    // FLEVEL in the zlib header: 0 fastest, 2 default, 3 maximum.
    const struct {
        u32 level;
        int flevel;
    } cases[] = {{0, 0}, {9, 3}, {6, 2}, {10, 2}, {0xFFFFFFFF, 2}};
    std::vector<size_t> sizes;
    for (const auto& c : cases) {
        const Encoded e = encode(bmp, c.level);
        ASSERT_TRUE(e.ok) << c.level;
        const PngDecoded d = png_decode(e.png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(picture_difference(picture, d.picture), "") << c.level;
        const std::string idat = chunk_data(e.png, "IDAT");
        ASSERT_GE(idat.size(), 2u);
        // FLEVEL is the top two bits of the second zlib header byte. It shows which level class
        // was used without depending on the compressed size.
        EXPECT_EQ(static_cast<u8>(idat[1]) >> 6, c.flevel) << c.level;
        sizes.push_back(e.png.size());
    }
    // The sizes are in the order of the cases, so this compares level 0 with level 9.
    EXPECT_GT(sizes[0], sizes[1]);
    // 10 and above mean the default, zlib's 6.
    EXPECT_EQ(png_deflate_level(10), png_deflate_level(6));
    EXPECT_EQ(png_deflate_level(0xFFFFFFFF), png_deflate_level(6));
}

// The IDAT data of a PNG inflated: the filter byte and the filtered bytes of every row.
std::string inflated_rows(const std::string& png) {
    const std::string idat = chunk_data(png, "IDAT");
    // One MiB is ample for the images tested here; the larger one inflates to 5635 bytes. Data
    // that did not fit would make uncompress fail and return an empty string.
    std::string rows(1 << 20, '\0');
    // Carries the room available into uncompress and the number of bytes produced back out, which
    // then trims the string.
    uLongf length = static_cast<uLongf>(rows.size());
    if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &length, reinterpret_cast<const Bytef*>(idat.data()),
                   static_cast<uLong>(idat.size())) != Z_OK)
        return "";
    rows.resize(length);
    return rows;
}

// Each row's filter is the one libpng chooses with all five filters: the filtered rows are
// libpng's byte for byte (the first of them differ in their filters).
TEST(EncodePng, RowFiltersAreTheOnesLibpngChooses) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        const u32 width = 61, height = 23, channels = alpha ? 4 : 3;
        const TestPicture picture = with_varying_alpha(test_picture(width, height, 200));
        // The same picture is built twice because the two encoders take different channel orders:
        // red first for the reference and blue first for the encoder under test.
        std::vector<u8> rgb;  // libpng's rows: red, green, blue (alpha)
        std::vector<std::vector<u8>> bgr(height);
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x) {
                // Noise, a gradient along the row, the row above again and a slope in both
                // directions, so that the filters differ from row to row.
                const u32 noise = picture.at(x, y) ^ (x * 0x9E3779B1u >> 3) ^ (y * 0x85EBCA6Bu);
                // The multiplier copies one value into all four channels. It grows by 5 per pixel,
                // so the difference to the left neighbour is constant, apart from the wrap at 256,
                // which the filters' byte arithmetic absorbs.
                const u32 along = 0x01010101u * ((x * 5) & 0xFF);
                const u32 slope = 0x01010101u * ((x * 3 + y * 11) & 0xFF);
                const u32 c = y % 4 == 0 ? noise : y % 4 == 1 ? along : y % 4 == 2 ? 0 : slope;
                const u8 r = static_cast<u8>(c >> 16), g = static_cast<u8>(c >> 8), b = static_cast<u8>(c);
                const u8 a = static_cast<u8>(c >> 24);
                // Taken at x = 0, before anything has been added for this row. The whole row is
                // copied at once and the break ends the loop over x; without it the row would be
                // appended again for each pixel. The first such row is y = 2, so there is one
                // above it.
                if (y % 4 == 2) {  // the row above
                    bgr[y] = bgr[y - 1];
                    // A separate copy is needed because a vector must not be given its own
                    // elements as the range to insert: growth could move them during the
                    // insertion.
                    const std::vector<u8> above(rgb.end() - width * channels, rgb.end());
                    rgb.insert(rgb.end(), above.begin(), above.end());
                    break;
                }
                rgb.insert(rgb.end(), {r, g, b});
                bgr[y].insert(bgr[y].end(), {b, g, r});
                if (alpha) rgb.push_back(a), bgr[y].push_back(a);
            }
        PngRecipe recipe;
        recipe.kind = alpha ? PngKind::rgba : PngKind::rgb;
        recipe.width = width;
        recipe.height = height;
        recipe.pixels = &rgb;
        const std::string theirs = inflated_rows(png_write(recipe));
        // The encoder takes one pointer per row, top row first here. The pointers stay valid
        // because the rows are no longer resized.
        std::vector<u8*> rows;
        for (auto& row : bgr) rows.push_back(row.data());
        StreamPtr out(bytes_stream_create(""));
        ASSERT_TRUE(encode_png_truecolor(out.get(), rows.data(), width, height, alpha, 9));
        const std::string ours = inflated_rows(bytes_stream_data(out.get()));
        // Each row is one filter byte followed by its pixels: 23 * (1 + 61 * 3) = 4232 bytes for
        // RGB and 5635 for RGBA. The assertion also stops the test if inflating failed, before
        // rows are indexed below.
        ASSERT_EQ(ours.size(), height * (1 + width * channels));
        EXPECT_TRUE(ours == theirs);
        std::set<char> filters;
        // The filter number is the first byte of each row. At least three different ones must
        // occur, or agreement with libpng would say little about how the choice is made.
        for (u32 y = 0; y < height; ++y) filters.insert(ours[y * (1 + width * channels)]);
        EXPECT_GE(filters.size(), 3u);
    }
}

TEST(DibWritePng, RowOrderGivesIdenticalImageData) {
    // Run-length forms are left out because they cannot be stored top-down.
    for (BmpForm form : {BmpForm::bits1, BmpForm::bits8, BmpForm::rgb555, BmpForm::rgb24, BmpForm::rgb32}) {
        const TestPicture picture = with_varying_alpha(test_picture(13, 6, form == BmpForm::bits1 ? 2 : 16));
        const Encoded up = encode(bmp_file(picture, form));
        const Encoded down = encode(bmp_file(picture, form, {.top_down = true}));
        ASSERT_TRUE(up.ok && down.ok) << bmp_form_name(form);
        // Compares chunks and not whole files: tIME and the text come from the clock and may
        // differ between the two encodings.
        EXPECT_EQ(chunk_data(up.png, "IDAT"), chunk_data(down.png, "IDAT")) << bmp_form_name(form);
        EXPECT_EQ(chunk_data(up.png, "IHDR"), chunk_data(down.png, "IHDR")) << bmp_form_name(form);
    }
}

TEST(DibWritePng, WiderThanAMillionPixels) {
    // libpng's readers refuse more than a million pixels per row unless told otherwise.
    const TestPicture picture = test_picture(1000003, 1, 2);
    const Encoded e = encode(bmp_file(picture, BmpForm::bits1));
    ASSERT_TRUE(e.ok);
    const PngDecoded d = png_decode(e.png);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 1000003u);
    EXPECT_EQ(picture_difference(picture, d.picture), "");
}

TEST(DibWritePng, FailingOutputGivesFalse) {
    const std::string bmp = bmp_file(test_picture(13, 6, 16), BmpForm::rgb24);
    const Encoded full = encode(bmp);
    ASSERT_TRUE(full.ok);
    // The limits fall at different stages: before anything is written, right after the 8-byte
    // signature, 7 bytes past the end of the IHDR chunk at 33, halfway through, and one byte
    // before the end. The write error has to be reported from each of them.
    for (u64 capacity : {u64{0}, u64{8}, u64{40}, full.png.size() / 2, full.png.size() - 1}) {
        StreamPtr out(sink_stream_create(capacity));
        EXPECT_FALSE(dib_write_png(out.get(), bmp_file_dib(bytes(bmp)), 9)) << capacity;
    }
    // A sink with exactly enough room must succeed, which shows that the failures above come from
    // the limit alone. It also pins down that the stream is flushed once per file.
    StreamPtr exact(sink_stream_create(full.png.size()));
    EXPECT_TRUE(dib_write_png(exact.get(), bmp_file_dib(bytes(bmp)), 9));
    EXPECT_EQ(sink_stream_flushes(exact.get()), 1u);

    // This sink takes every byte but fails when flushed. The result must still be false, because
    // unflushed data may never reach its destination.
    StreamPtr no_flush(sink_stream_create(~0ull, true));
    EXPECT_FALSE(dib_write_png(no_flush.get(), bmp_file_dib(bytes(bmp)), 9));
    EXPECT_EQ(sink_stream_data(no_flush.get()).size(), full.png.size());  // the file was complete
}

TEST(DibWritePng, InvalidInputAndAllocationFailures) {
    const i64 live = heap_test_live_blocks();
    StreamPtr out(bytes_stream_create(""));
    std::string broken = bmp_file(test_picture(13, 6, 200), BmpForm::rle8);
    broken[broken.size() - 1] = 5;  // end of bitmap becomes an absolute run past the data
    EXPECT_FALSE(dib_write_png(out.get(), bmp_file_dib(bytes(broken)), 9));
    const std::string bad_masks = [] {
        std::string f = bmp_file(test_picture(3, 2, 4), BmpForm::bitfields565);
        // Offset 54 is the first mask, right after the 14 + 40 header bytes. Its low byte changes
        // from 0x00 to 0x01, which puts a lone bit far from the run at the top.
        f[54] = 0x01;  // red mask 0xF801: two runs
        return f;
    }();
    EXPECT_FALSE(dib_write_png(out.get(), bmp_file_dib(bytes(bad_masks)), 9));
    EXPECT_FALSE(dib_write_png(nullptr, bmp_file_dib(bytes(broken)), 9));
    EXPECT_FALSE(dib_write_png(out.get(), DibImage{nullptr, nullptr}, 9));
    // The stream opened above is still alive although it was created after the count was taken, so
    // this also depends on the stream's own storage not being counted.
    EXPECT_EQ(heap_test_live_blocks(), live);

    for (BmpForm form : {BmpForm::rle8, BmpForm::bits4, BmpForm::rgb32}) {
        const std::string bmp = bmp_file(with_varying_alpha(test_picture(13, 6, 16)), form);
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            // A new sink for every attempt, so that output from an earlier, interrupted run cannot
            // mix with this one.
            StreamPtr sink(bytes_stream_create(""));
            const bool ok = dib_write_png(sink.get(), bmp_file_dib(bytes(bmp)), 9);
            EXPECT_EQ(ok, !failure.hit()) << bmp_form_name(form);
        });
        // A lower bound instead of an exact number, as the forms need different buffers. It makes
        // sure that failures were really injected on each path.
        EXPECT_GE(failures, 2u) << bmp_form_name(form);
        EXPECT_EQ(heap_test_live_blocks(), live) << bmp_form_name(form);
    }
}

// The writers hold one converted row at a time: no array of row addresses, no 32-bit copy
// of the picture. A PNG's filtered rows are held whole (with their compressed form) up to
// PNG_WHOLE_BUFFER_LIMIT; beyond it, and for a run-length canvas (which comes zeroed from
// the system and is counted apart), rows go one at a time through zlib.
TEST(ImageWriters, MemoryFollowsOneRowNotThePicture) {
    BmpInfoFields tall;  // an RLE8 bitmap one pixel wide whose data ends it at once
    tall.width = 1;
    tall.height = 1 << 20;
    tall.bit_count = 8;
    tall.compression = 1;
    // The data is just the two-byte end marker, so a file of a few dozen bytes describes 2^20
    // rows. The canvas size then follows from the header and not from the amount of data.
    tall.size_image = 2;
    tall.clr_used = 1;
    // The lengths are given explicitly because both literals contain zero bytes and would
    // otherwise be cut short.
    const std::string rle = std::string("BM") + std::string(12, '\0') + bmp_info_header(tall) +
                            std::string("\x10\x20\x30\x00", 4) + std::string("\x00\x01", 2);
    // A 1-bit picture whose filtered rows (1025 bytes each) pass the limit.
    BmpInfoFields wide;
    wide.width = 8192;
    wide.height = 65536;
    wide.bit_count = 1;
    wide.clr_used = 2;
    // 8192 one-bit pixels are 1024 bytes a row, so 65536 rows make 64 MiB of pixel data behind a
    // table of two colours.
    const std::string beyond = std::string("BM") + std::string(12, '\0') + bmp_info_header(wide) +
                               std::string("\x10\x20\x30\x00\xF0\xE0\xD0\x00", 8) +
                               std::string(size_t{1024} << 16, '\x5A');
    // Guards the premise of the case: if the limit were raised above these 1025 * 65536 bytes, the
    // picture would no longer take the row-by-row path.
    ASSERT_GT(u64{1025} << 16, PNG_WHOLE_BUFFER_LIMIT);
    // The filtered rows, and the compressed data beside them: a little more than the rows.
    auto filtered = [](u64 rows, u64 row_bytes) { return rows * (row_bytes + 1) * 1025 / 1000 + 4096; };
    struct Row {
        const char* what;
        std::string bmp;
        bool png;
        u64 largest;  // the largest block allowed
        u64 canvas;   // the lazily zeroed block expected, 0 = none
    };
    const u64 row_only = 256u << 10;  // zlib's window and tables
    // The bounds are tight enough to notice what must not be there. The 2^18 rows of one pixel
    // allow 1,078,886 bytes, while an array of 8-byte row addresses would take 2 MiB. The opaque
    // 512 x 512 picture allows 810,713 bytes, while a 32-bit copy would take 1 MiB. The canvas of
    // the run-length cases is 14 + 40 + 4 header bytes plus 4 bytes for each of the 2^20 rows.
    const std::vector<Row> rows = {
        {"24 bits, 2^18 rows, as PNG", bmp_file(test_picture(1, 1 << 18, 7), BmpForm::rgb24), true,
         filtered(1 << 18, 3), 0},
        {"16 bits top-down as PNG", bmp_file(test_picture(512, 512, 7), BmpForm::rgb555, {.top_down = true}), true,
         filtered(512, 3 * 512), 0},
        {"32 bits with alpha as PNG", bmp_file(with_varying_alpha(test_picture(512, 512, 7)), BmpForm::bitfields32_swapped),
         true, filtered(512, 4 * 512), 0},
        {"1 bit beyond the whole-picture limit as PNG", beyond, true, row_only, 0},
        {"32 bits without alpha as BMP", bmp_file(test_picture(512, 512, 7), BmpForm::rgb32), false, row_only, 0},
        {"RLE8, 2^20 rows, as PNG", rle, true, row_only, 14 + 44 + 4 * (u64{1} << 20)},
        {"RLE8, 2^20 rows, as BMP", rle, false, row_only, 14 + 44 + 4 * (u64{1} << 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(row.bmp.empty());
        StreamPtr out(bytes_stream_create(""));
        // Clears the record after the BMP and the stream have been made, so the values read below
        // belong to this one write.
        heap_test_reset_largest_request();
        const DibImage image = bmp_file_dib(bytes(row.bmp));
        EXPECT_TRUE(row.png ? dib_write_png(out.get(), image, 1) : dib_write_bmp(out.get(), image));
        EXPECT_LE(heap_test_largest_request(), row.largest);
        // Must match exactly: a missing canvas is as much a failure as an unexpected one in a case
        // that should have none.
        EXPECT_EQ(heap_test_largest_zeroed_request(), row.canvas);
        // The 64 MiB picture is left out of the decoding. For that one only the return value and
        // the memory figures are checked.
        if (row.png && row.bmp.size() < (16u << 20)) {
            const PngDecoded d = png_decode(bytes_stream_data(out.get()));
            EXPECT_TRUE(d.ok) << d.error;
        }
    }
}

TEST(EncodePng, RejectsMissingOrMalformedArguments) {
    StreamPtr out(bytes_stream_create(""));
    // Four bytes serve both kinds of call: four 8-bit indices for the palette encoder, or one
    // truecolour pixel.
    u8 row[4] = {0, 1, 2, 3};
    u8* rows[1] = {row};
    const u8 table[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    // The valid call comes first, so each refusal after it can be traced to the one argument that
    // was changed: no rows, no table, an empty table, a depth of 2, a negative width, and for
    // truecolour a negative height, no stream and no rows.
    EXPECT_TRUE(encode_png_palette(out.get(), rows, 4, 1, 8, table, 2, 9));  // indices 2, 3 padded white
    EXPECT_FALSE(encode_png_palette(out.get(), nullptr, 4, 1, 8, table, 2, 9));
    EXPECT_FALSE(encode_png_palette(out.get(), rows, 4, 1, 8, nullptr, 2, 9));
    EXPECT_FALSE(encode_png_palette(out.get(), rows, 4, 1, 8, table, 0, 9));
    EXPECT_FALSE(encode_png_palette(out.get(), rows, 4, 1, 2, table, 2, 9));
    EXPECT_FALSE(encode_png_palette(out.get(), rows, -4, 1, 8, table, 2, 9));
    EXPECT_FALSE(encode_png_truecolor(out.get(), rows, 1, -1, false, 9));
    EXPECT_FALSE(encode_png_truecolor(nullptr, rows, 1, 1, false, 9));
    EXPECT_FALSE(encode_png_truecolor(out.get(), nullptr, 1, 1, false, 9));
    // A zero-sized image has no PNG form: false, nothing left allocated.
    const i64 live = heap_test_live_blocks();
    EXPECT_FALSE(encode_png_truecolor(out.get(), rows, 0, 1, false, 9));
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(BmpStreamWritePng, ReadsTheBmpAtThePositionAndRestoresIt) {
    const TestPicture picture = test_picture(7, 5, 16);
    const std::string bmp = bmp_file(picture, BmpForm::rle4);
    // The BMP sits between other bytes, so reading from the start of the stream instead of the
    // current position would find "head" and fail.
    StreamPtr in(bytes_stream_create("head" + bmp + "tail"));
    ASSERT_TRUE(stream_seek64(in.get(), 4, STREAM_SEEK_BEGIN));
    StreamPtr out(bytes_stream_create(""));
    // With both limits at U32_ALL the size is not stated, and the bytes after the bitmap must not
    // disturb the reading.
    EXPECT_TRUE(bmp_stream_write_png(out.get(), in.get(), U32_ALL, U32_ALL, 9));
    u64 position = 0;
    ASSERT_TRUE(stream_tell64(in.get(), &position));
    EXPECT_EQ(position, 4u);
    const PngDecoded d = png_decode(bytes_stream_data(out.get()));
    ASSERT_TRUE(d.ok);
    // Run-length compression does not change the kind of PNG: a 4-bit source gives a 4-bit palette
    // image.
    EXPECT_EQ(d.bit_depth, 4);
    EXPECT_EQ(picture_difference(picture, d.picture), "");

    StreamPtr out2(bytes_stream_create(""));
    // Relies on the position restored by the first call. The stated size is one byte short of the
    // file, so the call must fail, and it has to put the position back in that case too.
    EXPECT_FALSE(bmp_stream_write_png(out2.get(), in.get(), static_cast<u32>(bmp.size() - 1), 0, 9));
    ASSERT_TRUE(stream_tell64(in.get(), &position));
    EXPECT_EQ(position, 4u);

    StreamPtr out3(bytes_stream_create(""));
    EXPECT_TRUE(bmp_memory_write_png(out3.get(), bytes(bmp), bmp.size(), 0));
    // One byte less cuts into the end-of-bitmap marker. The size passed in is binding even though
    // the full file is there in memory.
    EXPECT_FALSE(bmp_memory_write_png(out3.get(), bytes(bmp), bmp.size() - 1, 0));
    EXPECT_FALSE(bmp_memory_write_png(out3.get(), nullptr, 100, 0));
}

}  // namespace
