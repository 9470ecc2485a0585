#include "image/pixel_convert.h"

#include <bit>

#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"

namespace {

inline constexpr u32 BMP_PREFIX_32BPP = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;  // 54
// Serves both as the colour of palette indices without an entry and as the mask that clears an
// entry's reserved byte.
inline constexpr u32 WHITE = 0xFFFFFF;
inline constexpr u32 DEFAULT_16_RED = 0x7C00, DEFAULT_16_GREEN = 0x03E0, DEFAULT_16_BLUE = 0x001F;
inline constexpr u32 DEFAULT_32_RED = 0xFF0000, DEFAULT_32_GREEN = 0xFF00, DEFAULT_32_BLUE = 0xFF;

// Purposes of the blocks, for the out-of-memory message of whoever reports the failure.

u32 abs_height_of(i32 height) { return static_cast<u32>(height < 0 ? -static_cast<i64>(height) : height); }

// ---- run-length decoding ----

// BI_RLE8: one pixel per byte.
struct Rle8 {
    static constexpr u32 bits = 8;
    // Writes without a bounds check; rle_decode has already made sure that x + count stays within
    // the width.
    static void run(u8* row, u64 x, u32 count, u8 value) { mem_fill(row + x, value, count); }
    static void absolute(u8* row, u64 x, u32 n, const u8* src) { mem_move(row + x, src, n); }
    // n bytes, padded to an even count.
    static u32 absolute_bytes(u32 n) { return (n + 1) & ~1u; }
};

// BI_RLE4: pixel x in the high nibble of byte x / 2 when x is even, else the low nibble.
struct Rle4 {
    static constexpr u32 bits = 4;
    // ORs the nibble in, so the target has to be zero beforehand. That holds because the canvas
    // starts zeroed and the decoder only moves forward, which means it writes a pixel at most
    // once.
    static void put(u8* row, u64 x, u8 nibble) {
        row[x >> 1] |= (x & 1) ? nibble : static_cast<u8>(nibble << 4);
    }
    static void run(u8* row, u64 x, u32 count, u8 value) {
        // The nibbles alternate from the start of the run, not by the column: value 0x5A with
        // count 3 gives 5, A, 5 even when x is odd.
        for (u32 i = 0; i < count; ++i) put(row, x + i, (i & 1) ? (value & 0x0F) : (value >> 4));
    }
    static void absolute(u8* row, u64 x, u32 n, const u8* src) {
        for (u32 i = 0; i < n; ++i) {
            // The source nibble follows i while the target nibble follows x, so a run starting at
            // an odd column is shifted by half a byte.
            const u8 b = src[i >> 1];
            put(row, x + i, (i & 1) ? (b & 0x0F) : (b >> 4));
        }
    }
    // (n + 1) / 2 bytes of nibbles, padded to an even count.
    static u32 absolute_bytes(u32 n) { return ((n + 1) / 2 + 1) & ~1u; }
};

// Escape values after a zero count byte.
inline constexpr u8 RLE_END_OF_LINE = 0;
inline constexpr u8 RLE_END_OF_BITMAP = 1;
inline constexpr u8 RLE_DELTA = 2;

// dst_zeroed: the destination reads as zero already (a heap_alloc_zeroed block), so it is
// not cleared: its untouched pages stay unmapped.
template <typename Codec>
bool rle_decode(u8* dst, u64 capacity, bool skip_capacity_check, const u8* src, u64 src_length,
                u32 width, u32 height, bool dst_zeroed = false) {
    // A false result after this point can leave dst partly written, so callers must discard it.
    if (!dst || !src || width == 0 || height == 0) return false;
    // 64-bit, so a width that no valid header allows cannot wrap the stride.
    const u64 stride = ((static_cast<u64>(Codec::bits) * width + 31) >> 3) & ~static_cast<u64>(3);
    const u64 total = stride * height;
    // With skip_capacity_check the caller vouches that dst holds stride * height bytes.
    if (!skip_capacity_check && capacity < total) return false;
    // Pixels passed over by a delta or an early end of line are not written and must read as 0,
    // and Rle4 needs zeroed bytes to OR into.
    if (!dst_zeroed) mem_fill(dst, 0, total);

    // pos never exceeds src_length, because bytes are counted off only after a check that they are
    // there. The subtraction src_length - pos therefore cannot wrap.
    u64 pos = 0;
    u64 x = 0;
    u64 y = 0;  // the first decoded row is the first stored row
    for (;;) {
        // Data that runs out before an end of bitmap is a failure, unless an end of line has
        // already closed the last row.
        if (src_length - pos < 2) return false;
        const u8 count = src[pos];
        const u8 value = src[pos + 1];
        pos += 2;
        if (count != 0) {
            // A delta may have moved x past the width, so x > width is tested before width - x is
            // computed; otherwise the difference would wrap and let the run through.
            if (y >= height || x > width || count > width - x) return false;
            Codec::run(dst + y * stride, x, count, value);
            x += count;
            continue;
        }
        switch (value) {
            case RLE_END_OF_LINE:
                ++y;
                // The end of the last row finishes the picture successfully, with no end-of-bitmap
                // code needed.
                if (y >= height) return true;
                x = 0;
                break;
            case RLE_END_OF_BITMAP:
                return true;
            case RLE_DELTA:
                // Checked against the picture only by the next run.
                if (src_length - pos < 2) return false;
                x += src[pos];
                y += src[pos + 1];
                pos += 2;
                break;
            default: {
                const u32 n = value;
                // Includes the padding, so the next code is read from the right place. Three
                // pixels take 4 bytes in Rle8 and 2 in Rle4; five pixels in Rle4 take 3 bytes of
                // nibbles, padded to 4.
                const u32 consumed = Codec::absolute_bytes(n);
                if (y >= height || src_length - pos < consumed || x > width || n > width - x)
                    return false;
                Codec::absolute(dst + y * stride, x, n, src + pos);
                pos += consumed;
                x += n;
                break;
            }
        }
    }
}

// ---- channel masks ----

// True for 0 or one run of set bits (a run reaching bit 31 included).
bool mask_is_contiguous(u32 mask) {
    // Zero is handled first because countr_zero(0) is 32, and shifting a 32-bit value by 32 is
    // undefined.
    if (mask == 0) return true;
    const u32 run = mask >> std::countr_zero(mask);
    // Adding 1 to an unbroken run carries past all of its bits: 0x1F + 1 = 0x20 shares none with
    // 0x1F, while 5 + 1 = 6 shares bit 2 with 5. For a run of 32 bits the sum wraps to 0, which
    // passes as it should.
    return ((run + 1) & run) == 0;
}

// Each channel yields 0 to 255, so the shifted parts cannot overlap. In memory this gives blue,
// green, red, alpha.
u32 masked_pixel(const DibRowConverter& c, u32 v) {
    return c.blue(v) | (c.green(v) << 8) | (c.red(v) << 16) | (c.alpha(v) << 24);
}

// ---- row converters: one source row to one 32-bit row ----

void convert_palette_row(u32 bit_count, const u8* src, u8* dst, u32 width, const u32* lookup) {
    // The leftmost pixel sits in the highest bits. At 1 bit, x = 9 reads byte 1 shifted right by
    // 6. The index stays below 2^bit_count, the part of lookup that dib_row_converter_init fills.
    for (u32 x = 0; x < width; ++x) {
        u32 index;
        if (bit_count == 1)
            index = (src[x >> 3] >> (7 - (x & 7))) & 1;
        else if (bit_count == 4)
            index = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        else
            index = src[x];
        store_u32le(dst + 4 * static_cast<size_t>(x), lookup[index]);
    }
}

void convert_16_row(const u8* src, u8* dst, u32 width, const DibRowConverter& c) {
    for (u32 x = 0; x < width; ++x)
        store_u32le(dst + 4 * static_cast<size_t>(x), masked_pixel(c, load_u16le(src + 2 * static_cast<size_t>(x))));
}

void convert_24_row(const u8* src, u8* dst, u32 width) {
    for (u32 x = 0; x < width; ++x) {
        const u8* s = src + 3 * static_cast<size_t>(x);
        u8* d = dst + 4 * static_cast<size_t>(x);
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // There is no alpha to carry over, and a fourth byte that is 0 throughout is what
        // dib_has_alpha takes as none.
        d[3] = 0;
    }
}

void convert_32_masked_row(const u8* src, u8* dst, u32 width, const DibRowConverter& c) {
    for (u32 x = 0; x < width; ++x)
        store_u32le(dst + 4 * static_cast<size_t>(x), masked_pixel(c, load_u32le(src + 4 * static_cast<size_t>(x))));
}

// Writes the file header and the 40-byte info header of a bottom-up 32-bit image.
void write_32bpp_headers(u8* file, u32 total, u32 width, u32 height, u32 pixel_bytes) {
    mem_fill(file, 0, BMP_PREFIX_32BPP);
    bmp_write_file_header(file, total, BMP_PREFIX_32BPP);
    dib_write_info_header(file + BMP_FILE_HEADER_SIZE, width, height, 32, BI_RGB, pixel_bytes);
}

}  // namespace

bool rle8_decode(u8* dst, u64 capacity, bool skip_capacity_check, const u8* src, u64 src_length,
                 u32 width, u32 height) {
    // dst_zeroed keeps its default of false here, so the caller's buffer is cleared before
    // decoding and may hold anything.
    return rle_decode<Rle8>(dst, capacity, skip_capacity_check, src, src_length, width, height);
}

bool rle4_decode(u8* dst, u64 capacity, bool skip_capacity_check, const u8* src, u64 src_length,
                 u32 width, u32 height) {
    return rle_decode<Rle4>(dst, capacity, skip_capacity_check, src, src_length, width, height);
}

// Prepares the scaling of one masked channel to 0..255. For 0x7C00, shift is 10 and max is 31, and
// the table maps 16 to 16 * 255 / 31 = 131. Masks of up to 8 bits get a table; wider ones are
// divided per pixel.
PixelChannel::PixelChannel(u32 m) : mask(m) {
    if (m == 0) return;
    shift = static_cast<u32>(std::countr_zero(m));
    max = m >> shift;
    tabled = max <= 0xFF;
    if (tabled)
        for (u32 i = 0; i <= max; ++i) table[i] = static_cast<u8>(i * 255 / max);
}

u32 PixelChannel::operator()(u32 v) const {
    // An empty mask has no max to divide by, so it must return before the scaling.
    if (mask == 0) return 0;
    const u32 raw = (v & mask) >> shift;
    if (tabled) return table[raw];
    // A wide mask makes raw * 255 exceed 32 bits, hence the 64-bit product.
    return static_cast<u32>(static_cast<u64>(raw) * 255 / max);
}

// Gathers from an accepted header what dib_convert_row needs. The converter only borrows rows,
// which must outlive it. The stride is that of uncompressed rows, so for run-length data rows has
// to be pointed at decoded pixels before converting.
bool dib_row_converter_init(DibRowConverter* c, const u8* header, const u8* rows) {
    if (!c || !rows || dib_header_size(header) == 0) return false;
    *c = DibRowConverter{};
    c->rows = rows;
    c->width = static_cast<u32>(load_i32le(header + BI_WIDTH));
    const i32 height = load_i32le(header + BI_HEIGHT);
    c->height = abs_height_of(height);
    c->top_down = height < 0;
    c->bit_count = load_u16le(header + BI_BIT_COUNT);
    c->stride = dib_row_stride(c->bit_count, c->width);

    const u32 compression = load_u32le(header + BI_COMPRESSION);
    u32 red = c->bit_count == 16 ? DEFAULT_16_RED : DEFAULT_32_RED;
    u32 green = c->bit_count == 16 ? DEFAULT_16_GREEN : DEFAULT_32_GREEN;
    u32 blue = c->bit_count == 16 ? DEFAULT_16_BLUE : DEFAULT_32_BLUE;
    u32 masks_size = 0;
    if (compression == BI_BITFIELDS) {
        const u8* masks = header + BMP_INFO_HEADER_SIZE;
        red = load_u32le(masks);
        green = load_u32le(masks + 4);
        blue = load_u32le(masks + 8);
        masks_size = BMP_MASKS_SIZE;
    }
    // Only 16-bit and 32-bit pixels are read through the masks. A mask with a gap is refused,
    // because the shift and max of a PixelChannel describe a single run of bits.
    if ((c->bit_count == 16 || c->bit_count == 32) &&
        (!mask_is_contiguous(red) || !mask_is_contiguous(green) || !mask_is_contiguous(blue)))
        return false;

    if (c->bit_count <= 8) {
        const u8* table = header + BMP_INFO_HEADER_SIZE + masks_size;
        const u32 palette_count = dib_palette_count(header);
        // The whole index range is filled, so a pixel beyond a short palette reads as white: with
        // 10 entries at 8 bits, that is indices 10 to 255. Entries beyond the range are ignored.
        const u32 entries = 1u << c->bit_count;
        for (u32 i = 0; i < entries; ++i)
            c->lookup[i] = i < palette_count ? load_u32le(table + BMP_PALETTE_ENTRY_SIZE * i) & WHITE : WHITE;
    }
    // With these masks the general path would return each pixel unchanged, so dib_convert_row can
    // copy the row whole.
    c->plain_32 = c->bit_count == 32 && red == DEFAULT_32_RED && green == DEFAULT_32_GREEN &&
                  blue == DEFAULT_32_BLUE;
    c->red = PixelChannel(red);
    c->green = PixelChannel(green);
    c->blue = PixelChannel(blue);
    if (c->bit_count == 32) {
        // Alpha is whatever the three colour masks leave over. The default masks leave 0xFF000000;
        // three 10-bit masks in the low 30 bits leave 0xC0000000, whose values 0 to 3 become 0,
        // 85, 170 and 255.
        const u32 alpha = ~(red | green | blue);
        if (mask_is_contiguous(alpha)) c->alpha = PixelChannel(alpha);
    }
    return true;
}

// stored_row counts rows as they lie in memory, whichever way up the picture is; turning it over
// is the caller's job. dst must hold 4 * width bytes. An initialised converter reaches the default
// case only with 32 bits.
void dib_convert_row(const DibRowConverter* c, u32 stored_row, u8* dst) {
    const u8* src = c->rows + static_cast<size_t>(stored_row) * c->stride;
    switch (c->bit_count) {
        case 1:
        case 4:
        case 8:
            convert_palette_row(c->bit_count, src, dst, c->width, c->lookup);
            break;
        case 16:
            convert_16_row(src, dst, c->width, *c);
            break;
        case 24:
            convert_24_row(src, dst, c->width);
            break;
        default:
            if (c->plain_32)
                mem_move(dst, src, 4 * static_cast<size_t>(c->width));
            else
                convert_32_masked_row(src, dst, c->width, *c);
            break;
    }
}

// Works in place from left to right: pixel x moves from byte 4x down to byte 3x, so unread pixels
// are not overwritten. The last width bytes of the row keep old contents.
void dib_pack_32_to_24_row(u8* row, u32 width) {
    for (u32 x = 0; x < width; ++x) {
        const u8* s = row + 4 * static_cast<size_t>(x);
        const u8 b = s[0], g = s[1], r = s[2];
        u8* d = row + 3 * static_cast<size_t>(x);
        d[0] = b;
        d[1] = g;
        d[2] = r;
    }
}

bool dib_expand_rle(BmpFileImage* out, DibImage image, ImageAllocFailure* failure) {
    if (!out) return false;
    out->data = nullptr;
    out->length = 0;
    const u32 h = dib_header_size(image.header);
    if (h == 0) return false;
    const u32 bit_count = load_u16le(image.header + BI_BIT_COUNT);
    const u32 compression = load_u32le(image.header + BI_COMPRESSION);
    const bool rle8 = bit_count == 8 && compression == BI_RLE8;
    const bool rle4 = bit_count == 4 && compression == BI_RLE4;
    if (!rle8 && !rle4) return true;

    const u32 size_image = load_u32le(image.header + BI_SIZE_IMAGE);
    const i32 width = load_i32le(image.header + BI_WIDTH);
    const i32 height = load_i32le(image.header + BI_HEIGHT);
    if (!image.pixels || size_image == 0 || width == 0 || height <= 0) return false;
    const u32 stride = dib_row_stride(bit_count, static_cast<u32>(width));
    const u32 pixel_bytes = stride * static_cast<u32>(height);  // no overflow: header accepted
    const u64 total = static_cast<u64>(BMP_FILE_HEADER_SIZE) + h + pixel_bytes;
    if (total > U32_ALL) return false;  // bfSize could not hold it

    // The canvas is as large as the picture, however little data there is: end of bitmap
    // after two bytes leaves it all zero, and that costs nothing until it is read.
    HeapBlock<u8> block;
    block.reset(static_cast<u8*>(heap_alloc_zeroed(static_cast<size_t>(total))));
    if (!block) {
        image_alloc_failed(failure, MessageId::purpose_rle_canvas, total);
        return false;
    }
    u8* file = block.get();
    mem_move(file + BMP_FILE_HEADER_SIZE, image.header, h);
    bmp_write_file_header(file, static_cast<u32>(total), BMP_FILE_HEADER_SIZE + h);
    u8* header = file + BMP_FILE_HEADER_SIZE;
    store_u32le(header + BI_COMPRESSION, BI_RGB);
    dib_normalize_output_header(header, pixel_bytes);

    u8* pixels = header + h;
    const bool decoded =
        rle8 ? rle_decode<Rle8>(pixels, pixel_bytes, false, image.pixels, size_image, static_cast<u32>(width),
                                static_cast<u32>(height), true)
             : rle_decode<Rle4>(pixels, pixel_bytes, false, image.pixels, size_image, static_cast<u32>(width),
                                static_cast<u32>(height), true);
    if (!decoded) return false;
    out->data = block.release();
    out->length = total;
    return true;
}

bool dib_to_32bpp(BmpFileImage* out, DibImage image, ImageAllocFailure* failure) {
    if (!out) return false;
    out->data = nullptr;
    out->length = 0;
    const u8* header = image.header;
    const u32 h = dib_header_size(header);
    if (h == 0 || !image.pixels) return false;

    const u32 width = static_cast<u32>(load_i32le(header + BI_WIDTH));
    const i32 height = load_i32le(header + BI_HEIGHT);
    const u32 abs_height = abs_height_of(height);
    const u32 compression = load_u32le(header + BI_COMPRESSION);

    DibRowConverter converter;
    if (!dib_row_converter_init(&converter, header, image.pixels)) return false;

    const u64 out_stride = 4 * static_cast<u64>(width);
    const u64 pixel_bytes = out_stride * abs_height;
    if (out_stride > U32_ALL || abs_height == 0 || pixel_bytes > U32_ALL ||
        pixel_bytes + BMP_PREFIX_32BPP > U32_ALL)
        return false;
    const u32 total = static_cast<u32>(pixel_bytes) + BMP_PREFIX_32BPP;

    // Run-length sources are decoded to plain rows first.
    HeapBlock<u8> decoded;
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        const u32 decoded_bytes = converter.stride * abs_height;
        decoded.reset(static_cast<u8*>(heap_alloc_zeroed(decoded_bytes)));
        if (!decoded) {
            image_alloc_failed(failure, MessageId::purpose_rle_canvas, decoded_bytes);
            return false;
        }
        const u32 size_image = load_u32le(header + BI_SIZE_IMAGE);
        const bool ok =
            compression == BI_RLE8
                ? rle_decode<Rle8>(decoded.get(), decoded_bytes, false, image.pixels, size_image, width, abs_height, true)
                : rle_decode<Rle4>(decoded.get(), decoded_bytes, false, image.pixels, size_image, width, abs_height, true);
        if (!ok) return false;
        converter.rows = decoded.get();
    }

    HeapBlock<u8> block(total);
    if (!block) {
        image_alloc_failed(failure, MessageId::purpose_32bpp, total);
        return false;
    }
    u8* file = block.get();
    write_32bpp_headers(file, total, width, abs_height, static_cast<u32>(pixel_bytes));
    u8* dst = file + BMP_PREFIX_32BPP;
    for (u32 i = 0; i < abs_height; ++i) {
        const u32 out_row = height > 0 ? i : abs_height - 1 - i;
        dib_convert_row(&converter, i, dst + static_cast<size_t>(out_row) * out_stride);
    }
    out->data = block.release();
    out->length = total;
    return true;
}

namespace {

// The alpha rule over the fourth bytes of 32-bit pixels, fed a run of pixels at a time:
// a partial value anywhere, or any two pixels that differ, means real alpha; all 0x00 or
// all 0xFF means none.
struct AlphaRule {
    bool started = false;
    u8 first = 0;
    // True once the pixels seen so far decide "real alpha".
    bool feed(const u8* pixels, u64 count) {
        if (count == 0) return false;
        if (!started) {
            started = true;
            first = pixels[3];
            if (first != 0x00 && first != 0xFF) return true;
        }
        for (u64 i = 0; i < count; ++i)
            if (pixels[4 * i + 3] != first) return true;
        return false;
    }
};

}  // namespace

bool dib_has_alpha(DibImage image, int* error) {
    if (error) *error = 0;
    if (!image.header || !image.pixels || dib_header_size(image.header) == 0) return false;
    if (load_u16le(image.header + BI_BIT_COUNT) != 32) return false;
    const u64 count = static_cast<u64>(static_cast<u32>(load_i32le(image.header + BI_WIDTH))) *
                      abs_height_of(load_i32le(image.header + BI_HEIGHT));
    return AlphaRule{}.feed(image.pixels, count);
}

bool dib_converted_has_alpha(const DibRowConverter* c, u8* row_buffer) {
    if (!c || c->bit_count != 32) return false;  // converted alpha bytes are all 0
    AlphaRule rule;
    // In dib_to_32bpp's order (its first pixel is the first of the bottom row), though the
    // answer does not depend on it.
    for (u32 r = c->height; r-- > 0;) {
        const u32 stored = dib_stored_row(c, r);
        const u8* pixels = c->rows + static_cast<size_t>(stored) * c->stride;
        if (!c->plain_32) {
            dib_convert_row(c, stored, row_buffer);
            pixels = row_buffer;
        }
        if (rule.feed(pixels, c->width)) return true;
    }
    return false;
}

// Rewrites a 32-bit file as a 24-bit one inside its own block. It expects the rows at byte 54 and
// does not check the header. The block keeps its size, so the new length has to be taken from
// BF_SIZE.
void dib_reduce_32_to_24_bmp(u8* file) {
    if (!file) return;
    u8* header = file + BMP_FILE_HEADER_SIZE;
    const u32 width = static_cast<u32>(load_i32le(header + BI_WIDTH));
    const u32 height = abs_height_of(load_i32le(header + BI_HEIGHT));
    const size_t stride32 = 4 * static_cast<size_t>(width);
    const size_t stride24 = dib_row_stride(24, width);
    u8* pixels = file + BMP_PREFIX_32BPP;
    // Destination offsets never pass the source offsets, so working upwards is safe.
    for (u32 r = 0; r < height; ++r) {
        const u8* src = pixels + r * stride32;
        u8* dst = pixels + r * stride24;
        for (u32 x = 0; x < width; ++x) {
            const u8 b = src[4 * static_cast<size_t>(x)];
            const u8 g = src[4 * static_cast<size_t>(x) + 1];
            const u8 rr = src[4 * static_cast<size_t>(x) + 2];
            dst[3 * static_cast<size_t>(x)] = b;
            dst[3 * static_cast<size_t>(x) + 1] = g;
            dst[3 * static_cast<size_t>(x) + 2] = rr;
        }
        // The padding would otherwise hold leftovers of 32-bit pixels. At width 5 the row shrinks
        // from 20 bytes to 16, of which 15 are pixels and 1 is cleared.
        mem_fill(dst + 3 * static_cast<size_t>(width), 0, stride24 - 3 * static_cast<size_t>(width));
    }
    const u32 pixel_bytes = static_cast<u32>(stride24 * height);
    // Changed only after the rows have been moved, so that header and pixels agree again when the
    // function returns.
    store_u16le(header + BI_BIT_COUNT, 24);
    store_u32le(header + BI_COMPRESSION, BI_RGB);
    store_u32le(header + BI_SIZE_IMAGE, pixel_bytes);
    store_u32le(file + BF_SIZE, BMP_PREFIX_32BPP + pixel_bytes);
}

// Unlike dib_reduce_32_to_24_bmp, this leaves the header and the row spacing alone. At width 5,
// rows still start every 20 bytes with 15 bytes of pixels in front, so the reader must step by the
// 32-bit stride.
void dib_pack_32_to_24_rows(u8* file) {
    if (!file) return;
    const u8* header = file + BMP_FILE_HEADER_SIZE;
    const u32 width = static_cast<u32>(load_i32le(header + BI_WIDTH));
    const u32 height = abs_height_of(load_i32le(header + BI_HEIGHT));
    const size_t stride32 = 4 * static_cast<size_t>(width);
    u8* row = file + BMP_PREFIX_32BPP;
    for (u32 r = 0; r < height; ++r, row += stride32) dib_pack_32_to_24_row(row, width);
}
