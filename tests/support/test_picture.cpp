/*
 * Generates reproducible pictures by arithmetic on pixel coordinates, with no random input.
 * test_picture picks a colour number for each pixel and test_picture_colour turns it into a value;
 * the alpha helpers take a picture by value and return the changed copy. picture_colours and
 * picture_difference scan rows from the top, so their results depend on pixel order.
 */
#include "support/test_picture.h"

#include <algorithm>
#include <cstdio>

u32 test_picture_colour(u32 i) {
    // 67, 151 and 29 are odd, so each channel alone is already distinct for 256 colours.
    const u32 r = (i * 67 + 13) & 0xFF;
    const u32 g = (i * 151 + 101) & 0xFF;
    // Colour 0 comes out as 0xFF0D65C8 (13, 101, 200) and colour 1 as 0xFF50FCE5.
    const u32 b = (i * 29 + 200) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TestPicture test_picture(u32 width, u32 height, u32 colours) {
    // The colour count is a divisor below, so 0 must not get through.
    if (colours == 0) colours = 1;
    TestPicture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // In row 0 at width 16, x = 0 to 7 give numbers 0 to 7, x = 8 to 11 give 2, and x = 12
            // to 15 give 3.
            u32 index = x < width / 2 ? (x + y) % colours : (x / 4 + 2 * y) % colours;
            if (y % 4 == 2 && x >= 1 && x < 6) index = 0;
            p.at(x, y) = test_picture_colour(index);
        }
    }
    return p;
}

TestPicture with_varying_alpha(TestPicture picture) {
    for (u32 y = 0; y < picture.height; ++y)
        for (u32 x = 0; x < picture.width; ++x) {
            // 37 is odd, so along a row 256 successive pixels have different alphas.
            const u32 a = (x * 37 + y * 91 + 0x40) & 0xFF;
            picture.at(x, y) = (picture.at(x, y) & 0xFFFFFF) | (a << 24);
        }
    return picture;
}

TestPicture with_alpha(TestPicture picture, u8 a) {
    for (u32& px : picture.pixels) px = (px & 0xFFFFFF) | (static_cast<u32>(a) << 24);
    return picture;
}

std::vector<u32> picture_colours(const TestPicture& picture) {
    std::vector<u32> colours;
    for (u32 px : picture.pixels)
        if (std::find(colours.begin(), colours.end(), px) == colours.end()) colours.push_back(px);
    return colours;
}

std::string picture_difference(const TestPicture& expected, const TestPicture& actual) {
    char text[160];
    // Must come first: at() does no bounds check, and the loops below index both pictures with the
    // expected size.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.pixels.size() != actual.pixels.size()) {
        std::snprintf(text, sizeof text, "size differs: expected %ux%u, got %ux%u", expected.width,
                      expected.height, actual.width, actual.height);
        return text;
    }
    for (u32 y = 0; y < expected.height; ++y)
        for (u32 x = 0; x < expected.width; ++x)
            if (expected.at(x, y) != actual.at(x, y)) {
                std::snprintf(text, sizeof text, "first difference at (%u, %u): expected 0x%08X, got 0x%08X",
                              x, y, expected.at(x, y), actual.at(x, y));
                return text;
            }
    return "";
}
