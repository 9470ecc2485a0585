/*
 * Encodes small test images as PNG files in memory through libpng, and splits and rebuilds PNG
 * files chunk by chunk. png_write prepares pixels, row pointers, palette and texts in a PngJob;
 * png_run then makes the libpng calls, and sink_write gathers the output in png_write's string.
 * The chunk helpers work on the bytes directly and share the big-endian routines.
 */
#include "support/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace {

struct PngSink {
    std::string* out;
};

// The io pointer is the PngSink that png_run registered. libpng delivers the file in order and in
// pieces, so appending is enough.
void sink_write(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char*>(data), n);
}
// Has to exist although it does nothing: given a null flush function, libpng falls back to its
// stdio one, which would treat the PngSink as a FILE.
void sink_flush(png_structp) {}

int color_type_of(PngKind kind) {
    switch (kind) {
        case PngKind::palette: return PNG_COLOR_TYPE_PALETTE;
        case PngKind::grey: return PNG_COLOR_TYPE_GRAY;
        case PngKind::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PngKind::rgb: return PNG_COLOR_TYPE_RGB;
        case PngKind::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
}

// Everything libpng needs, prepared outside the setjmp frame so that a longjmp skips no
// C++ destructors.
struct PngJob {
    const PngRecipe* recipe;
    png_bytep* rows;
    png_color palette[PNG_TEST_PALETTE_SIZE];
    png_byte alpha[PNG_TEST_PALETTE_SIZE];
    png_text text_before[1];
    png_text text_after[1];
    png_time time;
    PngSink sink;
};

bool png_run(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end_info = png_create_info_struct(png);
    // setjmp returns 0 when called directly. An error in a later libpng call jumps back here with
    // a nonzero value, which turns it into a false result.
    if (!info || !end_info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (end_info) png_destroy_info_struct(png, &end_info);
        return false;
    }
    const PngRecipe& recipe = *job->recipe;
    png_set_write_fn(png, &job->sink, sink_write, sink_flush);
    png_set_compression_level(png, recipe.compression_level);
    // Must be set before compression starts. With idat_size 100, 250 compressed bytes become IDAT
    // chunks of 100, 100 and 50.
    png_set_compression_buffer_size(png, recipe.idat_size);
    // The bit depth is 8 for every kind, so a palette index also fills a whole byte, as
    // png_kind_channels assumes.
    png_set_IHDR(png, info, recipe.width, recipe.height, 8, color_type_of(recipe.kind),
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (recipe.kind == PngKind::palette) {
        png_set_PLTE(png, info, job->palette, PNG_TEST_PALETTE_SIZE);
        if (recipe.ancillary) png_set_tRNS(png, info, job->alpha, PNG_TEST_PALETTE_SIZE, nullptr);
    }
    if (recipe.ancillary) {
        // Texts attached to info are written by png_write_info, ahead of the image data; those
        // attached to end_info by png_write_end, behind it.
        png_set_text(png, info, job->text_before, 1);
        png_set_tIME(png, info, &job->time);
        png_set_gAMA(png, info, 1.0 / 2.2);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
        png_set_text(png, end_info, job->text_after, 1);
    }
    png_write_info(png, info);
    // Takes all rows at once because an interlaced image passes over them several times.
    png_write_image(png, job->rows);
    png_write_end(png, end_info);
    png_destroy_info_struct(png, &end_info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void store_u32be(std::string* out, u32 v) {
    out->push_back(static_cast<char>(v >> 24));
    out->push_back(static_cast<char>(v >> 16));
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

// The caller must make sure that four bytes exist at this position. Reading through u8 keeps bytes
// from 0x80 up from being sign-extended.
u32 read_u32be(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const u8*>(s.data() + at);
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
           (static_cast<u32>(p[2]) << 8) | p[3];
}

}  // namespace

u32 png_kind_channels(PngKind kind) {
    switch (kind) {
        case PngKind::palette:
        case PngKind::grey: return 1;
        case PngKind::grey_alpha: return 2;
        case PngKind::rgb: return 3;
        case PngKind::rgba: return 4;
    }
    return 3;
}

std::vector<u8> png_test_pixels(const PngRecipe& recipe) {
    const u32 channels = png_kind_channels(recipe.kind);
    std::vector<u8> pixels(static_cast<size_t>(recipe.width) * recipe.height * channels);
    size_t i = 0;
    for (u32 y = 0; y < recipe.height; ++y)
        for (u32 x = 0; x < recipe.width; ++x)
            for (u32 c = 0; c < channels; ++c) {
                // The cast keeps the low byte: x=30, y=10, c=2 gives 210+130+122 = 462, stored as
                // 206. A palette pixel at x=2, y=1 gives 27 % 16 = index 11.
                const u32 v = x * 7 + y * 13 + c * 61;
                pixels[i++] = static_cast<u8>(recipe.kind == PngKind::palette
                                                  ? v % PNG_TEST_PALETTE_SIZE
                                                  : v);
            }
    return pixels;
}

std::string png_write(const PngRecipe& recipe) {
    // Pixels from the recipe must hold width * height * channels bytes, since the row pointers are
    // computed without a check. The copy supplies the non-const bytes that png_bytep asks for.
    std::vector<u8> pixels = recipe.pixels ? *recipe.pixels : png_test_pixels(recipe);
    const size_t stride = static_cast<size_t>(recipe.width) * png_kind_channels(recipe.kind);
    std::vector<png_bytep> rows(recipe.height);
    for (u32 y = 0; y < recipe.height; ++y) rows[y] = pixels.data() + y * stride;

    std::string out;
    char key_before[] = "Title";
    char value_before[] = "test image";
    char key_after[] = "Comment";
    char value_after[] = "after the image data";
    PngJob job{};
    job.recipe = &recipe;
    job.rows = rows.data();
    // Entry 3 is red 48, green 207, blue 15 with alpha 51. Alpha climbs from 0 at entry 0 to 255
    // at entry 15.
    for (u32 i = 0; i < PNG_TEST_PALETTE_SIZE; ++i) {
        job.palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
                          static_cast<png_byte>(i * 5)};
        job.alpha[i] = static_cast<png_byte>(i * 17);
    }
    job.text_before[0].compression = PNG_TEXT_COMPRESSION_NONE;
    job.text_before[0].key = key_before;
    job.text_before[0].text = value_before;
    job.text_after[0].compression = PNG_TEXT_COMPRESSION_NONE;
    job.text_after[0].key = key_after;
    job.text_after[0].text = value_after;
    // A constant time, so equal recipes do not differ in their tIME chunk.
    job.time = {2024, 5, 6, 7, 8, 9};
    job.sink.out = &out;
    // After an error, out may already hold the first chunks; they are dropped.
    if (!png_run(&job)) return std::string();
    return out;
}

std::string png_signature() { return std::string("\x89PNG\r\n\x1A\n", 8); }

// The CRC covers type and data but not the length, and the second crc32 call continues from the
// first. The type is not checked for its four bytes.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    store_u32be(&out, static_cast<u32>(data.size()));
    out += type;
    out += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    store_u32be(&out, static_cast<u32>(crc));
    return out;
}

// Neither the signature nor any CRC is checked. An IHDR at 8 with length 13 has its data at 16,
// and the next chunk starts at 8 + 12 + 13 = 33.
std::vector<PngChunk> png_split_chunks(const std::string& png) {
    std::vector<PngChunk> chunks;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const u32 length = read_u32be(png, at);
        // The loop condition keeps this subtraction from going below zero. Comparing with the
        // remainder avoids a sum that could overflow for a huge length.
        if (length > png.size() - at - 12) break;
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

// CRCs are computed anew, so a chunk that was read with a wrong CRC comes out with a matching one.
std::string png_join_chunks(const std::vector<PngChunk>& chunks) {
    std::string out = png_signature();
    for (const PngChunk& c : chunks) out += png_chunk(c.type, c.data);
    return out;
}

std::string png_without_time_chunks(const std::string& bytes) {
    // compare clips to the string's length, so input shorter than eight bytes counts as different
    // and is returned as it is.
    if (bytes.compare(0, 8, png_signature()) != 0) return bytes;
    std::vector<PngChunk> kept;
    for (const PngChunk& chunk : png_split_chunks(bytes))
        if (chunk.type != "tIME" && chunk.type != "tEXt") kept.push_back(chunk);
    return png_join_chunks(kept);
}
