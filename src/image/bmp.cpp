#include "image/bmp.h"

#include "image/pixel_convert.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"
#include "io/probe_frame.h"

namespace {

// File header plus info header: what must be there before anything can be decided.
inline constexpr u32 BMP_MIN_PREFIX = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;  // 54
// Stream writes take a 32-bit count; larger runs go in pieces of this size.
inline constexpr u32 WRITE_CHUNK_MAX = 0x40000000;


struct BmpLayout {
    u32 header_block;   // h: info header, masks, colour table
    u32 pixel_bytes;    // p
    u64 pixel_offset;   // where the pixel rows begin in the file
    u64 size;           // pixel_offset + p
};

// Decides on the first 54 bytes of a file with `available` bytes. Normally the pixel rows
// follow the header block. Some writers leave a gap and say so in bfOffBits; that offset is
// honoured only when it lies beyond the header block and the rows still fit (honour_gap).
bool bmp_measure(const u8* prefix, u64 available, bool honour_gap, BmpLayout* layout) {
    if (load_u16le(prefix + BF_TYPE) != BMP_SIGNATURE) return false;
    const u8* header = prefix + BMP_FILE_HEADER_SIZE;
    const u32 h = dib_header_size(header);
    const u32 p = dib_pixel_bytes(header);
    if (h == 0 || p == 0) return false;
    if (available - BMP_FILE_HEADER_SIZE < h || available - BMP_FILE_HEADER_SIZE - h < p) return false;
    layout->header_block = h;
    layout->pixel_bytes = p;
    layout->pixel_offset = static_cast<u64>(BMP_FILE_HEADER_SIZE) + h;
    const u64 off_bits = load_u32le(prefix + BF_OFF_BITS);
    if (honour_gap && off_bits > layout->pixel_offset && off_bits <= available &&
        available - off_bits >= p)
        layout->pixel_offset = off_bits;
    layout->size = layout->pixel_offset + p;
    return true;
}

// bmp_probe with the layout it found.
bool bmp_probe_layout(Stream* stream, u32 limit_low, u32 limit_high, BmpLayout* layout,
                      int* io_error) {
    return probe_run(stream, limit_low, limit_high, nullptr, io_error,
                     [layout](const ProbeFrame& frame, u64* size, int* io) {
                         if (frame.available < BMP_MIN_PREFIX) return false;
                         u8 prefix[BMP_MIN_PREFIX];
                         if (!stream_read_exact(frame.stream, prefix, BMP_FILE_HEADER_SIZE) ||
                             !stream_read_exact(frame.stream, prefix + BMP_FILE_HEADER_SIZE,
                                                BMP_INFO_HEADER_SIZE)) {
                             *io = 1;
                             return false;
                         }
                         if (!bmp_measure(prefix, frame.available, true, layout)) return false;
                         *size = layout->size;
                         return true;
                     });
}

// Loads the BMP at the position and remembers where it began, for the seek back; false
// start_known when even the position could not be read.
struct LoadedBmp {
    BmpFileImageHolder file;
    u64 start = 0;
    bool start_known = false;
    bool loaded = false;
    int io_error = 0;
};

void load_for_use(Stream* stream, u32 limit_low, u32 limit_high, LoadedBmp* bmp, ImageAllocFailure* failure) {
    bmp->start_known = stream_tell64(stream, &bmp->start);
    if (!bmp->start_known) {
        bmp->io_error = 1;
        return;
    }
    bmp->loaded = bmp_load(stream, limit_low, limit_high, &bmp->file.image, &bmp->io_error, failure) &&
                  bmp_check_memory(bmp->file.image.data, bmp->file.image.length, nullptr, nullptr);
}

// Reads the file measured as layout (the stream at start) into file: the 54 header bytes,
// the rest of the header block, then the pixel rows, from bfOffBits when there is a gap.
bool read_layout(Stream* stream, u64 start, const BmpLayout& layout, u8* file) {
    if (!stream_read_exact(stream, file, BMP_MIN_PREFIX)) return false;
    // The header must still be the one the probe measured.
    const u8* header = file + BMP_FILE_HEADER_SIZE;
    if (dib_header_size(header) != layout.header_block || dib_pixel_bytes(header) != layout.pixel_bytes)
        return false;
    const u32 rest = layout.header_block - BMP_INFO_HEADER_SIZE;
    if (rest > 0 && !stream_read_exact(stream, file + BMP_MIN_PREFIX, rest)) return false;
    const u32 rows_offset = BMP_FILE_HEADER_SIZE + layout.header_block;
    if (layout.pixel_offset != rows_offset &&
        !stream_seek64(stream, start + layout.pixel_offset, STREAM_SEEK_BEGIN))
        return false;
    // In a BmpFileImage the rows always follow the header block.
    store_u32le(file + BF_OFF_BITS, rows_offset);
    return stream_read_exact(stream, file + rows_offset, layout.pixel_bytes);
}

bool write_all(Stream* stream, const u8* data, u64 n) {
    while (n > 0) {
        const u32 chunk = n > WRITE_CHUNK_MAX ? WRITE_CHUNK_MAX : static_cast<u32>(n);
        if (!stream_write_exact(stream, data, chunk)) return false;
        data += chunk;
        n -= chunk;
    }
    return true;
}

// The 14-byte file header and the normalised info header of a BMP file whose header block
// is h bytes (info header first) and whose rows take pixel_bytes; false when bfSize could
// not hold the file.
bool bmp_file_prefix(u8* prefix, const u8* info_header, u32 h, u32 pixel_bytes) {
    const u64 total = static_cast<u64>(BMP_FILE_HEADER_SIZE) + h + pixel_bytes;
    if (total > U32_ALL) return false;
    bmp_write_file_header(prefix, static_cast<u32>(total), BMP_FILE_HEADER_SIZE + h);
    u8* info = prefix + BMP_FILE_HEADER_SIZE;
    mem_move(info, info_header, BMP_INFO_HEADER_SIZE);
    dib_normalize_output_header(info, pixel_bytes);
    return true;
}

// A 32-bit image without alpha as the 24-bit BMP that dib_to_32bpp and the 24-bit reduction
// would make of it, one row at a time instead of through a 32-bit copy: bottom-up rows of
// blue, green, red and zero padding, no masks, no colour table.
bool write_reduced_24(Stream* output, DibImage image, ImageAllocFailure* failure) {
    DibRowConverter converter;
    if (!dib_row_converter_init(&converter, image.header, image.pixels)) return false;
    const u32 width = converter.width;
    const u32 height = converter.height;
    const u64 stride24 = dib_row_stride(24, width);
    if (static_cast<u64>(BMP_INFO_HEADER_SIZE) + BMP_FILE_HEADER_SIZE + stride24 * height > U32_ALL) return false;
    const u32 pixel_bytes = static_cast<u32>(stride24 * height);

    u8 info[BMP_INFO_HEADER_SIZE] = {};
    dib_write_info_header(info, width, height, 24, BI_RGB, pixel_bytes);
    u8 prefix[BMP_MIN_PREFIX] = {};
    if (!bmp_file_prefix(prefix, info, BMP_INFO_HEADER_SIZE, pixel_bytes)) return false;

    // A 32-bit row is at least as long as its 24-bit form with padding.
    const size_t row_bytes = 4 * static_cast<size_t>(width);
    HeapBlock<u8> row(row_bytes);
    if (!row) {
        image_alloc_failed(failure, MessageId::purpose_row, row_bytes);
        return false;
    }
    if (!stream_write_exact(output, prefix, BMP_MIN_PREFIX)) return false;
    for (u32 k = 0; k < height; ++k) {
        // Row k of the file from the bottom up is picture row height - 1 - k.
        dib_convert_row(&converter, dib_stored_row(&converter, height - 1 - k), row.get());
        dib_pack_32_to_24_row(row.get(), width);
        mem_fill(row.get() + 3 * static_cast<size_t>(width), 0, stride24 - 3 * static_cast<size_t>(width));
        if (!stream_write_exact(output, row.get(), static_cast<u32>(stride24))) return false;
    }
    return true;
}

}  // namespace

bool bmp_probe(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low, u32* size_high,
               int* io_error) {
    BmpLayout layout{};
    const bool result = bmp_probe_layout(stream, limit_low, limit_high, &layout, io_error);
    u64_to_pair(result ? layout.size : 0, size_low, size_high);
    return result;
}

bool bmp_check_memory(const u8* buffer, u64 length, u64* size, int* error) {
    if (size) *size = 0;
    if (error) *error = 0;
    if (!buffer || length < BMP_MIN_PREFIX) return false;
    // A BmpFileImage always has its rows right after the header block.
    BmpLayout layout{};
    if (!bmp_measure(buffer, length, false, &layout)) return false;
    if (size) *size = layout.size;
    return true;
}

bool bmp_load(Stream* stream, u32 limit_low, u32 limit_high, BmpFileImage* out, int* io_error,
              ImageAllocFailure* failure) {
    if (io_error) *io_error = 0;
    if (!out) return false;
    out->data = nullptr;
    out->length = 0;
    u64 start = 0;
    u64 size = 0;
    if (!stream_tell64(stream, &start) || !stream_size64(stream, &size)) {
        if (io_error) *io_error = 1;
        return false;
    }
    if (start > size) return false;

    BmpLayout layout{};
    int probe_error = 0;
    if (!bmp_probe_layout(stream, limit_low, limit_high, &layout, &probe_error)) {
        if (io_error) *io_error = probe_error;
        return false;
    }

    const u64 total = static_cast<u64>(BMP_FILE_HEADER_SIZE) + layout.header_block + layout.pixel_bytes;
    // The probe found every byte of it in the stream: the size is bounded by the input.
    HeapBlock<u8> block(static_cast<size_t>(total));
    if (!block) image_alloc_failed(failure, MessageId::purpose_bitmap_load, total);
    if (!block || !read_layout(stream, start, layout, block.get())) {
        if (io_error) *io_error = 1;
        return false;
    }
    out->data = block.release();
    out->length = total;
    return true;
}

bool bmp_stream_has_alpha(Stream* stream, u32 limit_low, u32 limit_high, int* error,
                          ImageAllocFailure* failure) {
    if (error) *error = 0;
    LoadedBmp bmp;
    load_for_use(stream, limit_low, limit_high, &bmp, failure);
    bool result = false;
    if (bmp.loaded) result = dib_has_alpha(bmp_file_dib(bmp.file.image.data), nullptr);
    if (bmp.start_known && !stream_seek64(stream, bmp.start, STREAM_SEEK_BEGIN)) bmp.io_error = 1;
    if (error) *error = bmp.io_error;
    return result;
}

bool bmp_stream_write_bmp(Stream* output, Stream* input, u32 limit_low, u32 limit_high,
                          ImageAllocFailure* failure) {
    if (!output) return false;
    LoadedBmp bmp;
    load_for_use(input, limit_low, limit_high, &bmp, failure);
    const bool result = bmp.loaded && dib_write_bmp(output, bmp_file_dib(bmp.file.image.data), failure);
    // The seek back is done whatever happened; it does not change the result.
    if (bmp.start_known) stream_seek64(input, bmp.start, STREAM_SEEK_BEGIN);
    return result;
}

bool dib_write_bmp(Stream* output, DibImage image, ImageAllocFailure* failure) {
    if (!output || !image.header || !image.pixels) return false;
    BmpFileImageHolder expanded;
    if (!dib_expand_rle(&expanded.image, image, failure)) return false;
    DibImage src = image;
    if (expanded.image.data) {
        src = bmp_file_dib(expanded.image.data);
    } else if (load_u16le(image.header + BI_BIT_COUNT) == 32 && !dib_has_alpha(image, nullptr)) {
        // Fourth bytes all 0x00 or all 0xFF carry nothing: write 24 bits.
        return write_reduced_24(output, image, failure);
    }

    const u32 h = dib_header_size(src.header);
    if (h == 0 || !src.pixels) return false;
    const u32 width = static_cast<u32>(load_i32le(src.header + BI_WIDTH));
    const i32 height = load_i32le(src.header + BI_HEIGHT);
    const u32 abs_height = static_cast<u32>(height < 0 ? -static_cast<i64>(height) : height);
    const u32 stride = dib_row_stride(load_u16le(src.header + BI_BIT_COUNT), width);
    const u32 pixel_bytes = stride * abs_height;  // no overflow: header accepted
    u8 prefix[BMP_MIN_PREFIX] = {};
    if (!bmp_file_prefix(prefix, src.header, h, pixel_bytes)) return false;

    if (!stream_write_exact(output, prefix, BMP_MIN_PREFIX)) return false;
    if (!write_all(output, src.header + BMP_INFO_HEADER_SIZE, h - BMP_INFO_HEADER_SIZE)) return false;
    if (height < 0) {
        // Top-down rows are written last stored row first, so the file is bottom-up.
        for (u32 i = abs_height; i-- > 0;)
            if (!stream_write_exact(output, src.pixels + static_cast<size_t>(i) * stride, stride)) return false;
        return true;
    }
    return write_all(output, src.pixels, pixel_bytes);
}
