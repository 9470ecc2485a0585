#include "image/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <ctime>

#include "image/bmp.h"
#include "image/pixel_convert.h"
#include "io/byte_order.h"
#include "io/heap.h"
#include "io/heap_block.h"
#include "io/text.h"

namespace {

inline constexpr u32 PNG_LEVEL_MAX = 9;
// Stream writes take a 32-bit count; larger buffers go in pieces of this size.
inline constexpr u32 WRITE_CHUNK_MAX = 0x40000000;
inline constexpr char PNG_CREATED_TIME_KEY[] = "Created Time";
// png_convert_to_rfc1123_buffer: "%d %s %d %02d:%02d:%02d +0000" and a NUL.
inline constexpr size_t PNG_RFC1123_LENGTH = 29;

const char PURPOSE_LIBPNG[] = "PNG符号化領域(画像出力)";
const char PURPOSE_PALETTE[] = "PNGパレット領域(画像出力)";
const char PURPOSE_ROW[] = "行変換領域(画像出力)";

// The I/O pointer handed to libpng for one encoding; also its memory pointer, so that
// libpng's own blocks come from heap_alloc and a failed one is reported with its size.
struct PngOutput {
    Stream* stream;
    int error;  // 1 until libpng starts; back to 1 on a failed write or flush or a libpng error
    ImageAllocFailure* failure;
};

png_voidp on_png_malloc(png_structp png, png_alloc_size_t size) {
    void* block = heap_alloc(size);
    if (!block && png) {
        auto* out = static_cast<PngOutput*>(png_get_mem_ptr(png));
        if (out) image_alloc_failed(out->failure, PURPOSE_LIBPNG, size);
    }
    return block;
}

void on_png_free(png_structp, png_voidp block) { heap_free(block); }

// The rows handed to libpng one at a time, top row first: each call returns picture row y,
// valid until the next call.
struct PngRows {
    const u8* (*row)(void* context, u32 y);
    void* context;
};

// Rows held in an array of pointers.
const u8* row_from_array(void* context, u32 y) { return static_cast<u8* const*>(context)[y]; }

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    if (!png || !data || length == 0) return;
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    while (length > 0) {
        const u32 chunk = length > WRITE_CHUNK_MAX ? WRITE_CHUNK_MAX : static_cast<u32>(length);
        if (!stream_write_exact(out->stream, data, chunk)) {
            // libpng goes on; the failure is reported when the encoder returns.
            out->error = 1;
            return;
        }
        data += chunk;
        length -= chunk;
    }
}

void on_png_flush(png_structp png) {
    if (!png) return;
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (!out->stream->flush || !out->stream->flush(out->stream)) out->error = 1;
}

void on_png_row(png_structp, png_uint_32, int) {}

struct PngLayout {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int colour_type;
    const png_color* palette;  // colour type 3 only
    int palette_entries;
    bool bgr;
};

// Everything between the error return point and the end of the image. Only trivially
// destructible locals live here, since a libpng error leaves it by longjmp; what is read
// after the jump (out) lives in the caller's frame.
void png_write_all(png_structp png, png_infop info, PngOutput* out, const PngRows* rows,
                   const PngLayout* layout, u32 level) {
    out->error = 0;
    if (setjmp(png_jmpbuf(png))) {
        out->error = 1;
        return;
    }
    png_set_write_status_fn(png, on_png_row);
    png_set_write_fn(png, out, on_png_write, on_png_flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, level > PNG_LEVEL_MAX ? Z_DEFAULT_COMPRESSION : static_cast<int>(level));
    // libpng refuses images wider or higher than a million pixels by default; a bitmap can be
    // larger and must still be written.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, layout->width, layout->height, layout->bit_depth, layout->colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout->palette) png_set_PLTE(png, info, layout->palette, layout->palette_entries);

    png_time stamp;
    png_convert_from_time_t(&stamp, std::time(nullptr));
    png_set_tIME(png, info, &stamp);
    char created[PNG_RFC1123_LENGTH] = {};
    png_convert_to_rfc1123_buffer(created, &stamp);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(PNG_CREATED_TIME_KEY);
    text.text = created;
    text.text_length = text_length(created);
    png_set_text(png, info, &text, 1);

    if (layout->bgr) png_set_bgr(png);
    png_write_info(png, info);
    // Row by row, as png_write_image would, without an array of every row's address.
    for (png_uint_32 y = 0; y < layout->height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows->row(rows->context, y)));
    png_write_end(png, info);
    // libpng 1.6 as built here does not flush after IEND by itself (and keeps its own flush
    // call internal); the output must still be flushed and a failing flush reported.
    on_png_flush(png);
}

bool encode_png(Stream* output, const PngRows& rows, const PngLayout& layout, u32 level,
                ImageAllocFailure* failure) {
    PngOutput out{output, 1, failure};
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, &out,
                                                on_png_malloc, on_png_free);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_write_all(png, info, &out, &rows, &layout, level);
    png_destroy_write_struct(&png, &info);
    return out.error == 0;
}

// Largest palette index in the rows (bit_depth 1, 4 or 8).
u32 largest_index(const PngRows& rows, u32 width, u32 height, u32 bit_depth) {
    const u32 per_byte = 8 / bit_depth;
    const u32 mask = (1u << bit_depth) - 1;
    u32 largest = 0;
    for (u32 y = 0; y < height; ++y) {
        const u8* row = rows.row(rows.context, y);
        for (u32 x = 0; x < width; ++x) {
            const u32 shift = 8 - bit_depth * (x % per_byte + 1);
            const u32 index = (row[x / per_byte] >> shift) & mask;
            if (index > largest) largest = index;
        }
    }
    return largest;
}

// The palette PNG of rows (bit_depth 1, 4 or 8): a table of entry_count entries, padded
// with white so that it covers every index used.
bool encode_palette_rows(Stream* output, const PngRows& rows, u32 width, u32 height, u32 bit_depth,
                         const u8* colour_table, u32 entry_count, u32 level, ImageAllocFailure* failure) {
    const u32 full = 1u << bit_depth;
    if (entry_count > full) entry_count = full;
    // An index beyond the table shows white (as in the 32-bit conversion); a PNG palette
    // must cover every index used, so the palette is padded with white up to the largest.
    u32 entries = entry_count;
    const u32 largest = largest_index(rows, width, height, bit_depth);
    if (largest >= entries) entries = largest + 1;

    HeapBlock<png_color> palette(entries);
    if (!palette) {
        image_alloc_failed(failure, PURPOSE_PALETTE, entries * sizeof(png_color));
        return false;
    }
    for (u32 i = 0; i < entries; ++i) {
        if (i < entry_count) {
            const u8* entry = colour_table + BMP_PALETTE_ENTRY_SIZE * static_cast<size_t>(i);
            palette[i] = png_color{entry[2], entry[1], entry[0]};
        } else {
            palette[i] = png_color{0xFF, 0xFF, 0xFF};
        }
    }
    const PngLayout layout{width, height, static_cast<int>(bit_depth), PNG_COLOR_TYPE_PALETTE, palette.get(),
                           static_cast<int>(entries), false};
    return encode_png(output, rows, layout, level, failure);
}

PngLayout truecolor_layout(u32 width, u32 height, bool has_alpha) {
    return {width, height, 8, has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, nullptr, 0, true};
}

// Palette images straight from their stored rows (top row first).
struct StoredRows {
    const u8* pixels;
    u32 stride;
    u32 height;
    bool top_down;
};

const u8* stored_row(void* context, u32 y) {
    const auto* rows = static_cast<const StoredRows*>(context);
    const u32 stored = rows->top_down ? y : rows->height - 1 - y;
    return rows->pixels + static_cast<size_t>(stored) * rows->stride;
}

// True-colour images: each row converted to blue, green, red (and alpha) as it goes out.
struct ConvertedRows {
    const DibRowConverter* converter;
    u8* buffer;  // one 32-bit row
    bool has_alpha;
};

const u8* converted_row(void* context, u32 y) {
    const auto* rows = static_cast<const ConvertedRows*>(context);
    const DibRowConverter* c = rows->converter;
    const u32 stored = dib_stored_row(c, y);
    // 24-bit rows are blue, green, red already, and 32-bit rows with their alpha are
    // blue, green, red, alpha: they go out as stored.
    if (c->bit_count == 24 || (c->plain_32 && rows->has_alpha))
        return c->rows + static_cast<size_t>(stored) * c->stride;
    dib_convert_row(c, stored, rows->buffer);
    if (!rows->has_alpha) dib_pack_32_to_24_row(rows->buffer, c->width);
    return rows->buffer;
}

// dib_has_alpha of the image dib_to_32bpp would make, one converted row at a time: its
// first pixel is the first pixel of the bottom row.
bool converted_has_alpha(const DibRowConverter* c, u8* buffer) {
    if (c->bit_count != 32) return false;  // converted alpha bytes are all 0
    // Rows with the default masks are their own conversion.
    auto row = [&](u32 stored) -> const u8* {
        if (c->plain_32) return c->rows + static_cast<size_t>(stored) * c->stride;
        dib_convert_row(c, stored, buffer);
        return buffer;
    };
    const u8 first = row(dib_stored_row(c, c->height - 1))[3];
    if (first != 0x00 && first != 0xFF) return true;
    for (u32 i = 0; i < c->height; ++i) {
        const u8* pixels = row(i);
        for (u32 x = 0; x < c->width; ++x)
            if (pixels[4 * static_cast<size_t>(x) + 3] != first) return true;
    }
    return false;
}

}  // namespace

bool encode_png_palette(Stream* output, u8* const* rows, i32 width, i32 height, u32 bit_depth,
                        const u8* colour_table, u32 entry_count, u32 level) {
    if (!output || !rows || !colour_table || entry_count == 0) return false;
    if (bit_depth != 1 && bit_depth != 4 && bit_depth != 8) return false;
    if (width < 0 || height < 0) return false;
    const PngRows source{row_from_array, const_cast<u8**>(rows)};
    return encode_palette_rows(output, source, static_cast<u32>(width), static_cast<u32>(height), bit_depth,
                               colour_table, entry_count, level, nullptr);
}

bool encode_png_truecolor(Stream* output, u8* const* rows, i32 width, i32 height, bool has_alpha,
                          u32 level) {
    if (!output || !rows || width < 0 || height < 0) return false;
    const PngRows source{row_from_array, const_cast<u8**>(rows)};
    return encode_png(output, source, truecolor_layout(static_cast<u32>(width), static_cast<u32>(height), has_alpha),
                      level, nullptr);
}

bool dib_write_png(Stream* output, DibImage image, u32 level, ImageAllocFailure* failure) {
    if (!output || !image.header || !image.pixels || dib_header_size(image.header) == 0) return false;
    const u32 width = static_cast<u32>(load_i32le(image.header + BI_WIDTH));
    const i32 height = load_i32le(image.header + BI_HEIGHT);
    const u32 abs_height = static_cast<u32>(height < 0 ? -static_cast<i64>(height) : height);
    const u32 bit_count = load_u16le(image.header + BI_BIT_COUNT);

    if (bit_count <= 8) {
        BmpFileImageHolder expanded;
        if (!dib_expand_rle(&expanded.image, image, failure)) return false;
        const DibImage src = expanded.image.data ? bmp_file_dib(expanded.image.data) : image;
        StoredRows stored{src.pixels, dib_row_stride(bit_count, width), abs_height,
                          load_i32le(src.header + BI_HEIGHT) < 0};
        u32 entries = load_u32le(src.header + BI_CLR_USED);
        if (entries == 0 || entries > (1u << bit_count)) entries = 1u << bit_count;
        return encode_palette_rows(output, PngRows{stored_row, &stored}, width, abs_height, bit_count,
                                   src.header + BMP_INFO_HEADER_SIZE, entries, level, failure);
    }

    DibRowConverter converter;
    if (!dib_row_converter_init(&converter, image.header, image.pixels)) return false;
    const size_t row_bytes = 4 * static_cast<size_t>(width);
    HeapBlock<u8> buffer(row_bytes);
    if (!buffer) {
        image_alloc_failed(failure, PURPOSE_ROW, row_bytes);
        return false;
    }
    ConvertedRows rows{&converter, buffer.get(), converted_has_alpha(&converter, buffer.get())};
    return encode_png(output, PngRows{converted_row, &rows}, truecolor_layout(width, abs_height, rows.has_alpha),
                      level, failure);
}

bool bmp_memory_write_png(Stream* output, const u8* buffer, u64 length, u32 level, ImageAllocFailure* failure) {
    if (!bmp_check_memory(buffer, length, nullptr, nullptr)) return false;
    return dib_write_png(output, bmp_file_dib(buffer), level, failure);
}

bool bmp_stream_write_png(Stream* output, Stream* input, u32 limit_low, u32 limit_high, u32 level,
                          ImageAllocFailure* failure) {
    u64 start = 0;
    if (!output || !stream_tell64(input, &start)) return false;
    BmpFileImageHolder file;
    int io_error = 0;
    bool result = bmp_load(input, limit_low, limit_high, &file.image, &io_error, failure) &&
                  bmp_memory_write_png(output, file.image.data, file.image.length, level, failure);
    if (!stream_seek64(input, start, STREAM_SEEK_BEGIN)) result = false;
    return result;
}
