// One deterministic source picture for the image tests and fixtures: the BMP, TGA and PNG
// writers build their files from it, and decoded output is compared with it.
#pragma once
#include <string>
#include <vector>

#include "base/types.h"

struct TestPicture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u32> pixels;  // 0xAARRGGBB, top row first

    u32 at(u32 x, u32 y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    u32& at(u32 x, u32 y) { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const TestPicture&) const = default;
};

// An opaque width x height picture with at most `colours` (1-256) distinct colours: the
// left half changes colour at every pixel, the right half has runs of four, and every fourth
// row has a run of five pixels of colour 0 (the first colour), so run-length writers produce
// absolute runs, encoded runs and skips.
TestPicture test_picture(u32 width, u32 height, u32 colours);
// Colour number i of test_picture (opaque, distinct for i < 256).
u32 test_picture_colour(u32 i);
// The same picture with alpha values that vary from pixel to pixel (a real alpha channel).
TestPicture with_varying_alpha(TestPicture picture);
// Every alpha set to a.
TestPicture with_alpha(TestPicture picture, u8 a);

// Distinct colours in order of first use (top row first); the palette the writers store.
std::vector<u32> picture_colours(const TestPicture& picture);

// "first difference at (x, y): expected 0x..., got 0x..." or "" when equal (for test messages).
std::string picture_difference(const TestPicture& expected, const TestPicture& actual);
