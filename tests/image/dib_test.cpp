/*
 * Checks how a DIB header is measured, validated, rewritten and found inside a BMP file. Small
 * builders fill header fields, bmp_info_header turns them into raw bytes, and the functions under
 * test read those bytes back. Sizes and pixel counts come from one table, in which a pair of zeros
 * stands for a rejected header. The later tests cover the row stride formula, the header prepared
 * for output, and the pointers into a complete file.
 */
#include "image/dib.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/byte_order.h"
#include "support/bmp_writer.h"

namespace {

const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// The same bytes go to both size functions, so a rejected case must carry 0 in both fields: a
// header is refused as a whole, even when only its pixel size is wrong.
struct HeaderCase {
    const char* name;
    BmpInfoFields fields;
    u32 header_size;  // 0 = invalid
    u32 pixel_bytes;
};

BmpInfoFields info(u16 bits, i32 width, i32 height, u32 compression = 0, u32 clr_used = 0,
                   u32 size_image = 0) {
    BmpInfoFields f;
    f.bit_count = bits;
    f.width = width;
    f.height = height;
    f.compression = compression;
    f.clr_used = clr_used;
    f.size_image = size_image;
    return f;
}

// Leaves the other fields at their defaults, so a rejection can be put down to the header size
// alone. with_planes does the same for the plane count.
BmpInfoFields with_size(u32 size) {
    BmpInfoFields f;
    f.size = size;
    return f;
}

BmpInfoFields with_planes(u16 planes) {
    BmpInfoFields f;
    f.planes = planes;
    return f;
}

TEST(DibHeader, SizesAndRejectionRules) {
    // The header size is 40 bytes, plus 12 for bitfield masks, plus 4 per table entry: 32 bits
    // with masks and one entry gives 40 + 12 + 4 = 56. Rows are rounded up to 4 bytes, so 24 bits
    // at 3x-2 takes 12 * 2 = 24 bytes. A stated image size of 100 still gives 24, while 20 is too
    // small and rejects the header. Run-length data has no computable size, so there the stated
    // size is required and returned. The overflow cases sit at the edge of 32 bits: 16384 * 4 *
    // 65536 is exactly 2^32, and one row fewer fits.
    const HeaderCase cases[] = {
        // Default colour tables and masks.
        {"1 bit, default table", info(1, 1, 1), 48, 4},
        {"4 bits, default table", info(4, 1, 1), 104, 4},
        {"8 bits, default table", info(8, 1, 1), 1064, 4},
        {"16 bits", info(16, 3, 2), 40, 16},
        {"16 bits, bitfields", info(16, 1, 1, 3), 52, 4},
        {"24 bits", info(24, 1, 1), 40, 4},
        {"32 bits, bitfields", info(32, 1, 1, 3), 52, 4},
        {"8 bits, 300 entries (not capped)", info(8, 1, 1, 0, 300), 1240, 4},
        {"8 bits, 2 entries", info(8, 1, 1, 0, 2), 48, 4},
        {"24 bits, skipped table of 2", info(24, 1, 1, 0, 2), 48, 4},
        {"32 bits, bitfields and table of 1", info(32, 1, 1, 3, 1), 56, 4},
        // Row stride and biSizeImage.
        {"24 bits 3x-2", info(24, 3, -2), 40, 24},
        {"24 bits 3x-2, size 24", info(24, 3, -2, 0, 0, 24), 40, 24},
        {"24 bits 3x-2, size 100", info(24, 3, -2, 0, 0, 100), 40, 24},
        {"24 bits 3x-2, size 20", info(24, 3, -2, 0, 0, 20), 0, 0},
        {"1 bit 33 wide", info(1, 33, 2), 48, 16},
        // Run-length forms.
        {"RLE8", info(8, 4, 10, 1, 0, 100), 1064, 100},
        {"RLE4", info(4, 4, 10, 2, 0, 7), 104, 7},
        {"RLE8 top-down", info(8, 4, -10, 1, 0, 100), 0, 0},
        {"RLE4 top-down", info(4, 4, -10, 2, 0, 100), 0, 0},
        {"RLE8 without size", info(8, 4, 10, 1), 0, 0},
        {"RLE8 size overflowing", info(8, 4, 10, 1, 0, 0xFFFFFFFF), 0, 0},
        // Compression by bit count.
        {"1 bit RLE", info(1, 1, 1, 1), 0, 0},
        {"4 bits RLE8", info(4, 1, 1, 1, 0, 8), 0, 0},
        {"8 bits RLE4", info(8, 1, 1, 2, 0, 8), 0, 0},
        {"8 bits bitfields", info(8, 1, 1, 3), 0, 0},
        {"16 bits RLE8", info(16, 1, 1, 1, 0, 8), 0, 0},
        {"24 bits bitfields", info(24, 1, 1, 3), 0, 0},
        {"32 bits compression 4", info(32, 1, 1, 4), 0, 0},
        {"2 bits", info(2, 1, 1), 0, 0},
        {"0 bits", info(0, 1, 1), 0, 0},
        // Other header versions and fields.
        {"108-byte header", with_size(108), 0, 0},
        {"124-byte header", with_size(124), 0, 0},
        {"12-byte header", with_size(12), 0, 0},
        {"2 planes", with_planes(2), 0, 0},
        {"0 planes", with_planes(0), 0, 0},
        {"width 0", info(24, 0, 1), 0, 0},
        {"width negative", info(24, -1, 1), 0, 0},
        {"height 0", info(24, 1, 0), 0, 0},
        {"height INT32_MIN", info(24, 1, INT32_MIN), 0, 0},
        // Overflows.
        {"width x 32 overflows", info(32, 0x08000000, 1), 0, 0},
        {"width x 24 + 31 overflows", info(24, 178956970, 1), 0, 0},
        {"stride x height overflows", info(32, 16384, 65536), 0, 0},
        {"table x 4 overflows", info(8, 1, 1, 0, 0x40000000), 0, 0},
        {"40 + table overflows", info(8, 1, 1, 0, 0x3FFFFFFF), 0, 0},
        {"table + masks + pixels overflow", info(32, 16384, 65535, 3, 0x4000), 0, 0},
        {"large but fitting", info(32, 16384, 65535), 40, 0xFFFF0000},
    };
    for (const HeaderCase& c : cases) {
        const std::string h = bmp_info_header(c.fields);
        EXPECT_EQ(dib_header_size(bytes(h)), c.header_size) << c.name;
        EXPECT_EQ(dib_pixel_bytes(bytes(h)), c.pixel_bytes) << c.name;
    }
    // A null header counts as an invalid one and gives 0 rather than being read.
    EXPECT_EQ(dib_header_size(nullptr), 0u);
    EXPECT_EQ(dib_pixel_bytes(nullptr), 0u);
}

TEST(DibHeader, RowStride) {
    // The stride is the row's bits rounded up to whole 32-bit words, in bytes. 33 one-bit pixels
    // need two words, so 8 bytes; three 24-bit pixels are 9 bytes and become 12, the same as four
    // pixels that fill 12 exactly.
    const struct {
        u32 bits, width, stride;
    } cases[] = {{1, 1, 4}, {1, 32, 4}, {1, 33, 8}, {4, 9, 8}, {8, 5, 8}, {16, 3, 8}, {24, 3, 12}, {24, 4, 12}, {32, 5, 20}};
    for (const auto& c : cases) EXPECT_EQ(dib_row_stride(c.bits, c.width), c.stride) << c.bits << " bits, width " << c.width;
}

TEST(DibHeader, OutputNormalisation) {
    // The important-colour count survives up to the size of the colour table and becomes 0 above
    // it. The table size is the stated count if there is one, not capped by the depth (300 stays
    // valid at 4 bits), else 2 to the power of the depth for palette forms, else none: 24 bits
    // with no table resets even a count of 1.
    const struct {
        u16 bits;
        u32 clr_used;
        u32 important;
        u32 expected_important;
    } cases[] = {
        {8, 0, 256, 256}, {8, 0, 257, 0}, {8, 16, 16, 16}, {8, 16, 17, 0}, {1, 0, 2, 2}, {1, 0, 3, 0},
        {4, 300, 300, 300}, {24, 0, 1, 0}, {16, 4, 4, 4}, {32, 4, 5, 0},
    };
    for (const auto& c : cases) {
        // The negative height, the plane count of 7 and the resolutions set below all differ from
        // the values expected afterwards, so a field that was left untouched fails the test.
        BmpInfoFields f = info(c.bits, 2, -3, 0, c.clr_used);
        f.clr_important = c.important;
        f.planes = 7;
        std::string h = bmp_info_header(f);
        u8* header = reinterpret_cast<u8*>(h.data());
        store_i32le(header + BI_X_PELS_PER_METER, 2835);
        store_i32le(header + BI_Y_PELS_PER_METER, 2835);
        dib_normalize_output_header(header, 1234);
        EXPECT_EQ(load_u32le(header + BI_CLR_IMPORTANT), c.expected_important) << c.bits << "/" << c.clr_used << "/" << c.important;
        EXPECT_EQ(load_i32le(header + BI_HEIGHT), 3);
        EXPECT_EQ(load_u16le(header + BI_PLANES), 1);
        EXPECT_EQ(load_u32le(header + BI_SIZE_IMAGE), 1234u);
        EXPECT_EQ(load_i32le(header + BI_X_PELS_PER_METER), 0);
        EXPECT_EQ(load_i32le(header + BI_Y_PELS_PER_METER), 0);
    }
}

TEST(DibHeader, LocatesThePartsOfABmpFile) {
    const TestPicture picture = test_picture(3, 2, 4);
    const std::string file = bmp_file(picture, BmpForm::bits8, {.exact_palette = true});
    const DibImage dib = bmp_file_dib(bytes(file));
    EXPECT_EQ(dib.header, bytes(file) + 14);
    // The pixels follow the 14-byte file header, the 40-byte info header and 4 bytes for each
    // colour. With exact_palette the table is as long as the picture's set of colours, not the
    // full 256 entries.
    EXPECT_EQ(dib.pixels, bytes(file) + 14 + 40 + 4 * picture_colours(picture).size());
    std::string broken = file;
    // Byte 14 is the low byte of the info header's own size, so 40 becomes 41. An unsupported
    // header gives a null pixel pointer, which callers can test for.
    broken[14] = 41;
    EXPECT_EQ(bmp_file_dib(bytes(broken)).pixels, nullptr);
}

}  // namespace
