/*
 * Builds a TGA file in memory from a recipe, appending the parts in file order and noting where
 * each one lands. Pixels are turned into byte strings by pixel_bytes, then stored plainly or
 * packed by encode_row. The footer structures follow, with those that are pointed to written
 * before those holding their offsets. Without the footer flag, the extension and developer
 * settings have no effect.
 */
#include "support/tga_writer.h"

#include "support/little_endian.h"
#include "support/test_picture.h"

namespace {

void put8(std::string& s, u32 v) { s.push_back(static_cast<char>(v & 0xFF)); }

bool is_rle(u8 type) { return type >= 9 && type <= 11; }
bool is_colour_mapped(u8 type) { return type == 1 || type == 9; }

// The bytes of one pixel at the recipe's depth.
std::string pixel_bytes(const TgaRecipe& recipe, u32 colour, u32 index) {
    // Rounds up to whole bytes: a depth of 15 gives 2, 24 gives 3.
    const u32 bytes = (recipe.pixel_depth + 7u) / 8;
    std::string out;
    const u32 a = colour >> 24, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (is_colour_mapped(recipe.image_type) || bytes == 1) {
        // Grey pixels store the green channel alone; wider mapped pixels store the index in the
        // low byte and pad with zeros.
        out.push_back(static_cast<char>(is_colour_mapped(recipe.image_type) ? index : g));
        for (u32 i = 1; i < bytes; ++i) out.push_back('\0');
    } else if (bytes == 2) {
        // Five bits per channel, with alpha reduced to the top bit: opaque pure red becomes
        // 0xFC00, stored as 00 FC.
        append_u16le(out, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3) | (a >= 0x80 ? 0x8000 : 0));
    } else {
        put8(out, b);
        put8(out, g);
        put8(out, r);
        if (bytes == 4) put8(out, a);
    }
    return out;
}

// Run and raw packets for one row of pixel values; never crosses the row.
void encode_row(std::string& out, const std::vector<std::string>& row, size_t* last_packet) {
    // Pixels A A A B C become 0x82 A, then 0x01 B C: the low seven bits hold the count less one,
    // and the top bit marks a run. last_packet is left at the offset of the final header for
    // tga_file to patch.
    size_t x = 0;
    while (x < row.size()) {
        size_t same = 1;
        while (x + same < row.size() && same < 128 && row[x + same] == row[x]) ++same;
        *last_packet = out.size();
        if (same >= 2) {
            put8(out, 0x80 | (same - 1));
            out += row[x];
            x += same;
            continue;
        }
        // The raw packet stops before a pixel that equals its successor, leaving that pair to a
        // run. Since same is 1 here, the first pixel always qualifies, so n is at least 1 and n -
        // 1 cannot wrap.
        size_t n = 0;
        while (x + n < row.size() && n < 128 && (x + n + 1 >= row.size() || row[x + n + 1] != row[x + n])) ++n;
        put8(out, n - 1);
        for (size_t i = 0; i < n; ++i) out += row[x + i];
        x += n;
    }
}

}  // namespace

std::string tga_footer_signature() { return std::string("TRUEVISION-XFILE.", 17) + '\0'; }

TgaFile tga_file(const TgaRecipe& recipe) {
    TgaFile file;
    std::string& f = file.bytes;
    // A non-zero map_length adds a colour map to the other image types too.
    const bool mapped = is_colour_mapped(recipe.image_type) || recipe.map_length > 0;
    put8(f, static_cast<u32>(recipe.image_id.size()));
    put8(f, mapped ? 1 : 0);
    put8(f, recipe.image_type);
    append_u16le(f, recipe.map_first_index);
    append_u16le(f, recipe.map_length);
    put8(f, mapped ? recipe.map_entry_size : 0);
    append_u16le(f, 0);
    append_u16le(f, 0);
    append_u16le(f, recipe.width);
    append_u16le(f, recipe.height);
    put8(f, recipe.pixel_depth);
    put8(f, (recipe.alpha_bits & 0x0F) | recipe.descriptor_extra);
    f += recipe.image_id;

    // Limits the test pattern to as many colours as the map has entries, at most 256; with no map
    // entries it uses 16.
    const u32 colours = mapped && recipe.map_length > 0 ? (recipe.map_length < 256 ? recipe.map_length : 256) : 16;
    const TestPicture picture =
        recipe.picture ? *recipe.picture : with_varying_alpha(test_picture(recipe.width, recipe.height, colours));
    // Only colour-mapped images store indices.
    const std::vector<u32> used = mapped ? picture_colours(with_alpha(picture, 0xFF)) : std::vector<u32>{};
    if (mapped) {
        const u32 entry_bytes = (recipe.map_entry_size + 7u) / 8;
        for (u32 i = 0; i < recipe.map_length; ++i) {
            const u32 c = test_picture_colour(i);
            // k % 4 keeps the shift below 32 for entries wider than four bytes.
            for (u32 k = 0; k < entry_bytes; ++k) put8(f, c >> (8 * (k % 4)));
        }
    }

    // Image data, row by row, bottom row first (the default origin).
    file.image_data_offset = f.size();
    std::vector<u32> row_offsets;
    if (recipe.image_type != 0) {
        size_t last_packet = 0;
        for (u32 stored = 0; stored < recipe.height; ++stored) {
            // With height 3, the stored rows 0, 1, 2 are picture rows 2, 1, 0; row_offsets follows
            // the stored order.
            const u32 y = recipe.height - 1 - stored;
            row_offsets.push_back(static_cast<u32>(f.size()));
            std::vector<std::string> row;
            for (u32 x = 0; x < recipe.width; ++x) {
                const u32 colour = picture.at(x, y);
                // Stays 0 when used is empty. The search compares opaque values, because used was
                // built with alpha forced to 0xFF.
                u32 index = 0;
                while (index < used.size() && used[index] != (colour | 0xFF000000u)) ++index;
                row.push_back(pixel_bytes(recipe, colour, index));
            }
            if (is_rle(recipe.image_type)) {
                encode_row(f, row, &last_packet);
            } else {
                for (const std::string& px : row) f += px;
            }
        }
        // Keeps the packet's kind and sets the count bits to 127, meaning 128 pixels: 0x82 becomes
        // 0xFF, 0x01 becomes 0x7F.
        if (is_rle(recipe.image_type) && recipe.overclaim_last_packet)
            f[last_packet] = static_cast<char>((static_cast<u8>(f[last_packet]) & 0x80) | 0x7F);
    }
    // Taken before the unclaimed bytes are appended, so a plain file's size leaves them out.
    const u64 plain_size = f.size();
    f.append(recipe.unclaimed_bytes, '\x33');
    if (!recipe.footer) {
        file.size = plain_size;
        return file;
    }

    const u32 bytes_per_pixel = (recipe.pixel_depth + 7u) / 8;
    // An offset left at 0 tells the reader that the structure is absent.
    u32 scan_offset = 0, stamp_offset = 0, correction_offset = 0;
    if (recipe.extension && recipe.scan_line_table) {
        scan_offset = static_cast<u32>(f.size());
        for (u32 o : row_offsets) append_u32le(f, o);
    }
    if (recipe.extension && recipe.postage_stamp) {
        stamp_offset = static_cast<u32>(f.size());
        put8(f, recipe.stamp_width);
        put8(f, recipe.stamp_height);
        // The stamp has the main image's pixel size: at 24 bits, 2 x 2 pixels take 12 bytes after
        // the two size bytes.
        f.append(static_cast<size_t>(bytes_per_pixel) * recipe.stamp_width * recipe.stamp_height, '\x11');
    }
    if (recipe.extension && recipe.colour_correction) {
        correction_offset = static_cast<u32>(f.size());
        f.append(2048, '\x22');
    }
    std::vector<u32> field_offsets;
    for (u32 size : recipe.developer_fields) {
        field_offsets.push_back(static_cast<u32>(f.size()));
        f.append(size, '\x44');
    }
    if (recipe.extension) {
        file.extension_offset = f.size();
        std::string ext(495, '\0');
        // The area begins with its own length, low byte first: 495 is 0x01EF, stored as EF 01.
        ext[0] = static_cast<char>(495 & 0xFF);
        ext[1] = static_cast<char>(495 >> 8);
        const std::string author = "rvconv test";
        ext.replace(2, author.size(), author);
        put_u32le(ext, 482, correction_offset);
        put_u32le(ext, 486, stamp_offset);
        put_u32le(ext, 490, scan_offset);
        ext[494] = static_cast<char>(recipe.attributes_type);
        f += ext;
    }
    if (!recipe.developer_fields.empty()) {
        file.developer_offset = f.size();
        append_u16le(f, static_cast<u32>(recipe.developer_fields.size()));
        for (size_t i = 0; i < recipe.developer_fields.size(); ++i) {
            // Each entry is a tag, an offset and a size, 10 bytes in all, so two fields make a
            // directory of 22 bytes. Tags count up from 0x8000.
            append_u16le(f, 0x8000 + static_cast<u32>(i));
            append_u32le(f, field_offsets[i]);
            append_u32le(f, recipe.developer_fields[i]);
        }
    }
    file.scan_line_offset = scan_offset;
    file.stamp_offset = stamp_offset;
    // The footer is 26 bytes: two 4-byte offsets and the 18-byte signature.
    file.footer_offset = f.size();
    append_u32le(f, static_cast<u32>(file.extension_offset));
    append_u32le(f, static_cast<u32>(file.developer_offset));
    f += tga_footer_signature();
    // The unclaimed bytes lie between image data and footer structures, so the offsets count them
    // but the size does not.
    file.size = f.size() - recipe.unclaimed_bytes;
    return file;
}
