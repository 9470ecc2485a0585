// BMP files in every form the system accepts, built from a TestPicture, and an independent
// reader for the BMP files the system writes. For tests, fixtures and fuzz seeds.
#pragma once
#include <string>
#include <vector>

#include "base/types.h"
#include "support/test_picture.h"

enum class BmpForm {
    bits1,                // palette, 2 colours
    bits4,                // palette, 16 colours
    bits8,                // palette, 256 colours
    rle4,                 // BI_RLE4 with encoded runs, absolute runs and deltas
    rle8,                 // BI_RLE8 likewise
    rgb555,               // 16 bits, BI_RGB (5-5-5)
    bitfields565,         // 16 bits, BI_BITFIELDS 5-6-5
    rgb24,                //
    rgb32,                // BI_RGB: blue, green, red, alpha
    bitfields32,          // BI_BITFIELDS with the default masks given explicitly
    bitfields32_swapped,  // BI_BITFIELDS, red 0xFF and blue 0xFF0000: bytes red, green, blue, alpha
};
inline constexpr BmpForm ALL_BMP_FORMS[] = {
    BmpForm::bits1,  BmpForm::bits4,        BmpForm::bits8, BmpForm::rle4,
    BmpForm::rle8,   BmpForm::rgb555,       BmpForm::bitfields565, BmpForm::rgb24,
    BmpForm::rgb32,  BmpForm::bitfields32, BmpForm::bitfields32_swapped};

const char* bmp_form_name(BmpForm form);
u32 bmp_form_bit_count(BmpForm form);
bool bmp_form_is_palette(BmpForm form);  // 1, 4, 8 bits (RLE included)
bool bmp_form_is_rle(BmpForm form);
// Most colours a picture may have in this form (palette forms), else 0 = no limit.
u32 bmp_form_max_colours(BmpForm form);

// A row of the writers' round-trip tables: every form, both row orders (the run-length forms
// bottom-up only), opaque and with varying alpha, on a 13 x 6 picture of as many colours as
// the form holds, at most 200.
struct BmpRoundTripCase {
    std::string name;  // the form's name, then " top-down" and " alpha" where they apply
    BmpForm form;
    bool top_down;
    bool real_alpha;
    TestPicture picture;
};
std::vector<BmpRoundTripCase> bmp_round_trip_cases();

struct BmpOptions {
    bool top_down = false;       // negative biHeight (ignored for RLE, which must be bottom-up)
    bool exact_palette = false;  // palette forms: biClrUsed = colours used, else 0 (full table)
    u32 extra_table_entries = 0;  // 16/24/32 bits: biClrUsed entries of a table that is skipped
    u32 gap = 0;                 // bytes between the header block and the rows (bfOffBits says so)
    u32 clr_important = 0;
    bool zero_size_image = false;  // biSizeImage 0 (not for RLE)
    // 40, or the longer headers editors write: 52 and 56 (colour masks, alpha mask in the
    // header), 108 (V4: sRGB colour space) and 124 (V5: with its rendering intent). From 52
    // bytes on, the masks of a BI_BITFIELDS form are in the header, the alpha mask (56 and
    // more) the bits the colour masks leave of a 32-bit pixel.
    u32 header_size = 40;
};

// A 40-byte info header with the given fields (for header-rule tests).
struct BmpInfoFields {
    u32 size = 40;
    i32 width = 1;
    i32 height = 1;
    u16 planes = 1;
    u16 bit_count = 24;
    u32 compression = 0;
    u32 size_image = 0;
    u32 clr_used = 0;
    u32 clr_important = 0;
};
std::string bmp_info_header(const BmpInfoFields& fields);

// A whole BMP file. Empty when the picture has more colours than the form holds.
std::string bmp_file(const TestPicture& picture, BmpForm form, const BmpOptions& options = {});

// Low level: a palette image from indices (top row first) and palette entries (0x00RRGGBB).
struct BmpPaletteImage {
    u32 width = 0;
    u32 height = 0;
    u32 bit_count = 8;    // 1, 4 or 8
    bool rle = false;     // BI_RLE4 / BI_RLE8 (4 and 8 bits)
    u32 clr_used = 0;     // written as given; the table holds palette.size() entries
    std::vector<u8> indices;
    std::vector<u32> palette;
};
std::string bmp_palette_file(const BmpPaletteImage& image, const BmpOptions& options = {});

// A run-length file of a 2 x 1 picture (under 70 bytes) whose header claims width x height:
// a reader must refuse it before allocating for the claim.
std::string bmp_run_length_bomb(u32 width, u32 height);

// Run-length encodings of index rows (top row first; the data is stored bottom row first).
std::string rle8_encode(const std::vector<u8>& indices, u32 width, u32 height);
std::string rle4_encode(const std::vector<u8>& indices, u32 width, u32 height);

// The picture a correct reader shows for `picture` written in `form`: 16-bit channels
// quantised (c5 x 255 / 31, c6 x 255 / 63), alpha kept only for a 32-bit form whose alpha
// is not all 0x00 or all 0xFF; everything else opaque.
TestPicture bmp_expected(const TestPicture& picture, BmpForm form);

struct BmpFileInfo {
    u32 file_size = 0;  // bfSize
    u32 off_bits = 0;   // bfOffBits
    i32 width = 0;
    i32 height = 0;
    u16 planes = 0;
    u16 bit_count = 0;
    u32 compression = 0;
    u32 size_image = 0;
    i32 x_pels = 0;
    i32 y_pels = 0;
    u32 clr_used = 0;
    u32 clr_important = 0;
    u32 masks[3] = {};
    std::vector<u32> palette;  // 0x00RRGGBB
};
// Reads an uncompressed BMP (BI_RGB or BI_BITFIELDS, either row order) with the rows at
// bfOffBits; palette indices beyond the table show white. Opaque unless 32 bits.
bool bmp_decode(const std::string& file, TestPicture* picture, BmpFileInfo* info = nullptr);
