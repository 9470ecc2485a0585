/*
 * Turns a 32-bit picture into a BMP file at the bit depth of another bitmap, and builds and
 * compares such pictures in memory. bmp_reencode_like chooses an encoder by the original's bit
 * count; the encoder gets a zeroed file from build_file and fills in the rows, and a result other
 * than done either ends the call or leads to encode_32. Pictures must have the layout that
 * bmp_build_32bpp produces: file header, 40-byte info header, then bottom-up rows of four bytes
 * per pixel. A finished file belongs to the caller, who releases it with bmp_file_image_free.
 */
#include "image/bmp_reencode.h"

#include "image/pixel_convert.h"
#include "base/byte_order.h"
#include "base/heap.h"

namespace {

constexpr u32 BMP_HEADERS = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
constexpr u64 BMP_LIMIT = U32_ALL;
constexpr u32 DEFAULT_16_MASKS[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue

// The offset is fixed and bfOffBits is not read, so this holds only for images without masks or a
// colour table.
const u8* pixel_rows(const BmpFileImage& image) { return image.data + BMP_HEADERS; }

// Headers of a bottom-up BI_RGB (or BI_BITFIELDS when masks) file with room for the table.
bool build_file(BmpFileImage* out, u32 bit_count, u32 width, u32 height, const u8* table, u32 table_entries,
                const u32* masks) {
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
    // bytes.
    const u64 stride = (static_cast<u64>(bit_count) * width + 31) / 32 * 4;
    const u64 pixel_bytes = stride * height;
    const u32 extra = (masks ? BMP_MASKS_SIZE : 0) + table_entries * BMP_PALETTE_ENTRY_SIZE;
    const u64 total = BMP_HEADERS + extra + pixel_bytes;
    // The 0x7FFFFFFF bounds keep both sizes positive in the signed header fields, and keep the
    // 64-bit product above from wrapping for sizes that pass.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || total > BMP_LIMIT) return false;
    u8* file = static_cast<u8*>(heap_alloc(static_cast<size_t>(total)));
    if (!file) return false;
    // The zeros are needed: encode_indexed ORs its indices into the rows, and row padding and the
    // header fields not written below keep this value.
    mem_fill(file, 0, static_cast<size_t>(total));
    bmp_write_file_header(file, static_cast<u32>(total), BMP_HEADERS + extra);
    u8* header = file + BMP_FILE_HEADER_SIZE;
    dib_write_info_header(header, width, height, bit_count, masks ? BI_BITFIELDS : BI_RGB,
                          static_cast<u32>(pixel_bytes));
    // A full table is written as 0 entries, as most writers do.
    store_u32le(header + BI_CLR_USED, bit_count <= 8 && table_entries == (1u << bit_count) ? 0 : table_entries);
    u8* after = header + BMP_INFO_HEADER_SIZE;
    if (masks) {
        for (u32 i = 0; i < 3; ++i) store_u32le(after + 4 * i, masks[i]);
        after += BMP_MASKS_SIZE;
    }
    if (table_entries > 0) mem_move(after, table, static_cast<size_t>(table_entries) * BMP_PALETTE_ENTRY_SIZE);
    out->data = file;
    out->length = total;
    return true;
}

bool has_real_alpha(const BmpFileImage& image) {
    int error = 0;
    return dib_has_alpha(bmp_file_dib(image.data), &error);
}

u32 pixel_at(const u8* rows, u32 width, u32 x, u32 row) { return load_u32le(rows + (static_cast<u64>(row) * width + x) * 4); }

// Position of the lowest set bit: 0x03E0 gives 5. A zero mask gives 0 instead of looping forever.
u32 mask_shift(u32 mask) {
    u32 shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
// Length of the lowest run of set bits: 0x7C00 is shifted down to 0x1F and gives 5; a zero mask
// gives 0.
u32 mask_bits(u32 mask) {
    u32 bits = 0;
    for (mask >>= mask_shift(mask); mask & 1; mask >>= 1) ++bits;
    return bits;
}

// What became of writing a picture at the original's depth: a failed one (out of memory, too
// large) must not fall back to 32 bits, which would only hide the failure.
enum class Encoded { done, does_not_fit, failed };

// The picture's pixels in the original's palette; does_not_fit when a colour is not in it.
Encoded encode_indexed(BmpFileImage* out, const u8* original_header, u32 bit_count, const BmpFileImage& picture,
                    u32 width, u32 height) {
    const u32 compression = load_u32le(original_header + BI_COMPRESSION);
    const u32 entries = dib_palette_count(original_header);
    const u32 limit = 1u << bit_count;
    // An index has only bit_count bits, so a table claiming more entries is cut: 20 entries at 4
    // bits become 16.
    const u32 used = entries < limit ? entries : limit;
    const u8* table = original_header + BMP_INFO_HEADER_SIZE + (compression == BI_BITFIELDS ? BMP_MASKS_SIZE : 0);
    if (!build_file(out, bit_count, width, height, table, used, nullptr)) return Encoded::failed;
    u8* rows = out->data + BMP_HEADERS + used * BMP_PALETTE_ENTRY_SIZE;
    const u32 stride = dib_row_stride(bit_count, width);
    const u8* source = pixel_rows(picture);
    // Colours are cut to 24 bits before the comparison, so this start value matches none of them
    // and the first pixel is looked up. After that, runs of one colour skip the search.
    u32 last_colour = 0xFFFFFFFFu;
    u32 last_index = 0;
    for (u32 row = 0; row < height; ++row) {
        u8* line = rows + static_cast<u64>(row) * stride;
        for (u32 x = 0; x < width; ++x) {
            const u32 colour = pixel_at(source, width, x, row) & 0xFFFFFF;
            if (colour != last_colour) {
                // The first match wins when the table holds a colour twice; the fourth byte of an
                // entry is ignored.
                u32 i = 0;
                while (i < used && (load_u32le(table + i * BMP_PALETTE_ENTRY_SIZE) & 0xFFFFFF) != colour) ++i;
                if (i == used) {
                    bmp_file_image_free(out);
                    return Encoded::does_not_fit;
                }
                last_colour = colour;
                last_index = i;
            }
            // The leftmost pixel takes the highest bits. At 4 bits, x = 3 gives bit 12 and shift 8
            // - 4 - 4 = 0: the low half of byte 1.
            const u32 bit = x * bit_count;
            const u32 shift = 8 - bit_count - bit % 8;
            line[bit / 8] = static_cast<u8>(line[bit / 8] | (last_index << shift));
        }
    }
    return Encoded::done;
}

// 16 bits with the original's masks (5-5-5 without them); does_not_fit when a colour loses
// bits.
Encoded encode_16(BmpFileImage* out, const u8* original_header, const BmpFileImage& picture, u32 width, u32 height) {
    const bool bitfields = load_u32le(original_header + BI_COMPRESSION) == BI_BITFIELDS;
    u32 masks[3] = {DEFAULT_16_MASKS[0], DEFAULT_16_MASKS[1], DEFAULT_16_MASKS[2]};
    if (bitfields)
        for (u32 i = 0; i < 3; ++i) masks[i] = load_u32le(original_header + BMP_INFO_HEADER_SIZE + 4 * i);
    if (!build_file(out, 16, width, height, nullptr, 0, bitfields ? masks : nullptr)) return Encoded::failed;
    u8* rows = out->data + BMP_HEADERS + (bitfields ? BMP_MASKS_SIZE : 0);
    const u32 stride = dib_row_stride(16, width);
    const u8* source = pixel_rows(picture);
    for (u32 row = 0; row < height; ++row)
        for (u32 x = 0; x < width; ++x) {
            const u32 colour = pixel_at(source, width, x, row);
            u32 value = 0;
            for (u32 c = 0; c < 3; ++c) {
                const u32 channel = (colour >> (16 - 8 * c)) & 0xFF;  // red, green, blue
                const u32 bits = mask_bits(masks[c]);
                // A channel with no mask bits or more than 8 stays zero here; the comparison after
                // the loop decides whether that changed the picture.
                if (bits == 0 || bits > 8) continue;
                // Keeps the channel's top bits: 0xFF in 5 bits becomes 31, which the red mask
                // 0x7C00 places as 0x7C00.
                value |= (channel >> (8 - bits)) << mask_shift(masks[c]);
            }
            store_u16le(rows + static_cast<u64>(row) * stride + 2 * x, static_cast<u16>(value));
        }
    // Kept only when reading it back gives the same colours.
    BmpFileImage back{};
    const bool read_back = dib_to_32bpp(&back, bmp_file_dib(out->data));
    const bool same = read_back && bmp_32bpp_same_picture(back, picture);
    bmp_file_image_free(&back);
    if (!same) bmp_file_image_free(out);
    // A failed read-back says nothing about lost colours, so it is reported as a failure and does
    // not lead to a 32-bit file.
    return same ? Encoded::done : (read_back ? Encoded::does_not_fit : Encoded::failed);
}

// Copies blue, green and red unchanged, so no colour can fail to fit; only the fourth byte is
// dropped, which is why the caller rules out real alpha first.
Encoded encode_24(BmpFileImage* out, const BmpFileImage& picture, u32 width, u32 height) {
    if (!build_file(out, 24, width, height, nullptr, 0, nullptr)) return Encoded::failed;
    u8* rows = out->data + BMP_HEADERS;
    const u32 stride = dib_row_stride(24, width);
    const u8* source = pixel_rows(picture);
    for (u32 row = 0; row < height; ++row)
        for (u32 x = 0; x < width; ++x) {
            const u8* px = source + (static_cast<u64>(row) * width + x) * 4;
            u8* to = rows + static_cast<u64>(row) * stride + 3 * x;
            to[0] = px[0];
            to[1] = px[1];
            to[2] = px[2];
        }
    return Encoded::done;
}

bool encode_32(BmpFileImage* out, const BmpFileImage& picture, u32 width, u32 height) {
    if (!build_file(out, 32, width, height, nullptr, 0, nullptr)) return false;
    const bool alpha = has_real_alpha(picture);
    u8* rows = out->data + BMP_HEADERS;
    // One copy is enough because 32-bit rows have no padding and both sides are bottom-up.
    mem_move(rows, pixel_rows(picture), static_cast<size_t>(width) * height * 4);
    if (!alpha)
        for (u64 i = 0; i < static_cast<u64>(width) * height; ++i) rows[i * 4 + 3] = 0xFF;
    return true;
}

}  // namespace

// Whatever out held is overwritten, not freed, so release an earlier image first. After a failure
// out is empty.
bool bmp_build_32bpp(BmpFileImage* out, u32 width, u32 height) {
    if (!out) return false;
    *out = BmpFileImage{};
    return build_file(out, 32, width, height, nullptr, 0, nullptr);
}

// The height is negated in 64 bits, so even INT32_MIN has a defined result, 2147483648.
void dib_dimensions(const u8* header, u32* width, u32* height) {
    const i32 w = load_i32le(header + BI_WIDTH);
    const i32 h = load_i32le(header + BI_HEIGHT);
    *width = static_cast<u32>(w);
    *height = h < 0 ? static_cast<u32>(-static_cast<i64>(h)) : static_cast<u32>(h);
}

bool bmp_32bpp_same_picture(const BmpFileImage& a, const BmpFileImage& b) {
    if (!a.data || !b.data) return false;
    u32 aw = 0, ah = 0, bw = 0, bh = 0;
    dib_dimensions(a.data + BMP_FILE_HEADER_SIZE, &aw, &ah);
    dib_dimensions(b.data + BMP_FILE_HEADER_SIZE, &bw, &bh);
    if (aw != bw || ah != bh) return false;
    // The fourth byte is the top byte of the loaded value. It counts as soon as one side has real
    // alpha, so adding or removing an alpha channel is seen as a change.
    const u32 mask = has_real_alpha(a) || has_real_alpha(b) ? 0xFFFFFFFFu : 0xFFFFFFu;
    const u8* pa = pixel_rows(a);
    const u8* pb = pixel_rows(b);
    const u64 count = static_cast<u64>(aw) * ah;
    for (u64 i = 0; i < count; ++i)
        if ((load_u32le(pa + 4 * i) & mask) != (load_u32le(pb + 4 * i) & mask)) return false;
    return true;
}

bool bmp_reencode_like(BmpFileImage* out, DibImage original, const BmpFileImage& picture, bool* kept_depth) {
    if (!out || !kept_depth || !original.header || !picture.data) return false;
    *out = BmpFileImage{};
    *kept_depth = true;
    u32 width = 0, height = 0;
    dib_dimensions(picture.data + BMP_FILE_HEADER_SIZE, &width, &height);
    const u32 bit_count = load_u16le(original.header + BI_BIT_COUNT);
    const bool alpha = has_real_alpha(picture);
    // This start value sends pictures with alpha, 32-bit originals and other bit counts straight
    // to encode_32.
    Encoded encoded = Encoded::does_not_fit;
    if (!alpha) {
        switch (bit_count) {
            case 1:
            case 4:
            case 8: encoded = encode_indexed(out, original.header, bit_count, picture, width, height); break;
            case 16: encoded = encode_16(out, original.header, picture, width, height); break;
            case 24: encoded = encode_24(out, picture, width, height); break;
            default: break;
        }
    }
    if (encoded == Encoded::done) return true;
    // *kept_depth is still true on this path, so it means something only when the function returns
    // true.
    if (encoded == Encoded::failed) return false;
    // The encoders free their own rejected file and bmp_file_image_free clears the pointer, so
    // nothing is freed twice.
    if (out->data) bmp_file_image_free(out);
    *kept_depth = bit_count == 32;
    return encode_32(out, picture, width, height);
}
