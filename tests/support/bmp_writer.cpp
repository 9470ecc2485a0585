/*
 * Builds and parses Windows BMP files in memory for tests. bmp_file turns a TestPicture into a
 * file: it either indexes the colours and hands over to bmp_palette_file, or packs direct-colour
 * rows itself, and both ways end in assemble, which lays out headers, masks, table and rows.
 * bmp_expected computes the picture a reader is to deliver for a given form, and bmp_decode parses
 * files that are not run-length coded. Pictures hold 0xAARRGGBB pixels with the top row first,
 * while files store the bottom row first unless they are top-down.
 */
#include "support/bmp_writer.h"

#include <algorithm>
#include <bit>

#include "support/little_endian.h"

namespace {

// Rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, which round up to 10
// words or 40 bytes.
u32 stride_of(u32 bits, u32 width) { return ((bits * width + 31) / 32) * 4; }

// Input for assemble, which writes most values as given but derives the file size, the pixel
// offset and the sign of the height. height is therefore the plain row count even when top_down is
// set.
struct Header {
    u32 width, height;
    bool top_down;
    u32 bit_count, compression, clr_used, clr_important;
    u32 size_image;
    std::string masks;  // 12 bytes or empty
    std::string table;  // colour table bytes
};

// File header, info header, masks, table, gap, rows.
std::string assemble(const Header& h, const std::string& rows, const BmpOptions& options) {
    const u32 header_size = options.header_size;
    // From 52 bytes on, the info header contains the masks itself. With a shorter one they follow
    // as a separate block, and only then do they add to the length in front of the pixels.
    const bool masks_inside = header_size >= 52;
    const u32 block = header_size + static_cast<u32>((masks_inside ? 0 : h.masks.size()) + h.table.size());
    // 14 is the size of the file header. A 40-byte info header with 12 mask bytes, no table and no
    // gap puts the pixels at 14 + 52 = 66.
    const u32 off_bits = 14 + block + options.gap;
    std::string f;
    f += "BM";
    append_u32le(f, off_bits + static_cast<u32>(rows.size()));
    append_u32le(f, 0);
    append_u32le(f, off_bits);
    // A negative height in the info header marks a file whose first stored row is the top one.
    const i32 height = static_cast<i32>(h.height);
    f += bmp_info_header({.width = static_cast<i32>(h.width),
                          .height = h.top_down ? -height : height,
                          .bit_count = static_cast<u16>(h.bit_count),
                          .compression = h.compression,
                          .size_image = h.size_image,
                          .clr_used = h.clr_used,
                          .clr_important = h.clr_important});
    if (masks_inside) {
        // The common 40 bytes are already written, so the size field at their start, file offset
        // 14, is overwritten with the longer size.
        put_u32le(f, 14, header_size);
        // extra begins at info header offset 40, so position 16 in it is header offset 56. It has
        // at least 12 bytes here, so the masks replace zeros and do not lengthen it.
        std::string extra(header_size - 40, '\0');
        if (!h.masks.empty()) {
            extra.replace(0, 12, h.masks);
            const u32 colour = get_u32le(h.masks, 0) | get_u32le(h.masks, 4) | get_u32le(h.masks, 8);
            // Alpha gets the bits that the colours leave free: colour masks covering 0x00FFFFFF
            // give the alpha mask 0xFF000000.
            if (header_size >= 56 && h.bit_count == 32) put_u32le(extra, 12, ~colour);
        }
        if (header_size >= 108) put_u32le(extra, 16, 0x73524742);  // "sRGB"
        if (header_size >= 124) put_u32le(extra, 68, 4);            // LCS_GM_IMAGES
        f += extra;
    } else {
        f += h.masks;
    }
    f += h.table;
    // The filler is not zero, so a reader that ignores the pixel offset in the file header picks
    // up visibly wrong data.
    f.append(options.gap, '\x5A');
    f += rows;
    return f;
}

// Stored row order: bottom row first unless top-down.
u32 source_row(u32 stored, u32 height, bool top_down) { return top_down ? stored : height - 1 - stored; }

// Length of the run of equal values starting at x (at most limit).
u32 run_length(const u8* row, u32 x, u32 width, u32 limit) {
    // The pixel at x itself counts, so x must lie inside the row and the result is at least 1.
    u32 n = 1;
    while (x + n < width && n < limit && row[x + n] == row[x]) ++n;
    return n;
}

// Shared run-length encoder; put_absolute writes n pixels' bytes (with the even padding).
template <typename PutAbsolute>
std::string rle_encode(const std::vector<u8>& indices, u32 width, u32 height, bool four_bit,
                       PutAbsolute put_absolute) {
    std::string out;
    for (u32 stored = 0; stored < height; ++stored) {
        // Run-length files are stored bottom up, so the first coded row is the last row of
        // indices.
        const u8* row = indices.data() + static_cast<size_t>(height - 1 - stored) * width;
        u32 x = 0;
        // Each pass tries the end of the line, a delta, an equal run and then single pixels. Runs
        // are capped at 255 because counts are one byte; a longer run continues in the next pass.
        while (x < width) {
            const u32 same = run_length(row, x, width, 255);
            if (row[x] == 0 && x + same == width) break;  // end of line leaves zeros
            // Skipped pixels rely on the reader leaving index 0 there. A delta takes 4 bytes, so 2
            // or 3 zeros go to the two-byte equal run below. The row 0 0 0 0 5 becomes 0, 2, 4, 0
            // and then a run of one 5.
            if (row[x] == 0 && same >= 4) {
                // Delta: skip the zeros.
                out += '\0';
                out += '\2';
                out += static_cast<char>(same);
                out += '\0';
                x += same;
                continue;
            }
            if (same >= 2) {
                out += static_cast<char>(same);
                // A 4-bit run byte holds two alternating pixels, so the index goes into both
                // halves: 5 becomes 0x55.
                out += static_cast<char>(four_bit ? (row[x] << 4) | row[x] : row[x]);
                x += same;
                continue;
            }
            // Gather single pixels for an absolute run.
            u32 n = 0;
            while (x + n < width && n < 255 && run_length(row, x + n, width, 2) < 2) ++n;
            // After a zero byte, the values 0, 1 and 2 mean end of line, end of bitmap and delta,
            // so an absolute run needs at least 3 pixels. One or two pixels become runs of length
            // 1. n is at least 1 here, since the pixel at x differs from its right neighbour.
            if (n >= 3) {
                out += '\0';
                out += static_cast<char>(n);
                put_absolute(out, row + x, n);
                x += n;
            } else {
                for (u32 i = 0; i < n; ++i) {
                    out += '\1';
                    // A 4-bit run of one pixel uses only the high half of the byte: 5 becomes
                    // 0x50.
                    out += static_cast<char>(four_bit ? (row[x + i] << 4) : row[x + i]);
                }
                x += n;
            }
        }
        out += '\0';
        // The last row ends with the end-of-bitmap code in place of the end-of-line code.
        out += stored + 1 == height ? '\1' : '\0';
    }
    return out;
}

// Reduces a channel to the given bits and expands it again, truncating as scale_channel does. With
// 5 bits, 200 becomes 25 and then 25 * 255 / 31 = 205.
u32 quantise(u32 c, u32 bits) {
    const u32 max = (1u << bits) - 1;
    return (c >> (8 - bits)) * 255 / max;
}

// True when the alpha is 0 everywhere or 0xFF everywhere, and for an empty picture. Any other
// constant, such as 0x80, counts as real alpha and gives false.
bool alpha_is_uniform(const TestPicture& p) {
    const u32 first = p.pixels.empty() ? 0 : p.pixels[0] >> 24;
    if (first != 0 && first != 0xFF) return false;
    for (u32 px : p.pixels)
        if ((px >> 24) != first) return false;
    return true;
}

// ((v & mask) >> shift) x 255 / max; 0 for a zero mask.
u32 scale_channel(u32 v, u32 mask) {
    // The trailing zero count of 0 is 32, which is no valid shift for a u32.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    // The 64-bit product keeps wide masks from overflowing. For mask 0x07E0 and value 0x0400 the
    // shift is 5, max is 63 and the result is 32 * 255 / 63 = 129.
    const u64 max = mask >> shift;
    return static_cast<u32>(static_cast<u64>((v & mask) >> shift) * 255 / max);
}

}  // namespace

const char* bmp_form_name(BmpForm form) {
    switch (form) {
        case BmpForm::bits1: return "bits1";
        case BmpForm::bits4: return "bits4";
        case BmpForm::bits8: return "bits8";
        case BmpForm::rle4: return "rle4";
        case BmpForm::rle8: return "rle8";
        case BmpForm::rgb555: return "rgb555";
        case BmpForm::bitfields565: return "bitfields565";
        case BmpForm::rgb24: return "rgb24";
        case BmpForm::rgb32: return "rgb32";
        case BmpForm::bitfields32: return "bitfields32";
        case BmpForm::bitfields32_swapped: return "bitfields32_swapped";
    }
    return "?";
}

u32 bmp_form_bit_count(BmpForm form) {
    switch (form) {
        case BmpForm::bits1: return 1;
        case BmpForm::bits4:
        case BmpForm::rle4: return 4;
        case BmpForm::bits8:
        case BmpForm::rle8: return 8;
        case BmpForm::rgb555:
        case BmpForm::bitfields565: return 16;
        case BmpForm::rgb24: return 24;
        // Covers rgb32 and both bitfields32 forms; a new form of another depth needs its own case.
        default: return 32;
    }
}

bool bmp_form_is_palette(BmpForm form) { return bmp_form_bit_count(form) <= 8; }
bool bmp_form_is_rle(BmpForm form) { return form == BmpForm::rle4 || form == BmpForm::rle8; }
u32 bmp_form_max_colours(BmpForm form) {
    return bmp_form_is_palette(form) ? 1u << bmp_form_bit_count(form) : 0;
}

std::vector<BmpRoundTripCase> bmp_round_trip_cases() {
    std::vector<BmpRoundTripCase> cases;
    for (BmpForm form : ALL_BMP_FORMS) {
        for (bool top_down : {false, true}) {
            for (bool real_alpha : {false, true}) {
                // bmp_palette_file stores run-length images bottom up whatever the option says, so
                // a top-down case would only repeat the other one.
                if (top_down && bmp_form_is_rle(form)) continue;
                const u32 colours = bmp_form_is_palette(form) ? bmp_form_max_colours(form) : 200;
                // The colour count must fit the palette, because bmp_file returns an empty string
                // otherwise: 2 for one bit, 16 for four, and 200 for the rest. A width of 13
                // leaves padding in the uncompressed rows of less than 32 bits per pixel.
                TestPicture picture = test_picture(13, 6, colours > 200 ? 200 : colours);
                if (real_alpha) picture = with_varying_alpha(picture);
                cases.push_back({std::string(bmp_form_name(form)) + (top_down ? " top-down" : "") +
                                     (real_alpha ? " alpha" : ""),
                                 form, top_down, real_alpha, picture});
            }
        }
    }
    return cases;
}

// Field order and widths follow the file format and add up to 40 bytes. The cast keeps the bit
// pattern of a negative height: -6 is stored as 0xFFFFFFFA.
std::string bmp_info_header(const BmpInfoFields& fields) {
    std::string h;
    append_u32le(h, fields.size);
    append_u32le(h, static_cast<u32>(fields.width));
    append_u32le(h, static_cast<u32>(fields.height));
    append_u16le(h, fields.planes);
    append_u16le(h, fields.bit_count);
    append_u32le(h, fields.compression);
    append_u32le(h, fields.size_image);
    // Horizontal and vertical resolution in pixels per metre, left unspecified.
    append_u32le(h, 0);
    append_u32le(h, 0);
    append_u32le(h, fields.clr_used);
    append_u32le(h, fields.clr_important);
    return h;
}

std::string rle8_encode(const std::vector<u8>& indices, u32 width, u32 height) {
    return rle_encode(indices, width, height, false, [](std::string& out, const u8* px, u32 n) {
        out.append(reinterpret_cast<const char*>(px), n);
        // Absolute runs must take an even number of bytes: 3 pixels are followed by one zero.
        if (n & 1) out += '\0';
    });
}

std::string rle4_encode(const std::vector<u8>& indices, u32 width, u32 height) {
    return rle_encode(indices, width, height, true, [](std::string& out, const u8* px, u32 n) {
        // Two pixels share a byte, the left one in the high half. 5 pixels take 3 bytes, the last
        // with an empty low half, and one pad byte makes them even.
        const u32 bytes = (n + 1) / 2;
        for (u32 i = 0; i < bytes; ++i) {
            const u8 hi = px[2 * i];
            const u8 lo = 2 * i + 1 < n ? px[2 * i + 1] : 0;
            out += static_cast<char>((hi << 4) | lo);
        }
        if (bytes & 1) out += '\0';
    });
}

std::string bmp_palette_file(const BmpPaletteImage& image, const BmpOptions& options) {
    Header h{};
    h.width = image.width;
    h.height = image.height;
    h.bit_count = image.bit_count;
    h.clr_used = image.clr_used;
    h.clr_important = options.clr_important;
    // Written little-endian, 0x00RRGGBB gives the order blue, green, red, zero of a colour table
    // entry.
    for (u32 c : image.palette) append_u32le(h.table, c & 0xFFFFFF);
    std::string rows;
    if (image.rle) {
        h.top_down = false;
        // 1 is the format's code for RLE8 and 2 the one for RLE4.
        h.compression = image.bit_count == 8 ? 1 : 2;
        rows = image.bit_count == 8 ? rle8_encode(image.indices, image.width, image.height)
                                    : rle4_encode(image.indices, image.width, image.height);
        // The length of compressed rows does not follow from the dimensions, so it is written even
        // when zero_size_image is set.
        h.size_image = static_cast<u32>(rows.size());
    } else {
        h.top_down = options.top_down;
        const u32 stride = stride_of(image.bit_count, image.width);
        rows.assign(static_cast<size_t>(stride) * image.height, '\0');
        for (u32 stored = 0; stored < image.height; ++stored) {
            const u32 y = source_row(stored, image.height, h.top_down);
            char* row = rows.data() + static_cast<size_t>(stored) * stride;
            for (u32 x = 0; x < image.width; ++x) {
                const u8 index = image.indices[static_cast<size_t>(y) * image.width + x];
                const u32 bit = x * image.bit_count;
                // Pixels fill a byte from its high end: with 4 bits, x = 0 is shifted by 4 and x =
                // 1 by 0. An index must be below 1 << bit_count, or it would spill into the
                // neighbouring pixel.
                const u32 shift = 8 - image.bit_count - bit % 8;
                // OR works because the rows start out zeroed and each pixel is written once.
                row[bit / 8] = static_cast<char>(static_cast<u8>(row[bit / 8]) | (index << shift));
            }
        }
        h.size_image = options.zero_size_image ? 0 : static_cast<u32>(rows.size());
    }
    return assemble(h, rows, options);
}

std::string bmp_run_length_bomb(u32 width, u32 height) {
    BmpPaletteImage tiny;
    tiny.width = 2;
    tiny.height = 1;
    tiny.rle = true;
    tiny.indices = {0, 1};
    tiny.palette = {0x000000, 0xFFFFFF};
    tiny.clr_used = 2;
    std::string bomb = bmp_palette_file(tiny);
    // Offsets 18 and 22 hold width and height. Only the claimed dimensions change: the coded data
    // still describes two pixels and the file keeps its length.
    put_u32le(bomb, 18, width);
    put_u32le(bomb, 22, height);
    return bomb;
}

std::string bmp_file(const TestPicture& picture, BmpForm form, const BmpOptions& options) {
    const u32 bits = bmp_form_bit_count(form);
    if (bmp_form_is_palette(form)) {
        // Clearing alpha makes the entries match the px & 0xFFFFFF lookup below, so pixels that
        // differ only in alpha share an index.
        const std::vector<u32> used = picture_colours(with_alpha(picture, 0));
        // An empty string tells the caller that the picture has too many colours for this form.
        if (used.size() > bmp_form_max_colours(form)) return "";
        BmpPaletteImage image;
        image.width = picture.width;
        image.height = picture.height;
        image.bit_count = bits;
        image.rle = bmp_form_is_rle(form);
        image.palette = used;
        // A shortened table must announce its length in clr_used, as readers take 0 to mean all 1
        // << bits entries.
        if (options.exact_palette) {
            image.clr_used = static_cast<u32>(used.size());
        } else {
            // Unused entries get a colour the picture never shows.
            image.palette.resize(bmp_form_max_colours(form), 0x00010203);
        }
        for (u32 px : picture.pixels) {
            // The search finds each pixel's colour because used was built from the same picture,
            // and with at most 256 entries the index fits a byte.
            const auto it = std::find(used.begin(), used.end(), px & 0xFFFFFF);
            image.indices.push_back(static_cast<u8>(it - used.begin()));
        }
        return bmp_palette_file(image, options);
    }

    Header h{};
    h.width = picture.width;
    h.height = picture.height;
    h.top_down = options.top_down;
    h.bit_count = bits;
    h.clr_used = options.extra_table_entries;
    h.clr_important = options.clr_important;
    // Direct-colour pixels do not refer to this table; each entry just moves the pixel data 4
    // bytes further back.
    for (u32 i = 0; i < options.extra_table_entries; ++i) append_u32le(h.table, 0x00ABCDEF);
    u32 masks[3] = {0, 0, 0};
    if (form == BmpForm::bitfields565) {
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
    } else if (form == BmpForm::bitfields32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    } else if (form == BmpForm::bitfields32_swapped) {
        masks[0] = 0xFF, masks[1] = 0xFF00, masks[2] = 0xFF0000;
    }
    // 3 is the code for explicit bit fields. The other direct-colour forms keep zero masks and
    // compression 0, which implies a fixed channel layout.
    if (masks[0] != 0) {
        h.compression = 3;
        for (u32 m : masks) append_u32le(h.masks, m);
    }

    const u32 stride = stride_of(bits, picture.width);
    std::string rows(static_cast<size_t>(stride) * picture.height, '\0');
    for (u32 stored = 0; stored < picture.height; ++stored) {
        const u32 y = source_row(stored, picture.height, h.top_down);
        std::string row;
        for (u32 x = 0; x < picture.width; ++x) {
            const u32 px = picture.at(x, y);
            const u32 a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
            switch (form) {
                case BmpForm::rgb555: append_u16le(row, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
                case BmpForm::bitfields565: append_u16le(row, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
                case BmpForm::rgb24:
                    row += static_cast<char>(b);
                    row += static_cast<char>(g);
                    row += static_cast<char>(r);
                    break;
                // Red goes into the lowest byte, matching the swapped masks above. The default
                // case writes px unchanged, giving the bytes blue, green, red, alpha.
                case BmpForm::bitfields32_swapped: append_u32le(row, (a << 24) | (b << 16) | (g << 8) | r); break;
                default: append_u32le(row, px); break;
            }
        }
        // row covers only the pixels, so the padding up to stride keeps its zeros.
        rows.replace(static_cast<size_t>(stored) * stride, row.size(), row);
    }
    h.size_image = options.zero_size_image ? 0 : static_cast<u32>(rows.size());
    return assemble(h, rows, options);
}

TestPicture bmp_expected(const TestPicture& picture, BmpForm form) {
    TestPicture out = picture;
    // Alpha survives only in a 32-bit form and only if it is not uniformly 0 or 0xFF; otherwise
    // the expected picture is fully opaque.
    const bool keep_alpha = bmp_form_bit_count(form) == 32 && !alpha_is_uniform(picture);
    for (u32& px : out.pixels) {
        u32 r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        if (form == BmpForm::rgb555 || form == BmpForm::bitfields565) {
            r = quantise(r, 5);
            g = quantise(g, form == BmpForm::rgb555 ? 5 : 6);
            b = quantise(b, 5);
        }
        const u32 a = keep_alpha ? px >> 24 : 0xFF;
        px = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return out;
}

// Accepts only files with a 40-byte info header, hence the minimum of 14 + 40 = 54 bytes. Either
// output pointer may be null, and both targets stay untouched on failure because they are assigned
// at the very end.
bool bmp_decode(const std::string& file, TestPicture* picture, BmpFileInfo* info) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || get_u32le(file, 14) != 40) return false;
    BmpFileInfo i;
    i.file_size = get_u32le(file, 2);
    i.off_bits = get_u32le(file, 10);
    i.width = static_cast<i32>(get_u32le(file, 18));
    i.height = static_cast<i32>(get_u32le(file, 22));
    i.planes = static_cast<u16>(get_u16le(file, 26));
    i.bit_count = static_cast<u16>(get_u16le(file, 28));
    i.compression = get_u32le(file, 30);
    i.size_image = get_u32le(file, 34);
    i.x_pels = static_cast<i32>(get_u32le(file, 38));
    i.y_pels = static_cast<i32>(get_u32le(file, 42));
    i.clr_used = get_u32le(file, 46);
    i.clr_important = get_u32le(file, 50);
    // Zero dimensions and run-length data are refused, while a negative height is valid and means
    // top-down.
    if (i.width <= 0 || i.height == 0 || (i.compression != 0 && i.compression != 3)) return false;
    const u32 bits = i.bit_count;
    size_t at = 54;
    if (i.compression == 3) {
        if (file.size() < at + 12) return false;
        for (u32& m : i.masks) {
            m = get_u32le(file, at);
            at += 4;
        }
    } else if (bits == 16) {
        // Without explicit masks, 16-bit pixels hold 5 bits per channel and leave the top bit
        // unused.
        i.masks[0] = 0x7C00, i.masks[1] = 0x03E0, i.masks[2] = 0x001F;
    } else if (bits == 32) {
        i.masks[0] = 0xFF0000, i.masks[1] = 0xFF00, i.masks[2] = 0xFF;
    }
    u32 entries = i.clr_used;
    // For palette depths, a count of 0 stands for the full table: 16 entries at 4 bits. Deeper
    // formats then have no table.
    if (entries == 0 && bits <= 8) entries = 1u << bits;
    if (file.size() < at + 4 * static_cast<size_t>(entries)) return false;
    for (u32 e = 0; e < entries; ++e) i.palette.push_back(get_u32le(file, at + 4 * e) & 0xFFFFFF);

    const u32 width = static_cast<u32>(i.width);
    const u32 height = static_cast<u32>(i.height < 0 ? -i.height : i.height);
    const u32 stride = stride_of(bits, width);
    if (file.size() < i.off_bits + static_cast<size_t>(stride) * height) return false;
    TestPicture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    // Bits outside the colour masks are taken as alpha; the value is used only for 32-bit files
    // with explicit masks.
    const u32 alpha_mask = ~(i.masks[0] | i.masks[1] | i.masks[2]);
    for (u32 stored = 0; stored < height; ++stored) {
        const u32 y = i.height < 0 ? stored : height - 1 - stored;
        const size_t row = i.off_bits + static_cast<size_t>(stored) * stride;
        for (u32 x = 0; x < width; ++x) {
            u32 px = 0;
            if (bits <= 8) {
                const u32 bit = x * bits;
                // Reverses the packing in bmp_palette_file: at 4 bits, x = 3 starts at bit 12,
                // which is byte 1 with shift 0 and mask 15.
                const u32 index = (static_cast<u8>(file[row + bit / 8]) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index beyond a shortened table decodes as opaque white and does not fail the
                // file.
                px = 0xFF000000u | (index < i.palette.size() ? i.palette[index] : 0xFFFFFF);
            } else if (bits == 24) {
                const size_t o = row + 3 * static_cast<size_t>(x);
                px = 0xFF000000u | (static_cast<u8>(file[o + 2]) << 16) | (static_cast<u8>(file[o + 1]) << 8) |
                     static_cast<u8>(file[o]);
            } else if (bits == 16 || bits == 32) {
                const u32 v = bits == 16 ? get_u16le(file, row + 2 * static_cast<size_t>(x)) : get_u32le(file, row + 4 * static_cast<size_t>(x));
                u32 a = 0xFF;
                // Alpha is returned as stored, even if it is 0 everywhere; the uniform-alpha rule
                // of bmp_expected is not applied here.
                if (bits == 32) a = i.compression == 0 ? v >> 24 : scale_channel(v, alpha_mask);
                px = (a << 24) | (scale_channel(v, i.masks[0]) << 16) | (scale_channel(v, i.masks[1]) << 8) |
                     scale_channel(v, i.masks[2]);
            } else {
                // Depths above 8 other than 16, 24 and 32 are refused at the first pixel.
                return false;
            }
            p.at(x, y) = px;
        }
    }
    if (picture) *picture = p;
    if (info) *info = i;
    return true;
}
