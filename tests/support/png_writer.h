// Real PNG files for tests, fuzz seeds and benchmarks, written with libpng into a string,
// plus chunk-level helpers for building malformed variants.
#pragma once
#include <string>
#include <vector>

#include "base/types.h"

enum class PngKind { palette, grey, grey_alpha, rgb, rgba };

struct PngRecipe {
    PngKind kind = PngKind::rgb;
    u32 width = 4;
    u32 height = 3;
    bool interlaced = false;
    // tEXt, tIME, gAMA and pHYs before the image data and a tEXt after it; a palette image
    // also gets tRNS.
    bool ancillary = false;
    // Largest IDAT data size: small values split the image data over several IDAT chunks.
    u32 idat_size = 8192;
    int compression_level = 6;
    // The pixel bytes to store instead of png_test_pixels (same layout); not owned.
    const std::vector<u8>* pixels = nullptr;
};

// Bytes per pixel of a kind at 8 bits per channel (palette: one index byte).
u32 png_kind_channels(PngKind kind);
// The pixel bytes the writer stores, row after row without padding: a pattern that
// depends on x, y and the channel (palette indices cycle through the palette).
std::vector<u8> png_test_pixels(const PngRecipe& recipe);
// Number of palette entries the writer stores for a palette image.
inline constexpr u32 PNG_TEST_PALETTE_SIZE = 16;

// A complete PNG file; empty if libpng reports an error.
std::string png_write(const PngRecipe& recipe);

// Chunk level.
struct PngChunk {
    std::string type;  // four bytes
    std::string data;
};
std::string png_signature();
// One chunk with its big-endian length and a correct CRC.
std::string png_chunk(const std::string& type, const std::string& data);
// The chunks of a PNG file (after the signature); stops at the first malformed chunk.
std::vector<PngChunk> png_split_chunks(const std::string& png);
// Signature followed by the chunks.
std::string png_join_chunks(const std::vector<PngChunk>& chunks);
// A PNG file without its tIME and tEXt chunks, which hold the moment of writing; bytes that
// are no PNG come back unchanged.
std::string png_without_time_chunks(const std::string& bytes);
