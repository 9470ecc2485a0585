#include "image/png_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>

#include "image/bmp.h"
#include "image/pixel_convert.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"

namespace {

inline constexpr u32 PNG_LEVEL_MAX = 9;
inline constexpr u32 PNG_DEFAULT_LEVEL = 6;  // zlib's default, for 10 and above
// The libdeflate level for each PNG level 0-9 (bench_png_levels: the fastest level whose
// files are no larger than zlib's at the PNG level, with the row filters chosen here).
inline constexpr int DEFLATE_LEVELS[PNG_LEVEL_MAX + 1] = {0, 1, 1, 1, 4, 6, 7, 8, 8, 8};

inline constexpr u8 PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
inline constexpr u8 COLOUR_PALETTE = 3;
inline constexpr u8 COLOUR_RGB = 2;
inline constexpr u8 COLOUR_RGBA = 6;
inline constexpr u32 PNG_DIMENSION_MAX = 0x7FFFFFFF;
inline constexpr char CREATED_TIME_KEY[] = "Created Time";
// Length, type, data, CRC: the bytes of a chunk around its data.
inline constexpr u32 CHUNK_HEAD = 8;
inline constexpr u32 CHUNK_OVERHEAD = 12;
// zlib's output per IDAT chunk on the row-by-row path.
inline constexpr u32 ROW_PATH_CHUNK = 64 << 10;
// Signature, IHDR, a full PLTE, tIME and tEXt.
inline constexpr size_t HEAD_MAX = 1024;


// libdeflate takes its memory from heap_alloc like everything else; the size of a refused
// block is kept for the report (one per thread, as encodings run side by side).
thread_local u64 deflate_refused_size = 0;

void* deflate_alloc(size_t size) {
    void* block = heap_alloc(size);
    if (!block) deflate_refused_size = size;
    return block;
}

void install_deflate_allocator() {
    // Once, before any compressor exists; the magic static makes it safe on any thread.
    static const bool installed = [] {
        libdeflate_set_memory_allocator(deflate_alloc, heap_free);
        return true;
    }();
    (void)installed;
}

u32 chunk_crc(const u8* type_and_data, size_t length) {
    return static_cast<u32>(libdeflate_crc32(0, type_and_data, length));
}

// Frames data (at block + CHUNK_HEAD, length bytes) as a chunk of type in place: block has
// CHUNK_HEAD bytes before the data and 4 after it.
void frame_chunk(u8* block, const char* type, u32 length) {
    store_u32be(block, length);
    mem_move(block + 4, type, 4);
    store_u32be(block + CHUNK_HEAD + length, chunk_crc(block + 4, 4 + static_cast<size_t>(length)));
}

// Writes a framed chunk (or any bytes); false on a short write.
bool write_all(Stream* output, const u8* bytes, u64 length) {
    while (length > 0) {
        const u32 piece = length > 0x40000000u ? 0x40000000u : static_cast<u32>(length);
        if (!stream_write_exact(output, bytes, piece)) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

// What the file says about its picture.
struct PngLayout {
    u32 width;
    u32 height;
    u8 bit_depth;
    u8 colour_type;
    const u8* palette;  // red, green, blue per entry; colour type 3 only
    u32 palette_entries;
};

u32 channels_of(const PngLayout& layout) {
    return layout.colour_type == COLOUR_RGBA ? 4 : layout.colour_type == COLOUR_RGB ? 3 : 1;
}

// "%d %s %d %02d:%02d:%02d +0000": day of month, English month, year, time of day.
u32 format_rfc1123(char* text, size_t capacity, const UtcTime& t) {
    static const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t.month >= 1 && t.month <= 12 ? MONTHS[t.month - 1] : "Jan";
    const int n = std::snprintf(text, capacity, "%d %s %d %02d:%02d:%02d +0000", t.day, month, t.year, t.hour,
                                t.minute, t.second);
    return n > 0 && static_cast<size_t>(n) < capacity ? static_cast<u32>(n) : 0;
}

// Signature, IHDR, PLTE, tIME and tEXt in one write.
bool write_head(Stream* output, const PngLayout& layout, OutputMoment moment) {
    char created[64];
    const UtcTime time = output_moment_time(moment);
    const u32 created_length = format_rfc1123(created, sizeof created, time);
    const u32 text_length = static_cast<u32>(sizeof CREATED_TIME_KEY) + created_length;
    const u32 plte_length = 3 * layout.palette_entries;
    const size_t size = sizeof PNG_SIGNATURE + (CHUNK_OVERHEAD + 13) + (layout.palette ? CHUNK_OVERHEAD + plte_length : 0) +
                        (CHUNK_OVERHEAD + 7) + (CHUNK_OVERHEAD + text_length);
    u8 head[HEAD_MAX];
    if (size > sizeof head) return false;
    u8* at = head;
    mem_move(at, PNG_SIGNATURE, sizeof PNG_SIGNATURE);
    at += sizeof PNG_SIGNATURE;

    u8* data = at + CHUNK_HEAD;
    store_u32be(data, layout.width);
    store_u32be(data + 4, layout.height);
    data[8] = layout.bit_depth;
    data[9] = layout.colour_type;
    data[10] = data[11] = data[12] = 0;  // deflate, adaptive filtering, no interlace
    frame_chunk(at, "IHDR", 13);
    at += CHUNK_OVERHEAD + 13;

    if (layout.palette) {
        mem_move(at + CHUNK_HEAD, layout.palette, plte_length);
        frame_chunk(at, "PLTE", plte_length);
        at += CHUNK_OVERHEAD + plte_length;
    }

    data = at + CHUNK_HEAD;
    store_u16be(data, time.year);
    data[2] = time.month;
    data[3] = time.day;
    data[4] = time.hour;
    data[5] = time.minute;
    data[6] = time.second;
    frame_chunk(at, "tIME", 7);
    at += CHUNK_OVERHEAD + 7;

    mem_move(at + CHUNK_HEAD, CREATED_TIME_KEY, sizeof CREATED_TIME_KEY);  // with its NUL separator
    mem_move(at + CHUNK_HEAD + sizeof CREATED_TIME_KEY, created, created_length);
    frame_chunk(at, "tEXt", text_length);
    return write_all(output, head, size);
}

bool write_end(Stream* output) {
    u8 iend[CHUNK_OVERHEAD];
    frame_chunk(iend, "IEND", 0);
    return write_all(output, iend, sizeof iend) && output->flush && output->flush(output);
}

// The rows of the picture one at a time, top row first: each call returns picture row y in
// stored byte order (blue, green, red for true colour), valid until the next call.
struct PngRows {
    const u8* (*row)(void* context, u32 y);
    void* context;
    // Where the picture is filtered whole: the source image, no longer read once every row is
    // filtered, is freed before the compressed data is made (null: the caller's to keep).
    BmpFileImage* source = nullptr;
};

// The PNG filters of one row against the row above, as libpng chooses them: every filter
// is tried and the one whose bytes, read as signed, have the least sum of magnitudes wins
// (the first of equals in the order None, Sub, Up, Average, Paeth).
class RowFilter {
public:
    // row_bytes > 0; the four buffers of row_bytes (+ 1) bytes come from one block.
    bool init(size_t row_bytes, u32 bytes_per_pixel, bool swap_red_blue, ImageAllocFailure* failure) {
        row_bytes_ = row_bytes;
        bpp_ = bytes_per_pixel;
        swap_ = swap_red_blue;
        const size_t size = 4 * (row_bytes + 1);
        if (!block_.allocate(size)) {
            image_alloc_failed(failure, MessageId::purpose_row, size);
            return false;
        }
        mem_fill(block_.get(), 0, size);
        previous_ = block_.get();
        current_ = previous_ + row_bytes + 1;
        best_ = current_ + row_bytes + 1;
        trial_ = best_ + row_bytes + 1;
        return true;
    }

    // Filters the next row (stored byte order) into out: the filter type, then row_bytes.
    void next(const u8* stored, u8* out) {
        take(stored);
        u64 least = filter_none(best_);
        best_[0] = 0;
        for (u8 type = 1; type <= 4; ++type) {
            const u64 sum = apply(type, trial_);
            if (sum < least) {
                least = sum;
                u8* swap = best_;
                best_ = trial_;
                trial_ = swap;
                best_[0] = type;
            }
        }
        mem_move(out, best_, row_bytes_ + 1);
        u8* swap = previous_;
        previous_ = current_;
        current_ = swap;
    }

private:
    // The row in PNG byte order (red, green, blue, alpha).
    void take(const u8* stored) {
        if (!swap_) {
            mem_move(current_, stored, row_bytes_);
            return;
        }
        for (size_t i = 0; i < row_bytes_; i += bpp_) {
            current_[i] = stored[i + 2];
            current_[i + 1] = stored[i + 1];
            current_[i + 2] = stored[i];
            if (bpp_ == 4) current_[i + 3] = stored[i + 3];
        }
    }

    // The sum of the bytes read as signed values, without their signs. In pieces whose sums
    // fit 32 bits, so that the loop vectorises.
    static u64 magnitudes(const u8* bytes, size_t n) {
        u64 total = 0;
        while (n > 0) {
            const size_t piece = n < (size_t{1} << 24) ? n : size_t{1} << 24;
            u32 sum = 0;
            for (size_t i = 0; i < piece; ++i) {
                const int v = static_cast<signed char>(bytes[i]);
                sum += static_cast<u32>(v < 0 ? -v : v);
            }
            total += sum;
            bytes += piece;
            n -= piece;
        }
        return total;
    }

    u64 filter_none(u8* out) const {
        mem_move(out + 1, current_, row_bytes_);
        return magnitudes(out + 1, row_bytes_);
    }

    // Writes filter type's bytes into out + 1 and returns their sum of magnitudes.
    u64 apply(u8 type, u8* out) const {
        const u8* x = current_;
        const u8* b = previous_;
        const size_t n = row_bytes_;
        const size_t bpp = bpp_ < n ? bpp_ : n;
        u8* o = out + 1;
        switch (type) {
        case 1:
            for (size_t i = 0; i < bpp; ++i) o[i] = x[i];
            for (size_t i = bpp; i < n; ++i) o[i] = static_cast<u8>(x[i] - x[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) o[i] = static_cast<u8>(x[i] - b[i]);
            break;
        case 3:
            for (size_t i = 0; i < bpp; ++i) o[i] = static_cast<u8>(x[i] - (b[i] >> 1));
            for (size_t i = bpp; i < n; ++i) o[i] = static_cast<u8>(x[i] - ((x[i - bpp] + b[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < bpp; ++i) o[i] = static_cast<u8>(x[i] - b[i]);
            for (size_t i = bpp; i < n; ++i) {
                const int a = x[i - bpp], up = b[i], c = b[i - bpp];
                const int pa = up > c ? up - c : c - up;          // |p - a|, p = a + up - c
                const int pb = a > c ? a - c : c - a;             // |p - up|
                const int pc = a + up - 2 * c < 0 ? 2 * c - a - up : a + up - 2 * c;  // |p - c|
                const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
                o[i] = static_cast<u8>(x[i] - predictor);
            }
            break;
        }
        return magnitudes(o, n);
    }

    HeapBlock<u8> block_;
    u8* previous_ = nullptr;  // the row above in PNG byte order (zeros above the first)
    u8* current_ = nullptr;
    u8* best_ = nullptr;
    u8* trial_ = nullptr;
    size_t row_bytes_ = 0;
    u32 bpp_ = 1;
    bool swap_ = false;
};

struct DeflateCompressor {
    libdeflate_compressor* compressor = nullptr;
    ~DeflateCompressor() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

// The whole picture filtered into one block and compressed by libdeflate into one IDAT.
bool write_image_whole(Stream* output, const PngRows& rows, const PngLayout& layout, size_t row_bytes,
                       RowFilter& filter, u32 level, ImageAllocFailure* failure) {
    const size_t filtered_size = static_cast<size_t>(layout.height) * (row_bytes + 1);
    HeapBlock<u8> filtered(filtered_size);
    if (!filtered) {
        image_alloc_failed(failure, MessageId::purpose_png_filtered, filtered_size);
        return false;
    }
    for (u32 y = 0; y < layout.height; ++y)
        filter.next(rows.row(rows.context, y), filtered.get() + static_cast<size_t>(y) * (row_bytes + 1));
    bmp_file_image_free(rows.source);

    install_deflate_allocator();
    deflate_refused_size = 0;
    DeflateCompressor deflate;
    deflate.compressor = libdeflate_alloc_compressor(png_deflate_level(level));
    if (!deflate.compressor) {
        image_alloc_failed(failure, MessageId::purpose_png_encoder, deflate_refused_size);
        return false;
    }
    const size_t bound = libdeflate_zlib_compress_bound(deflate.compressor, filtered_size);
    HeapBlock<u8> chunk(CHUNK_OVERHEAD + bound);
    if (!chunk) {
        image_alloc_failed(failure, MessageId::purpose_png_compressed, CHUNK_OVERHEAD + bound);
        return false;
    }
    const size_t length =
        libdeflate_zlib_compress(deflate.compressor, filtered.get(), filtered_size, chunk.get() + CHUNK_HEAD, bound);
    if (length == 0 || length > PNG_DIMENSION_MAX) return false;
    filtered.reset(nullptr);
    frame_chunk(chunk.get(), "IDAT", static_cast<u32>(length));
    return write_all(output, chunk.get(), CHUNK_OVERHEAD + length);
}

// zlib's blocks from heap_alloc, a refused one reported with its size.
voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
    const u64 bytes = static_cast<u64>(items) * size;
    void* block = bytes <= SIZE_MAX ? heap_alloc(static_cast<size_t>(bytes)) : nullptr;
    if (!block) image_alloc_failed(static_cast<ImageAllocFailure*>(opaque), MessageId::purpose_png_encoder, bytes);
    return block;
}
void zlib_free(voidpf, voidpf block) { heap_free(block); }

struct ZlibStream {
    z_stream z{};
    bool open = false;
    ~ZlibStream() {
        if (open) deflateEnd(&z);
    }
};

// One filtered row at a time through zlib, IDAT chunks of ROW_PATH_CHUNK bytes: memory
// follows a row, whatever the picture's size.
bool write_image_rows(Stream* output, const PngRows& rows, const PngLayout& layout, size_t row_bytes,
                      RowFilter& filter, u32 level, ImageAllocFailure* failure) {
    HeapBlock<u8> filtered(row_bytes + 1);
    HeapBlock<u8> chunk(CHUNK_OVERHEAD + ROW_PATH_CHUNK);
    if (!filtered || !chunk) {
        image_alloc_failed(failure, MessageId::purpose_row, filtered ? CHUNK_OVERHEAD + ROW_PATH_CHUNK : row_bytes + 1);
        return false;
    }
    ZlibStream stream;
    stream.z.zalloc = zlib_alloc;
    stream.z.zfree = zlib_free;
    stream.z.opaque = failure;
    const int zlib_level = level > PNG_LEVEL_MAX ? Z_DEFAULT_COMPRESSION : static_cast<int>(level);
    // Z_FILTERED, as libpng gives filtered rows to zlib.
    if (deflateInit2(&stream.z, zlib_level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return false;
    stream.open = true;
    u8* data = chunk.get() + CHUNK_HEAD;
    auto emit = [&](u32 length) {
        frame_chunk(chunk.get(), "IDAT", length);
        return write_all(output, chunk.get(), CHUNK_OVERHEAD + length);
    };
    stream.z.next_out = data;
    stream.z.avail_out = ROW_PATH_CHUNK;
    for (u32 y = 0; y <= layout.height; ++y) {
        const bool last = y == layout.height;
        if (!last) {
            filter.next(rows.row(rows.context, y), filtered.get());
            stream.z.next_in = filtered.get();
            stream.z.avail_in = static_cast<uInt>(row_bytes + 1);
        }
        for (;;) {
            const int result = deflate(&stream.z, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) return false;
            if (stream.z.avail_out == 0) {
                if (!emit(ROW_PATH_CHUNK)) return false;
                stream.z.next_out = data;
                stream.z.avail_out = ROW_PATH_CHUNK;
                continue;
            }
            if (last ? result == Z_STREAM_END : stream.z.avail_in == 0) break;
        }
    }
    const u32 rest = ROW_PATH_CHUNK - stream.z.avail_out;
    return rest == 0 || emit(rest);
}

// The whole file. lazy_canvas: the rows are lazily zeroed memory whose size a header
// promised, never to be copied whole.
bool encode_png(Stream* output, const PngRows& rows, const PngLayout& layout, u32 level, OutputMoment moment,
                bool lazy_canvas, ImageAllocFailure* failure) {
    if (layout.width == 0 || layout.height == 0 || layout.width > PNG_DIMENSION_MAX ||
        layout.height > PNG_DIMENSION_MAX)
        return false;
    const u32 channels = channels_of(layout);
    const u64 row_bits = static_cast<u64>(layout.width) * channels * layout.bit_depth;
    const u64 row_bytes = (row_bits + 7) / 8;
    const u32 bytes_per_pixel = channels * layout.bit_depth >= 8 ? channels * layout.bit_depth / 8 : 1;
    // zlib takes a row as one piece; no bitmap here has rows of 4 GiB.
    if (row_bytes >= 0xFFFFFFFFu) return false;

    RowFilter filter;
    if (!filter.init(static_cast<size_t>(row_bytes), bytes_per_pixel, layout.colour_type != COLOUR_PALETTE, failure))
        return false;
    if (!write_head(output, layout, moment)) return false;
    const u64 filtered_size = (row_bytes + 1) * layout.height;
    const bool whole = !lazy_canvas && filtered_size <= PNG_WHOLE_BUFFER_LIMIT;
    const bool written =
        whole ? write_image_whole(output, rows, layout, static_cast<size_t>(row_bytes), filter, level, failure)
              : write_image_rows(output, rows, layout, static_cast<size_t>(row_bytes), filter, level, failure);
    return written && write_end(output);
}

// Rows held in an array of pointers.
const u8* row_from_array(void* context, u32 y) { return static_cast<u8* const*>(context)[y]; }

// Largest palette index in the rows (bit_depth 1, 4 or 8).
u32 largest_index(const PngRows& rows, u32 width, u32 height, u32 bit_depth) {
    const u32 per_byte = 8 / bit_depth;
    const u32 mask = (1u << bit_depth) - 1;
    u32 largest = 0;
    for (u32 y = 0; y < height; ++y) {
        const u8* row = rows.row(rows.context, y);
        if (bit_depth == 8) {
            for (u32 x = 0; x < width; ++x)
                if (row[x] > largest) largest = row[x];
        } else {
            for (u32 x = 0; x < width; ++x) {
                const u32 shift = 8 - bit_depth * (x % per_byte + 1);
                const u32 index = (row[x / per_byte] >> shift) & mask;
                if (index > largest) largest = index;
            }
        }
        if (largest == mask) break;
    }
    return largest;
}

// The palette PNG of rows (bit_depth 1, 4 or 8): a table of entry_count entries, padded
// with white so that it covers every index used.
bool encode_palette_rows(Stream* output, const PngRows& rows, u32 width, u32 height, u32 bit_depth,
                         const u8* colour_table, u32 entry_count, u32 level, OutputMoment moment, bool lazy_canvas,
                         ImageAllocFailure* failure) {
    const u32 full = 1u << bit_depth;
    if (entry_count > full) entry_count = full;
    // An index beyond the table shows white (as in the 32-bit conversion); a PNG palette
    // must cover every index used, so the palette is padded with white up to the largest.
    u32 entries = entry_count;
    const u32 largest = largest_index(rows, width, height, bit_depth);
    if (largest >= entries) entries = largest + 1;

    u8 palette[3 * 256];
    for (u32 i = 0; i < entries; ++i) {
        u8* rgb = palette + 3 * i;
        if (i < entry_count) {
            const u8* entry = colour_table + BMP_PALETTE_ENTRY_SIZE * static_cast<size_t>(i);
            rgb[0] = entry[2], rgb[1] = entry[1], rgb[2] = entry[0];
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0xFF;
        }
    }
    const PngLayout layout{width, height, static_cast<u8>(bit_depth), COLOUR_PALETTE, palette, entries};
    return encode_png(output, rows, layout, level, moment, lazy_canvas, failure);
}

PngLayout truecolor_layout(u32 width, u32 height, bool has_alpha) {
    return {width, height, 8, has_alpha ? COLOUR_RGBA : COLOUR_RGB, nullptr, 0};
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

}  // namespace

int png_deflate_level(u32 level) { return DEFLATE_LEVELS[level > PNG_LEVEL_MAX ? PNG_DEFAULT_LEVEL : level]; }

bool encode_png_palette(Stream* output, u8* const* rows, i32 width, i32 height, u32 bit_depth,
                        const u8* colour_table, u32 entry_count, u32 level, OutputMoment moment) {
    if (!output || !rows || !colour_table || entry_count == 0) return false;
    if (bit_depth != 1 && bit_depth != 4 && bit_depth != 8) return false;
    if (width < 0 || height < 0) return false;
    const PngRows source{row_from_array, const_cast<u8**>(rows)};
    return encode_palette_rows(output, source, static_cast<u32>(width), static_cast<u32>(height), bit_depth,
                               colour_table, entry_count, level, moment, false, nullptr);
}

bool encode_png_truecolor(Stream* output, u8* const* rows, i32 width, i32 height, bool has_alpha,
                          u32 level, OutputMoment moment) {
    if (!output || !rows || width < 0 || height < 0) return false;
    const PngRows source{row_from_array, const_cast<u8**>(rows)};
    return encode_png(output, source, truecolor_layout(static_cast<u32>(width), static_cast<u32>(height), has_alpha),
                      level, moment, false, nullptr);
}

namespace {

// The PNG of image; source, when given, is the block image lies in, freed once the encoder
// no longer needs it.
bool encode_dib(Stream* output, DibImage image, u32 level, OutputMoment moment, ImageAllocFailure* failure,
                BmpFileImage* source) {
    if (!output || !image.header || !image.pixels || dib_header_size(image.header) == 0) return false;
    const u32 width = static_cast<u32>(load_i32le(image.header + BI_WIDTH));
    const i32 height = load_i32le(image.header + BI_HEIGHT);
    const u32 abs_height = static_cast<u32>(height < 0 ? -static_cast<i64>(height) : height);
    const u32 bit_count = load_u16le(image.header + BI_BIT_COUNT);

    if (bit_count <= 8) {
        BmpFileImageHolder expanded;
        if (!dib_expand_rle(&expanded.image, image, failure)) return false;
        const bool lazy_canvas = expanded.image.data != nullptr;
        const DibImage src = lazy_canvas ? bmp_file_dib(expanded.image.data) : image;
        StoredRows stored{src.pixels, dib_row_stride(bit_count, width), abs_height,
                          load_i32le(src.header + BI_HEIGHT) < 0};
        u32 entries = load_u32le(src.header + BI_CLR_USED);
        if (entries == 0 || entries > (1u << bit_count)) entries = 1u << bit_count;
        // A run-length picture's rows are its expanded canvas, which goes row by row.
        return encode_palette_rows(output, PngRows{stored_row, &stored, lazy_canvas ? nullptr : source}, width,
                                   abs_height, bit_count,
                                   src.header + BMP_INFO_HEADER_SIZE, entries, level, moment, lazy_canvas, failure);
    }

    DibRowConverter converter;
    if (!dib_row_converter_init(&converter, image.header, image.pixels)) return false;
    const size_t row_bytes = 4 * static_cast<size_t>(width);
    HeapBlock<u8> buffer(row_bytes);
    if (!buffer) {
        image_alloc_failed(failure, MessageId::purpose_row, row_bytes);
        return false;
    }
    ConvertedRows rows{&converter, buffer.get(), dib_converted_has_alpha(&converter, buffer.get())};
    return encode_png(output, PngRows{converted_row, &rows, source},
                      truecolor_layout(width, abs_height, rows.has_alpha), level, moment, false, failure);
}

}  // namespace

namespace {

// The compressor of the largest libdeflate level used (8) is 668,295 bytes with
// libdeflate 1.14, a block of 672 KiB with its pages; zlib's state for the row path
// (windowBits 15, memLevel 8) about 268 KiB.
constexpr u64 DEFLATE_COMPRESSOR_BYTES = 672 << 10;
constexpr u64 ZLIB_STATE_BYTES = 320 << 10;
// A run-length code of two bytes writes at most 255 bytes, two pages; an absolute run of
// n pixels takes 2 + n bytes: no byte of the data reaches more than one page of the canvas.
constexpr u64 MEMORY_PAGE = 4096;

// libdeflate's zlib bound: the data, 5 bytes per block of at least 5,000 and a few more.
u64 compressed_bound(u64 filtered) { return filtered + filtered / 512 + 64; }

// Filter rows, filtered rows and output of the whole-picture path over filtered bytes.
u64 whole_path_memory(u64 loaded, u64 filter_rows, u64 filtered) {
    const u64 filtering = loaded + filter_rows + filtered;
    const u64 compressing = filter_rows + filtered + DEFLATE_COMPRESSOR_BYTES + CHUNK_OVERHEAD +
                            compressed_bound(filtered);
    return filtering > compressing ? filtering : compressing;
}

}  // namespace

u64 bmp_output_memory(const u8* info_header) {
    const u32 header_block = dib_header_size(info_header);
    const u32 pixel_bytes = dib_pixel_bytes(info_header);
    if (header_block == 0 || pixel_bytes == 0) return 0;
    const u64 width = static_cast<u32>(load_i32le(info_header + BI_WIDTH));
    const i32 height = load_i32le(info_header + BI_HEIGHT);
    const u64 rows = static_cast<u32>(height < 0 ? -static_cast<i64>(height) : height);
    const u32 bit_count = load_u16le(info_header + BI_BIT_COUNT);
    const u32 compression = load_u32le(info_header + BI_COMPRESSION);
    const u64 loaded = BMP_FILE_HEADER_SIZE + u64{header_block} + pixel_bytes;

    // dib_expand_rle's canvas is lazily zeroed: only the pages the runs write cost memory.
    u64 canvas = 0;
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle) {
        canvas = BMP_FILE_HEADER_SIZE + u64{header_block} + u64{dib_row_stride(bit_count, static_cast<u32>(width))} * rows;
        const u64 reach = (u64{pixel_bytes} + 2) * MEMORY_PAGE;
        if (canvas > reach) canvas = reach;
    }

    // As BMP: the copy, the canvas and one converted row.
    const u64 as_bmp = loaded + canvas + 4 * width;

    // As PNG: palette rows keep their depth, the others become RGB, or RGBA where 32-bit
    // pixels have alpha (taken as RGBA).
    const u64 row_bytes = bit_count <= 8 ? (width * bit_count + 7) / 8 : bit_count == 32 ? 4 * width : 3 * width;
    const u64 filter_rows = 4 * (row_bytes + 1) + (bit_count <= 8 ? 0 : 4 * width);
    const u64 filtered = (row_bytes + 1) * rows;
    const u64 row_path = loaded + canvas + filter_rows + row_bytes + 1 + CHUNK_OVERHEAD + ROW_PATH_CHUNK +
                         ZLIB_STATE_BYTES;
    // 32-bit rows beyond the limit as RGBA may be RGB and within it.
    u64 as_png = row_path;
    if (!rle) {
        const u64 whole = whole_path_memory(loaded, filter_rows,
                                            filtered < PNG_WHOLE_BUFFER_LIMIT ? filtered : PNG_WHOLE_BUFFER_LIMIT);
        if (filtered <= PNG_WHOLE_BUFFER_LIMIT || whole > as_png) as_png = whole;
    }
    return as_bmp > as_png ? as_bmp : as_png;
}

bool dib_write_png(Stream* output, DibImage image, u32 level, OutputMoment moment, ImageAllocFailure* failure) {
    return encode_dib(output, image, level, moment, failure, nullptr);
}

bool bmp_memory_write_png(Stream* output, const u8* buffer, u64 length, u32 level, OutputMoment moment,
                          ImageAllocFailure* failure) {
    if (!bmp_check_memory(buffer, length, nullptr, nullptr)) return false;
    return dib_write_png(output, bmp_file_dib(buffer), level, moment, failure);
}

bool bmp_stream_write_png(Stream* output, Stream* input, u32 limit_low, u32 limit_high, u32 level,
                          OutputMoment moment, ImageAllocFailure* failure) {
    u64 start = 0;
    if (!output || !stream_tell64(input, &start)) return false;
    BmpFileImageHolder file;
    int io_error = 0;
    // The loaded copy is given to the encoder, which frees it as soon as it can.
    bool result = bmp_load(input, limit_low, limit_high, &file.image, &io_error, failure) &&
                  bmp_check_memory(file.image.data, file.image.length, nullptr, nullptr) &&
                  encode_dib(output, bmp_file_dib(file.image.data), level, moment, failure, &file.image);
    if (!stream_seek64(input, start, STREAM_SEEK_BEGIN)) result = false;
    return result;
}
