// The parts that write the game's formats back: PGD and BGM writers read back by the
// decoders, pictures re-encoded at the bit depth they replace, PNG reading, and the names
// that lead from an entry to the file its conversion wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/bgm.h"
#include "formats/bgm_write.h"
#include "formats/pgd.h"
#include "formats/pgd_write.h"
#include "image/bmp_reencode.h"
#include "image/pixel_convert.h"
#include "image/png_decode.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "paths/entry_output_name.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/owners.h"
#include "support/pgd_writer.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/test_picture.h"

namespace {

// What a writer returns as a heap block and a size, as a string ("" for null).
template <typename Writer>
std::string written(Writer writer) {
    u32 size = 0;
    u8* block = writer(&size);
    std::string out = block ? std::string(reinterpret_cast<const char*>(block), size) : "";
    heap_free(block);
    return out;
}

// The pointer is good only while s lives and is unchanged.
const u8* bytes_of(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
u32 size_of(const std::string& s) { return static_cast<u32>(s.size()); }

// The entry the PGD decoder presents for file, and its name; "" when it is no PGD.
std::string pgd_entry(const std::string& file, std::string* name = nullptr) {
    StreamPtr stream(bytes_stream_create(file));
    RecordPtr err(error_record_create(0));
    PgdDecoder* decoder = pgd_decoder_create("ui\\pic.pgd", stream.get(), U32_ALL, U32_ALL, nullptr, err.get());
    if (!decoder) return "";
    u32 size = 0;
    const u8* image = pgd_image(decoder, &size);
    // Copied before the decoder is destroyed, since the image is reached through the decoder.
    std::string entry(reinterpret_cast<const char*>(image), size);
    if (name) {
        TextPtr text(decoder->ops.get_entry_name(decoder, 0));
        *name = text.get();
    }
    pgd_decoder_destroy(decoder, err.get());
    return entry;
}

// The BMP payload is 64 x 48 while the header says 37 x 23. C_00 and plain carry the BMP through
// unchanged, whereas C_11 is built from the raw pixels and so needs the sizes to match.
TEST(PgdWrite, EachMethodReadsBackAsItsImage) {
    const TestPicture picture = with_varying_alpha(test_picture(37, 23, 40));
    std::string bgra;
    // Appends each pixel's four bytes in memory order, which on a little-endian machine is blue,
    // green, red, alpha.
    for (u32 px : picture.pixels) bgra.append(reinterpret_cast<const char*>(&px), 4);
    const std::string bmp = bmp_file(test_picture(64, 48, 30), BmpForm::rgb24);
    u8 header[PGD_HEADER_SIZE];
    pgd_header_init(header, 100, -20, 37, 23);

    struct Row {
        const char* what;
        std::string file;
        std::string entry;
    };
    const std::vector<Row> rows = {
        {"C_00", written([&](u32* n) { return pgd_write_c00(header, bytes_of(bmp), size_of(bmp), n); }), bmp},
        {"plain", written([&](u32* n) { return pgd_write_plain(header, bytes_of(bmp), size_of(bmp), n); }), bmp},
        {"C_11", written([&](u32* n) { return pgd_write_c11(header, bytes_of(bgra), 37, 23, 0, n); }),
         pgd_c11_expected_bmp(37, 23, bgra)},
    };
    for (const Row& row : rows) {
        std::string name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the row's name and not two binary
        // images.
        EXPECT_TRUE(pgd_entry(row.file, &name) == row.entry) << row.what;
        // The extension is dropped and the header's position is appended: x 100 and y -20 give
        // "_pgdx100y-20".
        EXPECT_EQ(name, "ui\\pic_pgdx100y-20") << row.what;
    }
    // A C_11 field larger than the planes is what game files may hold; smaller is refused.
    EXPECT_EQ(written([&](u32* n) { return pgd_write_c11(header, bytes_of(bgra), 37, 23, 37 * 23 * 4 - 1, n); }), "");
    const std::string larger =
        written([&](u32* n) { return pgd_write_c11(header, bytes_of(bgra), 37, 23, 37 * 23 * 4 + 8, n); });
    EXPECT_TRUE(pgd_entry(larger) == pgd_c11_expected_bmp(37, 23, bgra));
}

TEST(BgmWrite, KeepsTheHeaderAndReadsBackAsItsAudio) {
    const std::string wave = make_wave(std::string(3000, '\x41'));
    const u8 header[BGM_WRITE_HEADER_SIZE] = {'h', 'e', 'a', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
    const std::string file = written([&](u32* n) { return bgm_write(header, bytes_of(wave), size_of(wave), n); });
    EXPECT_EQ(file, make_bgm(wave, std::string(reinterpret_cast<const char*>(header), 12)));
    StreamPtr stream(bytes_stream_create(file));
    RecordPtr err(error_record_create(0));
    BgmDecoder* decoder = bgm_decoder_create("op.bgm", stream.get(), U32_ALL, U32_ALL, nullptr, err.get());
    ASSERT_NE(decoder, nullptr);
    bgm_decoder_destroy(decoder, err.get());
    // A null header yields 12 zero bytes. The audio is passed through as given, so 4 bytes of it
    // make a file of 16.
    const std::string zeros = written([&](u32* n) { return bgm_write(nullptr, bytes_of(wave), 4, n); });
    EXPECT_EQ(zeros, std::string(12, '\0') + wave.substr(0, 4));
}

// A dib_to_32bpp image of a BMP file held in a string.
struct Picture32 {
    BmpFileImageHolder holder;
    explicit Picture32(const std::string& bmp) {
        // A constructor cannot use ASSERT, which returns a value-less statement, so a failed
        // conversion is only recorded here.
        EXPECT_TRUE(dib_to_32bpp(&holder.image, bmp_file_dib(reinterpret_cast<const u8*>(bmp.data()))));
    }
};

// The field is 16 bits wide and follows the file header, so image has to be a complete BMP file
// with its headers.
u32 bit_count_of(const BmpFileImage& image) { return load_u16le(image.data + BMP_FILE_HEADER_SIZE + BI_BIT_COUNT); }

TEST(BmpReencode, EveryFormKeepsItsDepthWhenThePixelsFit) {
    for (const BmpForm form : ALL_BMP_FORMS) {
        // A maximum of 0 means the form has no colour limit, and 200 is used instead. The next
        // line also caps larger tables at 200, so a 16-colour form gets 16 and a 256-colour form
        // 200.
        const u32 colours = bmp_form_max_colours(form) ? bmp_form_max_colours(form) : 200;
        TestPicture picture = test_picture(13, 6, colours < 200 ? colours : 200);
        // Gives the fourth byte a meaning, so the round trip has to carry it along instead of
        // dropping it.
        if (form == BmpForm::rgb32) picture = with_varying_alpha(picture);
        const std::string original = bmp_file(picture, form);
        ASSERT_FALSE(original.empty()) << bmp_form_name(form);
        Picture32 pixels(original);
        BmpFileImageHolder out;
        // Starts at the opposite of the expected answer, so the check below notices a call that
        // never sets it.
        bool kept = false;
        ASSERT_TRUE(bmp_reencode_like(&out.image, bmp_file_dib(reinterpret_cast<const u8*>(original.data())),
                                      pixels.holder.image, &kept))
            << bmp_form_name(form);
        EXPECT_TRUE(kept) << bmp_form_name(form);
        EXPECT_EQ(bit_count_of(out.image), bmp_form_bit_count(form)) << bmp_form_name(form);
        // Expanding the result again and comparing pixels leaves the encoder free to order a
        // colour table differently from the original.
        Picture32 back(std::string(reinterpret_cast<const char*>(out.image.data), out.image.length));
        EXPECT_TRUE(bmp_32bpp_same_picture(back.holder.image, pixels.holder.image)) << bmp_form_name(form);
    }
}

TEST(BmpReencode, PixelsThatDoNotFitBecome32Bit) {
    struct Row {
        const char* what;
        BmpForm form;
        TestPicture edited;
    };
    TestPicture new_colour = test_picture(13, 6, 16);
    // Red 0x12 has bits below the top five, so 5-5-5 cannot hold it. In the 4-bit case it is one
    // colour more than the 16 the original was made with.
    new_colour.at(2, 3) = 0xFF123457;
    const std::vector<Row> rows = {
        {"a colour outside the table", BmpForm::bits4, new_colour},
        {"an alpha channel in a 24-bit picture", BmpForm::rgb24, with_varying_alpha(test_picture(13, 6, 16))},
        {"colours finer than 5-5-5", BmpForm::rgb555, new_colour},
    };
    for (const Row& row : rows) {
        const std::string original = bmp_file(test_picture(13, 6, 16), row.form);
        // The edited pixels arrive as 32-bit, while the original supplies only the form to
        // imitate.
        Picture32 edited(bmp_file(row.edited, BmpForm::rgb32));
        BmpFileImageHolder out;
        bool kept = true;
        ASSERT_TRUE(bmp_reencode_like(&out.image, bmp_file_dib(reinterpret_cast<const u8*>(original.data())),
                                      edited.holder.image, &kept))
            << row.what;
        EXPECT_FALSE(kept) << row.what;
        EXPECT_EQ(bit_count_of(out.image), 32u) << row.what;
        Picture32 back(std::string(reinterpret_cast<const char*>(out.image.data), out.image.length));
        EXPECT_TRUE(bmp_32bpp_same_picture(back.holder.image, edited.holder.image)) << row.what;
    }
}

// Fourth bytes that are 0 throughout count as no alpha and equal a 24-bit picture; varying ones
// are part of the picture.
TEST(BmpReencode, SamePictureIgnoresFourthBytesWithoutRealAlpha) {
    const TestPicture picture = test_picture(9, 4, 20);
    Picture32 opaque(bmp_file(picture, BmpForm::rgb24));
    Picture32 zero_alpha(bmp_file(with_alpha(picture, 0), BmpForm::rgb32));
    Picture32 varying(bmp_file(with_varying_alpha(picture), BmpForm::rgb32));
    TestPicture moved = picture;
    // Changes the lowest blue bit of the last column in the last row, which a comparison that is
    // tolerant or stops early would miss.
    moved.at(8, 3) ^= 1;
    Picture32 other(bmp_file(moved, BmpForm::rgb24));
    Picture32 smaller(bmp_file(test_picture(9, 3, 20), BmpForm::rgb24));
    EXPECT_TRUE(bmp_32bpp_same_picture(opaque.holder.image, zero_alpha.holder.image));
    EXPECT_FALSE(bmp_32bpp_same_picture(opaque.holder.image, varying.holder.image));
    EXPECT_FALSE(bmp_32bpp_same_picture(opaque.holder.image, other.holder.image));
    EXPECT_FALSE(bmp_32bpp_same_picture(opaque.holder.image, smaller.holder.image));
}

// The expected pixels come from png_decode in the test support, so the decoder is not checked
// against itself. At 11 x 7 the picture does not fill the 8 x 8 blocks that PNG interlacing works
// in, so incomplete passes occur.
TEST(PngDecode, EveryKindReadsAsAViewerShowsIt) {
    for (const PngKind kind : {PngKind::palette, PngKind::grey, PngKind::grey_alpha, PngKind::rgb, PngKind::rgba}) {
        for (const bool interlaced : {false, true}) {
            PngRecipe recipe;
            recipe.kind = kind;
            recipe.width = 11;
            recipe.height = 7;
            recipe.interlaced = interlaced;
            const std::string png = png_write(recipe);
            const PngDecoded expected = png_decode(png);
            ASSERT_TRUE(expected.ok);
            BmpFileImageHolder out;
            ASSERT_TRUE(png_decode_to_32bpp(reinterpret_cast<const u8*>(png.data()), png.size(), &out.image));
            const u8* rows = out.image.data + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
            // The output is stored bottom row first, with 4 bytes per pixel and no padding. The
            // top left pixel therefore lies at (6 * 11 + 0) * 4 = 264.
            for (u32 y = 0; y < recipe.height; ++y)
                for (u32 x = 0; x < recipe.width; ++x)
                    ASSERT_EQ(load_u32le(rows + ((recipe.height - 1 - y) * recipe.width + x) * 4),
                              expected.picture.at(x, y))
                        << static_cast<int>(kind) << " at " << x << "," << y;
        }
    }
    const std::string png = png_write(PngRecipe{});
    BmpFileImageHolder out;
    // The last chunk, IEND, takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
    // chunk before it.
    EXPECT_FALSE(png_decode_to_32bpp(reinterpret_cast<const u8*>(png.data()), png.size() - 20, &out.image));
    EXPECT_FALSE(png_decode_to_32bpp(reinterpret_cast<const u8*>("BM"), 2, &out.image));
    EXPECT_EQ(out.image.data, nullptr);
}

// Headers that promise more than the file holds are refused before anything is allocated for
// them: a PNG of 65 bytes claiming 30000 x 30000 pixels, and a chunk whose length claims 128 MiB.
TEST(PngDecode, ClaimsBeyondWhatTheFileHoldsAreRefusedBeforeAllocating) {
    std::string ihdr(13, '\0');
    // The explicit length of 4 is needed because the bytes begin with zeros; without it the string
    // would be empty and replace would shorten the header.
    for (const size_t at : {0u, 4u}) ihdr.replace(at, 4, std::string("\x00\x00\x75\x30", 4));  // 30000
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    const std::string idat("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
    const std::string bomb = png_join_chunks({{"IHDR", ihdr}, {"IDAT", idat}, {"IEND", ""}});
    ASSERT_LT(bomb.size(), 70u);
    std::string long_chunk = png_write(PngRecipe{});
    // A tEXt chunk after IHDR whose length says 128 MiB, cut off after its type.
    long_chunk = long_chunk.substr(0, 33) + std::string("\x08\x00\x00\x00tEXt", 8) + long_chunk.substr(33);
    // Reset after the inputs are built, so the figure covers the decoder's requests alone.
    heap_test_reset_largest_request();
    BmpFileImageHolder out;
    PngDecodeProblem problem;
    EXPECT_FALSE(png_decode_to_32bpp(reinterpret_cast<const u8*>(bomb.data()), bomb.size(), &out.image, &problem));
    // 30000 x 30000 pixels at 4 bytes would be 3.6 GB; the 1 MiB limit shows that no such block
    // was even asked for.
    EXPECT_LT(heap_test_largest_request(), u64{1} << 20);
    // The claimed size is handed back with the refusal, so a caller can name it.
    EXPECT_TRUE(problem.claims_too_much);
    EXPECT_EQ(problem.width, 30000u);
    EXPECT_EQ(problem.height, 30000u);
    // The ancillary chunk is passed over without its block; the picture is still read.
    heap_test_reset_largest_request();
    BmpFileImageHolder picture;
    EXPECT_TRUE(png_decode_to_32bpp(reinterpret_cast<const u8*>(long_chunk.data()), long_chunk.size(), &picture.image));
    EXPECT_LT(heap_test_largest_request(), u64{1} << 20);
}

// The name is split at its last separator: the underscores go in front of the file part and extra
// in front of the whole.
TEST(EntryOutputName, ComposesAsOutputNamingDoes) {
    struct Row {
        const char* extra;
        const char* name;
        u32 underscores;
        const char* extension;
        const char* expected;
    };
    // A null extension keeps the one in the name, and a given one replaces it. "a\.." cancels
    // itself out, which leaves "b\c.dat". "con" is a reserved device name on Windows, so it gets
    // an underscore before its extension.
    const Row rows[] = {
        {"", "bg01.pgd", 0, ".bmp", "bg01.bmp"},
        {"", "ui\\btn_pgdx40y300", 1, ".png", "ui\\_btn_pgdx40y300.png"},
        {"voice_pac\\", "v01.wav", 0, ".wav", "voice_pac\\v01.wav"},
        // 表 and ソ end in the byte 0x5C, which is no separator.
        {"", "scenario\\台本ソース.txt", 2, nullptr, "scenario\\__台本ソース.txt"},
        {"表_pac\\", "表.bin", 0, nullptr, "表_pac\\表.bin"},
        {"", "a\\..\\b\\c.dat", 0, nullptr, "b\\c.dat"},
        {"", "con.txt", 0, nullptr, "con_.txt"},
    };
    for (const Row& row : rows) {
        TextPtr name(entry_output_name(row.extra, row.name, row.underscores, row.extension));
        ASSERT_NE(name, nullptr) << row.name;
        EXPECT_STREQ(name.get(), row.expected) << row.name;
    }
}

}  // namespace
