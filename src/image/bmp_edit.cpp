#include "image/bmp_edit.h"

#include "image/bmp_reencode.h"
#include "image/pixel_convert.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"

namespace {

constexpr u32 BI_ALPHABITFIELDS = 6;
// Header sizes: the 40-byte info header, with the colour masks (52), with the alpha mask as
// well (56), the V4 header with colour-space data (108) and V5 with its profile fields (124).
constexpr u32 HEADER_SIZES[] = {40, 52, 56, 108, 124};
constexpr u32 MASKS_IN_HEADER = 40;  // red, green, blue, then alpha at 52
constexpr u64 LIMIT_32BPP = U32_ALL;
// A run of two bytes sets at most 255 pixels. Pixels left to the escapes (end of line, delta,
// end of bitmap) are not counted: editors write runs for every pixel, and a picture whose runs
// cannot cover it is taken for a header that claims more than the file holds.
constexpr u64 PIXELS_PER_RLE_PAIR = 255;

bool fail(BmpEditProblem* problem, BmpEditFault fault, i64 value, u64 limit = 0) {
    *problem = BmpEditProblem{fault, value, limit};
    return false;
}

bool mask_contiguous(u32 mask) {
    if (mask == 0) return true;
    while ((mask & 1) == 0) mask >>= 1;
    return ((mask + 1) & mask) == 0;
}

bool known_header_size(u32 size) {
    for (const u32 s : HEADER_SIZES)
        if (s == size) return true;
    return false;
}

}  // namespace

bool bmp_edit_read(const u8* data, u64 size, BmpFileImage* out, BmpEditProblem* problem) {
    *out = BmpFileImage{};
    *problem = BmpEditProblem{};
    if (!data || size < BMP_FILE_HEADER_SIZE + 4)
        return fail(problem, BmpEditFault::truncated, static_cast<i64>(size), BMP_FILE_HEADER_SIZE + 4);
    if (load_u16le(data + BF_TYPE) != BMP_SIGNATURE)
        return fail(problem, BmpEditFault::signature, load_u16le(data + BF_TYPE));
    const u8* header = data + BMP_FILE_HEADER_SIZE;
    const u32 header_size = load_u32le(header + BI_SIZE);
    if (!known_header_size(header_size)) return fail(problem, BmpEditFault::header_size, header_size);
    if (size - BMP_FILE_HEADER_SIZE < header_size)
        return fail(problem, BmpEditFault::truncated, static_cast<i64>(size), BMP_FILE_HEADER_SIZE + header_size);

    const i32 width = load_i32le(header + BI_WIDTH);
    const i32 height = load_i32le(header + BI_HEIGHT);
    const u32 bit_count = load_u16le(header + BI_BIT_COUNT);
    u32 compression = load_u32le(header + BI_COMPRESSION);
    const u32 clr_used = load_u32le(header + BI_CLR_USED);
    if (width <= 0) return fail(problem, BmpEditFault::width, width);
    if (height == 0 || height == INT32_MIN) return fail(problem, BmpEditFault::height, height);
    if (load_u16le(header + BI_PLANES) != 1) return fail(problem, BmpEditFault::planes, load_u16le(header + BI_PLANES));
    const bool rle = (compression == BI_RLE8 && bit_count == 8) || (compression == BI_RLE4 && bit_count == 4);
    const bool masked = (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) &&
                        (bit_count == 16 || bit_count == 32);
    switch (bit_count) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return fail(problem, BmpEditFault::bit_count, bit_count);
    }
    if (compression != BI_RGB && !rle && !masked) return fail(problem, BmpEditFault::compression, compression);
    if (rle && height < 0) return fail(problem, BmpEditFault::height, height);

    // The masks: inside a header of 52 bytes or more, else right after the 40 bytes.
    u64 after_header = BMP_FILE_HEADER_SIZE + u64{header_size};
    u32 masks[4] = {0, 0, 0, 0};
    bool alpha_given = false;
    if (masked) {
        // Four masks where there is room for the alpha mask, or where BI_ALPHABITFIELDS puts
        // it after a 40-byte header.
        const u32 count = header_size == BMP_INFO_HEADER_SIZE ? (compression == BI_ALPHABITFIELDS ? 4 : 3)
                                                              : (header_size >= 56 ? 4 : 3);
        const u8* at = header + MASKS_IN_HEADER;
        if (header_size == BMP_INFO_HEADER_SIZE) {
            if (size - after_header < 4 * count)
                return fail(problem, BmpEditFault::truncated, static_cast<i64>(size), after_header + 4 * count);
            at = data + after_header;
            after_header += 4 * count;
        }
        for (u32 i = 0; i < count; ++i) masks[i] = load_u32le(at + 4 * i);
        alpha_given = count == 4;
        for (u32 i = 0; i < count; ++i)
            if (!mask_contiguous(masks[i])) return fail(problem, BmpEditFault::mask, masks[i]);
    }
    // The colour table, biClrUsed entries or the full table of a palette picture.
    u64 table_entries = clr_used != 0 ? clr_used : (bit_count <= 8 ? 1u << bit_count : 0);
    if (bit_count <= 8 && table_entries > (1u << bit_count)) table_entries = 1u << bit_count;
    const u64 table_bytes = bit_count <= 8 ? table_entries * BMP_PALETTE_ENTRY_SIZE : 0;
    // Tables of true-colour pictures are skipped, whatever biClrUsed claims.
    const u64 skipped = bit_count > 8 ? u64{clr_used} * BMP_PALETTE_ENTRY_SIZE : 0;
    if (size - after_header < table_bytes)
        return fail(problem, BmpEditFault::truncated, static_cast<i64>(size), after_header + table_bytes);
    const u8* table = data + after_header;
    u64 rows_at = after_header + table_bytes;
    if (size - rows_at >= skipped) rows_at += skipped;
    // bfOffBits is honoured where it lies beyond the tables and inside the file.
    const u64 off_bits = load_u32le(data + BF_OFF_BITS);
    if (off_bits >= after_header + table_bytes && off_bits <= size) rows_at = off_bits;
    const u64 available = size - rows_at;

    const u64 uwidth = static_cast<u64>(width);
    const u64 rows = height < 0 ? static_cast<u64>(-static_cast<i64>(height)) : static_cast<u64>(height);
    const u64 picture_bytes = uwidth * rows * 4;
    if (uwidth > LIMIT_32BPP / 4 || picture_bytes + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE > LIMIT_32BPP)
        return fail(problem, BmpEditFault::too_large, static_cast<i64>(picture_bytes), LIMIT_32BPP);
    const u64 stride = (uwidth * bit_count + 31) / 32 * 4;
    u64 pixel_bytes = stride * rows;
    if (rle) {
        const u32 size_image = load_u32le(header + BI_SIZE_IMAGE);
        pixel_bytes = size_image != 0 && size_image <= available ? size_image : available;
        const u64 most = pixel_bytes / 2 * PIXELS_PER_RLE_PAIR;
        if (uwidth * rows > most) return fail(problem, BmpEditFault::run_length, static_cast<i64>(uwidth * rows), most);
    } else if (pixel_bytes > available) {
        return fail(problem, BmpEditFault::pixel_data, static_cast<i64>(pixel_bytes), available);
    }

    // The picture in the 40-byte form the pixel conversion reads: the header, the masks of a
    // masked picture, the colour table.
    const u64 block = BMP_INFO_HEADER_SIZE + (masked ? BMP_MASKS_SIZE : 0) + table_bytes;
    HeapBlock<u8> normal(static_cast<size_t>(block));
    if (!normal) return fail(problem, BmpEditFault::out_of_memory, 0);
    mem_fill(normal.get(), 0, static_cast<size_t>(block));
    mem_move(normal.get(), header, BMP_INFO_HEADER_SIZE);
    u8* n = normal.get();
    store_u32le(n + BI_SIZE, BMP_INFO_HEADER_SIZE);
    if (masked) compression = BI_BITFIELDS;
    store_u32le(n + BI_COMPRESSION, compression);
    store_u32le(n + BI_SIZE_IMAGE, rle ? static_cast<u32>(pixel_bytes) : 0);
    store_u32le(n + BI_CLR_USED, bit_count <= 8 ? static_cast<u32>(table_entries) : 0);
    store_u32le(n + BI_CLR_IMPORTANT, 0);
    if (masked)
        for (u32 i = 0; i < 3; ++i) store_u32le(n + BMP_INFO_HEADER_SIZE + 4 * i, masks[i]);
    if (table_bytes > 0) mem_move(n + BMP_INFO_HEADER_SIZE, table, static_cast<size_t>(table_bytes));
    const DibImage image{n, data + rows_at};
    if (dib_header_size(n) == 0) return fail(problem, BmpEditFault::too_large, static_cast<i64>(pixel_bytes), U32_ALL);

    if (rle) {
        ImageAllocFailure failure;
        if (dib_to_32bpp(out, image, &failure)) return true;
        return fail(problem, failure.purpose != MessageId::none ? BmpEditFault::out_of_memory : BmpEditFault::run_length_data, 0);
    }
    DibRowConverter converter;
    if (!dib_row_converter_init(&converter, n, image.pixels)) return fail(problem, BmpEditFault::mask, 0);
    if (alpha_given) {
        // The header says where alpha is, or that there is none.
        converter.alpha = PixelChannel(masks[3]);
        converter.plain_32 = converter.plain_32 && masks[3] == 0xFF000000u;
    }
    if (!bmp_build_32bpp(out, static_cast<u32>(uwidth), static_cast<u32>(rows)))
        return fail(problem, BmpEditFault::out_of_memory, 0);
    u8* dst = out->data + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    // Stored rows in the file's order, each to its place counted from the bottom.
    for (u64 i = 0; i < rows; ++i) {
        const u64 bottom_up = converter.top_down ? rows - 1 - i : i;
        dib_convert_row(&converter, static_cast<u32>(i), dst + bottom_up * uwidth * 4);
    }
    if (alpha_given && masks[3] == 0)
        for (u64 i = 0; i < uwidth * rows; ++i) dst[4 * i + 3] = 0xFF;
    return true;
}
