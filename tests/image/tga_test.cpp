/*
 * Runs tga_probe on byte strings and compares its verdict, measured size and io_error with what
 * the TGA writer or hand arithmetic predicts. tga_file turns a recipe into a file and reports its
 * expected size and the offsets of its structures, so damaged variants are made by patching a good
 * file at those offsets. A file whose footer form is refused can still pass in the plain form, so
 * several damaged files are expected to succeed with a smaller size. The last tests vary the limit
 * and make stream calls and allocations fail one at a time.
 */
#include "image/tga.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/image_probe.h"
#include "support/owners.h"
#include "support/tga_writer.h"

namespace {

constexpr u64 NO_LIMIT = ~u64{0};

ProbeOutcome probe(Stream* s, u64 limit = NO_LIMIT) {
    return run_image_probe(tga_probe, s, limit);
}

// Bytes in front of the candidate.
const std::string PREFIX = "pre";

std::string with_byte(std::string bytes, size_t at, u8 value) {
    bytes[at] = static_cast<char>(value);
    return bytes;
}

std::string with_u32(std::string bytes, size_t at, u32 value) {
    store_u32le(reinterpret_cast<u8*>(bytes.data()) + at, value);
    return bytes;
}

// An 18-byte header by hand.
std::string header(u8 image_type, u16 width, u16 height, u8 depth, u8 descriptor = 0) {
    std::string h(18, '\0');
    h[2] = static_cast<char>(image_type);
    store_u16le(reinterpret_cast<u8*>(h.data()) + 12, width);
    store_u16le(reinterpret_cast<u8*>(h.data()) + 14, height);
    h[16] = static_cast<char>(depth);
    h[17] = static_cast<char>(descriptor);
    return h;
}

// Offsets of 0 mean that the file has neither area. The 8 offset bytes and the 18-byte signature
// give 26, hence the 44 bytes expected for a bare header plus footer.
std::string footer(u32 extension = 0, u32 developer = 0) {
    std::string f(8, '\0');
    store_u32le(reinterpret_cast<u8*>(f.data()), extension);
    store_u32le(reinterpret_cast<u8*>(f.data()) + 4, developer);
    return f + tga_footer_signature();
}

// depth has no effect for types 1, 9, 3 and 11: colour-mapped pixels are 8-bit indices into a
// 16-entry map and grey pixels have 8 bits, whatever was passed.
TgaRecipe recipe_of(u8 type, u8 depth = 24) {
    TgaRecipe s;
    s.image_type = type;
    s.pixel_depth = depth;
    if (type == 1 || type == 9) {
        s.pixel_depth = 8;
        s.map_length = 16;
    }
    if (type == 3 || type == 11) s.pixel_depth = 8;
    return s;
}

// One candidate with the verdict expected. size counts only when ok is true, since a refusal must
// report 0; limit left at NO_LIMIT is a marker that check replaces by the length of bytes.
struct Case {
    std::string name;
    std::string bytes;
    bool ok;
    u64 size;
    u64 limit = NO_LIMIT;
};

Case accepted(const std::string& name, const TgaRecipe& recipe) {
    const TgaFile f = tga_file(recipe);
    return {name, f.bytes, true, f.size};
}
Case rejected(const std::string& name, const std::string& bytes) { return {name, bytes, false, 0}; }
Case rejected(const std::string& name, const TgaRecipe& recipe) { return rejected(name, tga_file(recipe).bytes); }

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The bytes of post lie right behind the candidate, so a truncated file is refused only if
        // the probe respects the limit: the stream itself does go on.
        StreamPtr s = bytes_stream_at(c.bytes, PREFIX, "post");
        const u64 limit = c.limit == NO_LIMIT ? c.bytes.size() : c.limit;
        const ProbeOutcome r = probe(s.get(), limit);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.size, c.ok ? c.size : 0) << c.name;
        EXPECT_EQ(r.io_error, 0) << c.name;
        // The probe must return to where it began, offset 3 behind PREFIX, for accepted and
        // refused candidates alike.
        u64 position = 0;
        EXPECT_TRUE(stream_tell64(s.get(), &position));
        EXPECT_EQ(position, 3u) << c.name;
    }
}

TEST(TgaProbe, PlainFiles) {
    TgaRecipe id_image = recipe_of(2);
    id_image.width = 2;
    id_image.height = 2;
    id_image.image_id = "abc";
    // A 16-bit pixel passes with 8 alpha bits but not with 14, although 14 is below the depth, so
    // this rule is stricter than the comparison with the depth that alpha_too_many exercises.
    TgaRecipe depth16 = recipe_of(2, 16);
    depth16.alpha_bits = 8;
    TgaRecipe depth16_14 = depth16;
    depth16_14.alpha_bits = 14;
    TgaRecipe interleaved = recipe_of(2);
    interleaved.descriptor_extra = 0x40;
    TgaRecipe top_left = recipe_of(2);
    top_left.descriptor_extra = 0x20;
    TgaRecipe overclaim = recipe_of(10);
    overclaim.overclaim_last_packet = true;
    TgaRecipe trailing = recipe_of(2);
    trailing.unclaimed_bytes = 9;
    TgaRecipe map_16_bit = recipe_of(9);
    // An entry of 15 bits still takes two whole bytes, so the 16-entry map is 32 bytes long;
    // dividing the bits by 8 without rounding up would fall short.
    map_16_bit.map_entry_size = 15;
    TgaRecipe alpha_too_many = recipe_of(3);
    alpha_too_many.alpha_bits = 9;
    const std::string rgb = tga_file(recipe_of(2)).bytes;
    const std::string rle = tga_file(recipe_of(10)).bytes;

    // The edits address header fields by offset: 1 colour map type, 2 image type, 3 first map
    // index, 7 map entry size, 12 and 13 width, 16 pixel depth. A first index of 16 is one past
    // the last entry of a 16-entry map. Cutting one byte off the 54-byte rgb leaves 53, too few
    // for 18 + 36.
    check({
        {"2x2 24 bits with a 3-byte ID", tga_file(id_image).bytes, true, 18 + 3 + 12},
        accepted("colour-mapped", recipe_of(1)),
        accepted("true-colour 24", recipe_of(2)),
        accepted("true-colour 32", recipe_of(2, 32)),
        accepted("grey", recipe_of(3)),
        accepted("run-length colour-mapped", recipe_of(9)),
        accepted("run-length true-colour", recipe_of(10)),
        accepted("run-length grey", recipe_of(11)),
        accepted("run-length, 15-bit map", map_16_bit),
        accepted("origin bits are not examined", top_left),
        accepted("last packet claims more pixels than remain", overclaim),
        {"bytes after the image are not counted", tga_file(trailing).bytes, true, tga_file(trailing).size},
        {"no image data", header(0, 0, 0, 0), true, 18},
        accepted("16 bits with 8 alpha bits", depth16),
        rejected("16 bits with 14 alpha bits", depth16_14),
        rejected("more alpha bits than depth", alpha_too_many),
        rejected("interleaving bits", interleaved),
        rejected("image type 4", with_byte(rgb, 2, 4)),
        rejected("image type 12", with_byte(rgb, 2, 12)),
        rejected("colour map type 2", with_byte(rgb, 1, 2)),
        rejected("colour-mapped without a map", with_byte(tga_file(recipe_of(1)).bytes, 1, 0)),
        rejected("first map index at the length", with_byte(tga_file(recipe_of(1)).bytes, 3, 16)),
        rejected("map entry size 2", with_byte(tga_file(recipe_of(1)).bytes, 7, 2)),
        rejected("map entry size 33", with_byte(tga_file(recipe_of(1)).bytes, 7, 33)),
        rejected("pixel depth 0", with_byte(rgb, 16, 0)),
        rejected("pixel depth 33", with_byte(rgb, 16, 33)),
        rejected("width 0", with_byte(with_byte(rgb, 12, 0), 13, 0)),
        rejected("image data cut short", rgb.substr(0, rgb.size() - 1)),
        rejected("run-length data cut short", rle.substr(0, rle.size() - 1)),
        rejected("raw packet beyond the end", header(10, 1, 1, 24) + "\x00\x01\x02"),
        rejected("fewer than 18 bytes", rgb.substr(0, 17)),
        rejected("ID beyond the end", with_byte(header(0, 0, 0, 0), 0, 1)),
    });
}

TEST(TgaProbe, FooterFilesCountTheirStructures) {
    TgaRecipe rich = recipe_of(10);
    rich.footer = true;
    rich.extension = true;
    rich.colour_correction = true;
    rich.postage_stamp = true;
    rich.scan_line_table = true;
    rich.developer_fields = {5, 0, 17};
    rich.image_id = "id";
    TgaRecipe rich_plain = rich;
    rich_plain.image_type = 2;
    TgaRecipe rich_mapped = rich;
    rich_mapped.image_type = 9;
    rich_mapped.map_length = 16;
    rich_mapped.pixel_depth = 8;
    TgaRecipe gaps = rich;
    gaps.unclaimed_bytes = 40;
    TgaRecipe overclaim = recipe_of(10);
    overclaim.footer = true;
    overclaim.overclaim_last_packet = true;
    TgaRecipe footer_only = recipe_of(2);
    footer_only.footer = true;
    TgaRecipe extension_only = recipe_of(11);
    extension_only.footer = true;
    extension_only.extension = true;
    TgaRecipe attributes_0 = recipe_of(2, 16);
    attributes_0.alpha_bits = 14;  // ignored: attributes type 0 says there is no alpha
    attributes_0.footer = true;
    attributes_0.extension = true;
    attributes_0.attributes_type = 0;
    TgaRecipe attributes_3 = attributes_0;
    attributes_3.attributes_type = 3;

    const TgaFile rich_file = tga_file(rich);
    const TgaFile plain_rich_file = tga_file(rich_plain);
    // Only the last byte of the signature changes, from zero to a dot, so the text before it still
    // matches and the terminating byte alone decides.
    const std::string no_zero = [] {
        TgaRecipe s = recipe_of(2);
        s.footer = true;
        std::string b = tga_file(s).bytes;
        b.back() = '.';
        return b;
    }();
    const u64 plain_part = 18 + 4 * 3 * 3;  // header and data of the default 4x3 24-bit image
    // The footer form refuses these; the plain form then measures the header, the ID and
    // the image data only.
    const auto plain_only = [&](const std::string& name, const std::string& bytes) {
        // The scan-line table of rich_file starts where its image data ends, so its offset equals
        // the length of header, ID and packets. The expectation therefore holds only for edits of
        // rich_file from that point on.
        return Case{name, bytes, true, rich_file.scan_line_offset};
    };

    // Within the extension area, 42 and 466 are the last bytes of the author name and software ID,
    // which must be zero; 482 and 486 hold the offsets of the colour correction table and postage
    // stamp; 494 is the attributes type. Writing 0x20 over the low byte of 495 (0x01EF) gives 288.
    // The developer directory begins with a 2-byte count, and an entry's size sits 6 bytes into
    // it, after tag and offset. A colour correction table takes 2048 bytes, so 100 before the
    // footer are too few.
    check({
        {"header of type 0 and footer: 44 bytes", header(0, 0, 0, 0) + footer(), true, 44},
        accepted("footer only", footer_only),
        accepted("run-length with every structure", rich),
        accepted("uncompressed with every structure", rich_plain),
        accepted("colour-mapped run-length with every structure", rich_mapped),
        accepted("extension area only", extension_only),
        accepted("last packet clamped", overclaim),
        {"unclaimed bytes are not counted", tga_file(gaps).bytes, true, tga_file(gaps).size},
        accepted("attributes type 0 cancels the alpha bits", attributes_0),
        // The footer form fails, and the plain form finds 14 alpha bits too many.
        rejected("attributes type 3 keeps them", attributes_3),
        // Not the footer form; the plain form measures the header and the image data.
        {"signature without its zero byte", no_zero, true, plain_part},
        {"zero scan-line entry, uncompressed", with_u32(plain_rich_file.bytes, plain_rich_file.scan_line_offset, 0), true,
         18 + 2 + 4 * 3 * 3},
        plain_only("zero scan-line entry, run-length", with_u32(rich_file.bytes, rich_file.scan_line_offset + 4, 0)),
        plain_only("scan-line entry beyond the footer",
                 with_u32(rich_file.bytes, rich_file.scan_line_offset, static_cast<u32>(rich_file.footer_offset + 1))),
        plain_only("extension size not 495", with_byte(rich_file.bytes, rich_file.extension_offset, 0x20)),
        plain_only("author name not ended", with_byte(rich_file.bytes, rich_file.extension_offset + 42, 'x')),
        plain_only("software ID not ended", with_byte(rich_file.bytes, rich_file.extension_offset + 466, 'x')),
        plain_only("attributes type 5", with_byte(rich_file.bytes, rich_file.extension_offset + 494, 5)),
        plain_only("extension offset beyond the footer",
                 with_u32(rich_file.bytes, rich_file.footer_offset, static_cast<u32>(rich_file.footer_offset + 1))),
        plain_only("developer directory overlapping the footer",
                 with_u32(rich_file.bytes, rich_file.footer_offset + 4, static_cast<u32>(rich_file.footer_offset - 1))),
        plain_only("developer field too large",
                 with_u32(rich_file.bytes, rich_file.developer_offset + 2 + 6, 0x7FFFFFFF)),
        plain_only("postage stamp before the scan-line table end",
                 with_u32(rich_file.bytes, rich_file.extension_offset + 486, static_cast<u32>(rich_file.scan_line_offset))),
        plain_only("colour correction table beyond the footer",
                 with_u32(rich_file.bytes, rich_file.extension_offset + 482, static_cast<u32>(rich_file.footer_offset - 100))),
        // Both forms: the packet needs 36 bytes, only 3 follow before the footer and 29 before L.
        rejected("raw packet past the footer", header(10, 4, 3, 24) + std::string("\x0B\x01\x02\x03", 4) + footer()),
    });
}

TEST(TgaProbe, LimitDecidesWhereTheFooterIs) {
    TgaRecipe recipe = recipe_of(2);
    recipe.footer = true;
    recipe.extension = true;
    const TgaFile file = tga_file(recipe);
    // Ten foreign bytes follow the file, so the two probes of this stream differ in the limit
    // alone. The second also relies on the first having put the position back.
    StreamPtr s = bytes_stream_at(file.bytes, PREFIX, "0123456789");
    EXPECT_EQ(probe(s.get(), file.bytes.size()).size, file.size);
    // Without the limit the footer is not at the end: the plain form measures the image.
    const ProbeOutcome r = probe(s.get());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, 18u + 4 * 3 * 3);
    EXPECT_FALSE(probe(s.get(), 17).ok);

    StreamPtr beyond(bytes_stream_create(file.bytes));
    ASSERT_TRUE(stream_seek64(beyond.get(), file.bytes.size() + 5, STREAM_SEEK_BEGIN));
    const ProbeOutcome b = probe(beyond.get());
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.io_error, 0);
    EXPECT_FALSE(tga_probe(nullptr, U32_ALL, U32_ALL, nullptr, nullptr, nullptr));
}

// Every failing stream call is an io_error; with none, the position is restored.
TEST(TgaProbe, StreamFailuresAreIoErrors) {
    TgaRecipe rich = recipe_of(10);
    rich.width = 300;  // packets beyond the first read buffer
    rich.height = 40;
    rich.footer = true;
    rich.extension = true;
    rich.postage_stamp = true;
    rich.scan_line_table = true;
    rich.developer_fields = {3};
    TgaRecipe plain = recipe_of(11);
    plain.width = 500;
    plain.height = 50;
    for (const TgaRecipe& recipe : {rich, plain}) {
        const TgaFile file = tga_file(recipe);
        StreamPtr inner = bytes_stream_at(file.bytes, PREFIX);
        // The clean run yields the number of stream calls and proves that the file is good, so a
        // refusal in the sweep below can only come from the injected failure.
        const u32 calls = count_stream_calls(inner.get(), PREFIX.size(), [&](Stream* clean) {
            ASSERT_EQ(probe(clean, file.bytes.size()).size, file.size);
        });
        ASSERT_GT(calls, 6u);
        for_each_stream_failure(inner.get(), PREFIX.size(), calls, [&](Stream* s, u32 n) {
            // Each failure must surface as io_error 1. If one were taken for a damaged footer, the
            // probe could fall back to the plain form and report a smaller size as success.
            const ProbeOutcome r = probe(s, file.bytes.size());
            EXPECT_FALSE(r.ok) << "call " << n;
            EXPECT_EQ(r.io_error, 1) << "call " << n;
        });
    }
    // The scan-line table buffer of a run-length image is allocated: its failure is an
    // io_error and nothing stays allocated.
    const TgaFile file = tga_file(rich);
    const i64 live = heap_test_live_blocks();
    const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
        StreamPtr s = bytes_stream_at(file.bytes, PREFIX);
        const ProbeOutcome r = probe(s.get(), file.bytes.size());
        EXPECT_EQ(r.io_error, failure.hit() ? 1 : 0);
        EXPECT_EQ(r.ok, !failure.hit());
    });
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

}  // namespace
