/*
 * Assembles PGD files as byte strings and provides the pictures and checks that go with them. The
 * C_00 and C_11 builders pack their data with pgd_lz_pack_string() and pass a layout to
 * pgd_packed_file(), which puts pgd_header() in front. pgd_lz_scan() walks a packed stream without
 * unpacking it, so a test can see which kinds of item the encoder produced.
 */
#include "support/pgd_writer.h"

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "support/little_endian.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The pattern depends only on the index (0xA5, 0xA4, 0xA7, ...), so trailing bytes are repeatable
// and not zeros.
std::string filler(u32 n) {
    std::string s;
    for (u32 i = 0; i < n; ++i) s.push_back(static_cast<char>(0xA5 ^ i));
    return s;
}

}  // namespace

std::string pgd_header(const PgdHeaderFields& fields) {
    std::string s = fields.magic.substr(0, 2);
    // A shorter magic is padded, so the later fields keep their positions.
    s.resize(2, '\0');
    append_u16le(s, fields.header_length);
    append_u32le(s, static_cast<u32>(fields.offset_x));
    append_u32le(s, static_cast<u32>(fields.offset_y));
    append_u32le(s, fields.width);
    append_u32le(s, fields.height);
    // Eight bytes complete the header: 2 + 2 + 4 * 4 + 8 = 28.
    s += "unused!!";
    return s;
}

std::string pgd_plain_file(const PgdHeaderFields& fields, const std::string& image, u32 trailing) {
    return pgd_header(fields) + image + filler(trailing);
}

std::string pgd_packed_file(const PgdHeaderFields& fields, const PgdPackedLayout& layout) {
    std::string s = pgd_header(fields);
    s += layout.tag.substr(0, 4);
    // 28 header bytes plus a 4-byte tag; a shorter tag is padded with zeros.
    s.resize(32, '\0');
    append_u32le(s, layout.unpacked_size);
    // The default counts the 12-byte pack header as well: tag, unpacked size and this field. Any
    // value from 0 up is written as given, even if it contradicts the data.
    const u32 field = layout.packed_size_field >= 0 ? static_cast<u32>(layout.packed_size_field)
                                                    : static_cast<u32>(layout.packed.size() + 12);
    append_u32le(s, field);
    return s + layout.packed + filler(layout.trailing);
}

std::string pgd_lz_pack_string(const std::string& data, u32 window) {
    // The buffer takes the encoder's upper bound and is cut to the real size afterwards.
    const u32 bound = pgd_lz_pack_bound(static_cast<u32>(data.size()));
    std::string out(bound, '\0');
    u32 packed = 0;
    const int ok = pgd_lz_pack(reinterpret_cast<u8*>(out.data()), bound,
                               reinterpret_cast<const u8*>(data.data()),
                               static_cast<u32>(data.size()), window, &packed);
    EXPECT_EQ(ok, 1) << "encoder failed on " << data.size() << " bytes";
    out.resize(packed);
    return out;
}

std::string pgd_c00_file(const PgdHeaderFields& fields, const std::string& image, u32 trailing) {
    PgdPackedLayout layout;
    layout.tag = "00_C";
    layout.unpacked_size = static_cast<u32>(image.size());
    layout.packed = pgd_lz_pack_string(image, PGD_LZ_WINDOW_C00);
    layout.trailing = trailing;
    return pgd_packed_file(fields, layout);
}

std::string pgd_c11_planes(u32 width, u32 height, const std::string& bgra_top_down) {
    const size_t n = static_cast<size_t>(width) * height;
    // Two pixels B0 G0 R0 A0 B1 G1 R1 A1 become B0 B1 G0 G1 R0 R1 A0 A1.
    std::string planes(n * 4, '\0');
    for (size_t k = 0; k < n; ++k)
        for (size_t plane = 0; plane < 4; ++plane) planes[plane * n + k] = bgra_top_down[k * 4 + plane];
    return planes;
}

std::string pgd_c11_file(PgdHeaderFields fields, u32 width, u32 height,
                         const std::string& bgra_top_down, u32 trailing) {
    // fields is a by-value copy, so the caller's header values stay as they were.
    fields.width = width;
    fields.height = height;
    PgdPackedLayout layout;
    layout.tag = "11_C";
    layout.unpacked_size = width * height * 4;
    layout.packed = pgd_lz_pack_string(pgd_c11_planes(width, height, bgra_top_down), PGD_LZ_WINDOW_C11);
    layout.trailing = trailing;
    return pgd_packed_file(fields, layout);
}

std::string pgd_c11_expected_bmp(u32 width, u32 height, const std::string& bgra_top_down) {
    const u32 pixels = width * height * 4;
    std::string s = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header; a 2 x 2 image has 16 pixel bytes
    // and a file size of 70.
    append_u32le(s, 54 + pixels);
    append_u32le(s, 0);
    append_u32le(s, 54);
    append_u32le(s, 40);
    append_u32le(s, width);
    append_u32le(s, height);
    append_u16le(s, 1);
    append_u16le(s, 32);
    append_u32le(s, 0);
    append_u32le(s, pixels);
    // Both resolutions, the colours used and the important colours, all zero.
    for (int i = 0; i < 4; ++i) append_u32le(s, 0);
    // A positive BMP height means the bottom row comes first. The test precedes the decrement, so
    // row 0 is the last one copied and a height of 0 copies nothing.
    for (u32 y = height; y-- > 0;) s += bgra_top_down.substr(static_cast<size_t>(y) * width * 4, width * 4);
    return s;
}

// A stream that breaks off or holds an invalid reference returns early: complete stays false and
// the counts cover the items before it. An empty stream is complete.
PgdLzScan pgd_lz_scan(const std::string& packed, u32 window) {
    PgdLzScan scan;
    const auto* in = reinterpret_cast<const u8*>(packed.data());
    const size_t n = packed.size();
    size_t i = 0;
    while (i < n) {
        const u8 control = in[i++];
        // Each control byte describes up to eight items, lowest bit first; the last group may end
        // early with the data.
        for (u32 bit = 0; bit < 8 && i < n; ++bit) {
            if (control & (1u << bit)) {
                if (n - i < 3) return scan;
                const u32 offset = in[i] | (in[i + 1] << 8);
                const u32 length = in[i + 2];
                i += 3;
                // References reach back into what has been produced, at most one window.
                const u32 span = scan.produced < window ? scan.produced : window;
                if (offset >= span) return scan;
                // Offsets count from the oldest reachable byte. With 10 bytes produced, offset 4
                // is distance 6, and a length of 9 then overlaps its own output.
                const u32 distance = span - offset;
                ++scan.references;
                if (length > distance) ++scan.overlapping;
                if (offset == 0 && span == window) ++scan.at_window_edge;
                if (distance > scan.max_distance) scan.max_distance = distance;
                scan.produced += length;
            } else {
                const u32 length = in[i++];
                // The length byte is already consumed, so this compares against the bytes left for
                // the run itself.
                if (n - i < length) return scan;
                i += length;
                ++scan.literal_runs;
                scan.produced += length;
            }
        }
    }
    scan.complete = true;
    return scan;
}

std::string pgd_test_image_bgra(u32 width, u32 height, u32 seed) {
    // The standard fixes this generator's sequence, so a seed gives the same picture on every
    // platform.
    std::mt19937 rng(seed);
    std::string s(static_cast<size_t>(width) * height * 4, '\0');
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 4;
            // Drawn for flat pixels too, so the noise of a pixel depends only on its position in
            // the sequence.
            const u32 noise = rng() % 4;
            // Horizontal bands of flat colour alternate with gradients; a few pixels are noisy.
            const bool flat = (y / 16) % 3 == 0;
            s[at + 0] = static_cast<char>(flat ? 0x20 : (x + noise) & 0xFF);
            s[at + 1] = static_cast<char>(flat ? 0x40 : (y + x / 2) & 0xFF);
            s[at + 2] = static_cast<char>(flat ? 0x60 : ((x ^ y) >> 2) & 0xFF);
            // The left eighth is half transparent, so the alpha plane is not constant once the
            // width reaches 8.
            s[at + 3] = static_cast<char>(x < width / 8 ? 0x80 : 0xFF);
        }
    }
    return s;
}

std::string pgd_test_random_bytes(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}
