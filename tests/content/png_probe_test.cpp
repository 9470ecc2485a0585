/*
 * Checks png_probe, which walks the chunks of a PNG from the stream's current position and returns
 * its exact length. The recipes are first decoded with libpng, so that the probe tests can rely on
 * the writer's files. These files are then probed whole, cut short, rebuilt from rearranged chunks
 * and read through a stream that counts or fails its calls. Whatever the verdict, the probe must
 * return the stream to its starting position, and several tests probe one stream twice on that
 * basis.
 */
#include "content/png_probe.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/png_writer.h"
#include "support/stream_position.h"

namespace {

// One call's verdict and outputs together, with the two length halves already joined.
struct ProbeResult {
    int is_png;
    u64 length;
    int io_error;
};

ProbeResult probe(Stream* s, u64 limit = ~u64{0}) {
    // The outputs start at 7, a value no test expects, so an output the probe leaves unwritten
    // makes a check fail.
    u32 lo = 7, hi = 7;
    int io_error = 7;
    const int r = png_probe(s, u64_low(limit), u64_high(limit), &lo, &hi, &io_error);
    return {r, u64_from_pair(lo, hi), io_error};
}

// Bytes in front of the candidate, unless a test gives its own.
const std::string PREFIX = "abc";

// Two recipes for each of the five colour kinds: a plain one, and one that turns on interlacing,
// extra chunks and split image data.
std::vector<PngRecipe> real_pngs() {
    std::vector<PngRecipe> recipes;
    for (PngKind kind : {PngKind::palette, PngKind::grey, PngKind::grey_alpha, PngKind::rgb,
                         PngKind::rgba}) {
        PngRecipe plain;
        plain.kind = kind;
        recipes.push_back(plain);
        PngRecipe rich = plain;
        // Neither side is a multiple of 8, so the interlacing pattern is cut off at the right and
        // bottom edges.
        rich.width = 33;
        rich.height = 17;
        rich.interlaced = true;
        rich.ancillary = true;
        rich.idat_size = 64;  // several IDAT chunks
        // Without compression the pixel data stays large enough to be split into 64-byte pieces.
        rich.compression_level = 0;
        recipes.push_back(rich);
    }
    return recipes;
}

// The writer's files must be real PNGs: libpng reads them back pixel for pixel.
TEST(PngWriter, FilesDecodeToTheTestPixels) {
    for (const PngRecipe& recipe : real_pngs()) {
        SCOPED_TRACE(static_cast<int>(recipe.kind));
        SCOPED_TRACE(recipe.interlaced);
        const std::string file = png_write(recipe);
        ASSERT_FALSE(file.empty());
        png_image image{};
        // libpng refuses the image structure unless the version is set before the first call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
        EXPECT_EQ(image.width, recipe.width);
        EXPECT_EQ(image.height, recipe.height);
        const bool palette = recipe.kind == PngKind::palette;
        // Asks for palette entries to be expanded to four bytes a pixel. This must come before the
        // buffer is sized, since PNG_IMAGE_SIZE depends on the format.
        if (palette) image.format = PNG_FORMAT_RGBA;
        std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        if (!palette) {
            EXPECT_EQ(pixels, png_test_pixels(recipe));
        } else {
            const std::vector<u8> indices = png_test_pixels(recipe);
            for (size_t i = 0; i < indices.size(); ++i) {
                // The writer's palette gives entry i the red value i * 16, and with ancillary
                // chunks the alpha i * 17. Index 3 therefore reads back as red 48 and alpha 51,
                // and index 15 as alpha 255.
                ASSERT_EQ(pixels[i * 4], indices[i] * 16) << i;
                ASSERT_EQ(pixels[i * 4 + 3], recipe.ancillary ? indices[i] * 17 : 255) << i;
            }
        }
        const std::vector<PngChunk> chunks = png_split_chunks(file);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        if (recipe.ancillary) {
            EXPECT_GE(chunks.size(), 9u);
        }
    }
}

TEST(PngProbe, RealFilesAreAcceptedWithTheirExactLength) {
    const std::string other = png_write(PngRecipe{});
    for (const PngRecipe& recipe : real_pngs()) {
        SCOPED_TRACE(static_cast<int>(recipe.kind));
        SCOPED_TRACE(recipe.interlaced);
        const std::string file = png_write(recipe);
        // What follows the file must not change the length: nothing, zero bytes, or a second
        // complete PNG that a careless walk would run into.
        const std::string suffixes[] = {"", std::string(40, '\0'), other};
        for (const std::string& suffix : suffixes) {
            StreamPtr s = bytes_stream_at(file, "xyz", suffix);
            const ProbeResult r = probe(s.get());
            EXPECT_EQ(r.is_png, 1);
            EXPECT_EQ(r.length, file.size());
            EXPECT_EQ(r.io_error, 0);
            // The prefix is 3 bytes long, and the probe has to come back to it.
            EXPECT_EQ(position_of(s.get()), 3u);
        }
        // A limit of exactly the file's length still holds it; one byte less does not.
        StreamPtr s = bytes_stream_at(file, "xyz", other);
        EXPECT_EQ(probe(s.get(), file.size()).is_png, 1);
        // Probes the same stream again without a seek, which works only because the call above
        // restored the position.
        const ProbeResult cut = probe(s.get(), file.size() - 1);
        EXPECT_EQ(cut.is_png, 0);
        EXPECT_EQ(cut.length, 0u);
        EXPECT_EQ(cut.io_error, 0);
        EXPECT_EQ(position_of(s.get()), 3u);
    }
}

TEST(PngProbe, EveryTruncationIsRejectedWithoutIoError) {
    const std::string file = png_write(PngRecipe{});
    // Covers all lengths from 0 to one byte short, so the cut falls in the signature, in chunk
    // headers, in data and in checksums. Running out of bytes means "not a PNG" and must not be
    // reported as an I/O error.
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        StreamPtr s = bytes_stream_at(file.substr(0, n), PREFIX);
        const ProbeResult r = probe(s.get());
        ASSERT_EQ(r.is_png, 0);
        ASSERT_EQ(r.io_error, 0);
        ASSERT_EQ(position_of(s.get()), 3u);
        // The same through the limit on the complete file.
        StreamPtr whole = bytes_stream_at(file, PREFIX);
        ASSERT_EQ(probe(whole.get(), n).is_png, 0);
    }
}

TEST(PngProbe, ChunkStructure) {
    const std::vector<PngChunk> good = png_split_chunks(png_write(PngRecipe{}));
    ASSERT_EQ(good.size(), 3u);  // IHDR, IDAT, IEND
    const PngChunk ihdr = good[0], idat = good[1], iend = good[2];
    // The length is given because the data contains a zero byte, at which a plain literal would
    // end.
    const PngChunk text{"tEXt", std::string("k\0v", 3)};
    struct Row {
        const char* what;
        std::vector<PngChunk> chunks;
        int is_png;
    };
    // The accepted order is IHDR first and only once, at least one IDAT, then IEND, with other
    // chunks allowed in between. The walk stops at IEND, so an IDAT after it does not count and
    // odd chunks after it do no harm.
    const Row rows[] = {
        {"minimal", {ihdr, idat, iend}, 1},
        {"ancillary anywhere after IHDR", {ihdr, text, idat, text, iend}, 1},
        {"several IDAT", {ihdr, idat, idat, idat, iend}, 1},
        {"empty IDAT", {ihdr, {"IDAT", ""}, iend}, 1},
        {"chunks after IEND are not examined", {ihdr, idat, iend, ihdr, {"????", "x"}}, 1},
        {"first chunk not IHDR", {text, ihdr, idat, iend}, 0},
        {"two IHDR", {ihdr, ihdr, idat, iend}, 0},
        {"IHDR later again", {ihdr, idat, ihdr, iend}, 0},
        {"no IDAT", {ihdr, text, iend}, 0},
        {"IDAT only after IEND", {ihdr, iend, idat}, 0},
        {"no IHDR", {idat, iend}, 0},
        {"types are case-sensitive", {ihdr, {"idat", idat.data}, iend}, 0},
        {"no IEND", {ihdr, idat}, 0},
        {"nothing after the signature", {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string bytes = png_join_chunks(r.chunks);
        // The five trailing bytes are fewer than the 12 of the smallest chunk, so they cannot pass
        // for a further chunk where IEND is absent.
        StreamPtr s = bytes_stream_at(bytes, "", std::string(5, 'z'));
        const ProbeResult result = probe(s.get());
        EXPECT_EQ(result.is_png, r.is_png);
        EXPECT_EQ(result.io_error, 0);
        if (r.is_png) {
            // The signature takes 8 bytes, and each chunk adds 12 for length, type and checksum to
            // its data. IHDR with 13 data bytes adds 25. Chunks after IEND are left out of the
            // length.
            size_t expected = 8;
            for (const PngChunk& c : r.chunks) {
                expected += 12 + c.data.size();
                if (c.type == "IEND") break;
            }
            EXPECT_EQ(result.length, expected);
        }
        EXPECT_EQ(position_of(s.get()), 0u);
    }

    // A bad signature, and a chunk length beyond the bytes inside the limit.
    std::string bad = png_join_chunks({ihdr, idat, iend});
    bad[1] = 'p';
    StreamPtr s = bytes_stream_at(bad, PREFIX);
    EXPECT_EQ(probe(s.get()).is_png, 0);
    std::string huge = png_signature() + png_chunk("IHDR", ihdr.data) + png_chunk("IDAT", "");
    // The length is stored high byte first, and this is its first byte, at offset 8 + 25 = 33. The
    // checksum does not cover the length field, so the length is the only thing wrong with the
    // chunk.
    huge[8 + 12 + 13 + 0] = '\x7F';  // the IDAT length becomes 0x7F000000
    huge += png_chunk("IEND", "");
    s = bytes_stream_at(huge, PREFIX);
    const ProbeResult r = probe(s.get());
    EXPECT_EQ(r.is_png, 0);
    EXPECT_EQ(r.io_error, 0);
}

TEST(PngProbe, ChunkDataIsSkippedNotRead) {
    PngRecipe big;
    big.width = 300;
    big.height = 300;
    big.compression_level = 0;
    big.idat_size = 1 << 20;  // one large IDAT chunk
    const std::string file = png_write(big);
    ASSERT_GT(file.size(), 250000u);
    const size_t chunks = png_split_chunks(file).size();
    StreamPtr inner = bytes_stream_at(file, PREFIX);
    // A failure number of 0 never fails a call; the wrapper is used here only to count them.
    StreamPtr s(fault_stream_create(inner.get(), 0));
    EXPECT_EQ(probe(s.get()).is_png, 1);
    // tell, size, signature, three calls per chunk, the seek back.
    EXPECT_EQ(fault_stream_calls(s.get()), 4 + 3 * chunks);
}

TEST(PngProbe, ShortLimitsAndOddPositionsReadNothing) {
    const std::string file = png_write(PngRecipe{});
    // The signature alone needs 8 bytes, so with any smaller limit the probe can answer without a
    // read.
    for (u64 limit = 0; limit < 8; ++limit) {
        SCOPED_TRACE(limit);
        StreamPtr inner = bytes_stream_at(file, PREFIX);
        StreamPtr s(fault_stream_create(inner.get(), 0));
        const ProbeResult r = probe(s.get(), limit);
        EXPECT_EQ(r.is_png, 0);
        EXPECT_EQ(r.io_error, 0);
        EXPECT_EQ(fault_stream_calls(s.get()), 3u);  // tell, size, seek back
        EXPECT_EQ(position_of(inner.get()), 3u);
    }

    // At the end of the stream, and beyond it (a file stream allows that position).
    for (u64 position : {u64{3} + file.size(), u64{3} + file.size() + 10}) {
        StreamPtr s = bytes_stream_at(file, PREFIX);
        // Nothing remains at either position; the probe must not let the distance to the end wrap
        // around when the position is past it.
        ASSERT_TRUE(stream_seek64(s.get(), position, STREAM_SEEK_BEGIN));
        const ProbeResult r = probe(s.get());
        EXPECT_EQ(r.is_png, 0);
        EXPECT_EQ(r.io_error, 0);
        EXPECT_EQ(position_of(s.get()), position);
    }

    // A limit above 32 bits is clipped to the stream.
    StreamPtr s = bytes_stream_at(file, PREFIX, "tail");
    const ProbeResult r = probe(s.get(), u64{1} << 40);
    EXPECT_EQ(r.is_png, 1);
    EXPECT_EQ(r.length, file.size());
}

TEST(PngProbe, EveryStreamFailureIsAnIoError) {
    PngRecipe recipe;
    // Extra chunks lengthen the walk, and with it the number of calls that can fail.
    recipe.ancillary = true;
    const std::string file = png_write(recipe);
    StreamPtr inner = bytes_stream_at(file, PREFIX);
    const u32 calls = count_stream_calls(inner.get(), PREFIX.size(), [](Stream* counting) {
        ASSERT_EQ(probe(counting).is_png, 1);
    });

    for_each_stream_failure(inner.get(), PREFIX.size(), calls, [&](Stream* s, u32 fail_at) {
        const ProbeResult r = probe(s);
        EXPECT_EQ(r.is_png, 0);
        // A failure late in the walk must not leave a partly added length behind, not even when
        // only the closing seek fails.
        EXPECT_EQ(r.length, 0u);
        EXPECT_EQ(r.io_error, 1);
        // Only a failing final seek can leave the stream moved.
        if (fail_at < calls) {
            EXPECT_EQ(position_of(inner.get()), 3u);
        }
    });
}

TEST(PngProbe, NullStreamAndNullOutputs) {
    const ProbeResult r = probe(nullptr);
    EXPECT_EQ(r.is_png, 0);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.io_error, 0);
    StreamPtr s = bytes_stream_at(png_write(PngRecipe{}), PREFIX);
    // Each of the three outputs may be null; the verdict does not depend on them.
    EXPECT_EQ(png_probe(s.get(), U32_ALL, U32_ALL, nullptr, nullptr, nullptr), 1);
}

}  // namespace
