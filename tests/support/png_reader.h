// Decodes a PNG with libpng's read API, for checking what the encoder wrote the way any
// viewer would read it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "support/test_picture.h"

struct PngDecoded {
    bool ok = false;  // libpng read the whole file without an error
    std::string error;
    std::vector<std::string> warnings;  // libpng's warnings and benign errors
    u32 width = 0;
    u32 height = 0;
    int colour_type = -1;
    int bit_depth = 0;
    u32 palette_entries = 0;
    bool has_time = false;
    int time_year = 0;  // tIME, UTC
    std::vector<std::pair<std::string, std::string>> texts;  // tEXt key, text
    // RGBA; opaque when the PNG has no alpha. Palette indices beyond PLTE are an error.
    TestPicture picture;
    std::vector<u8> indices;  // palette images: one index per pixel, top row first
};

PngDecoded png_decode(const std::string& png);
