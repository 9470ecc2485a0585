/*
 * Checks BMP header blocks, derives sizes from them and writes their fields. dib_header_size is
 * the gate: it returns the distance from the header to the pixel rows, or 0 for a block it
 * rejects, and dib_pixel_bytes and bmp_file_dib rely on that answer. No function here is told the
 * buffer's length, so the caller must make sure that the header bytes are there.
 */
#include "image/dib.h"

#include "base/byte_order.h"
#include "base/heap.h"

namespace {

// Colour-table bytes for biClrUsed entries, or the default when biClrUsed is 0; false when
// the product overflows 32 bits.
bool table_bytes(u32 clr_used, u32 default_bytes, u32* bytes) {
    // Tested before multiplying, so the product cannot wrap; *bytes is left alone on failure.
    if (clr_used > U32_ALL / BMP_PALETTE_ENTRY_SIZE) return false;
    *bytes = clr_used != 0 ? clr_used * BMP_PALETTE_ENTRY_SIZE : default_bytes;
    return true;
}

bool add_u32(u32 a, u32 b, u32* sum) {
    if (a > U32_ALL - b) return false;
    *sum = a + b;
    return true;
}

}  // namespace

// Rounds a row up to 4 bytes: 5 pixels of 24 bits give 151 >> 3 = 18, then 16. The sum is 32-bit,
// so dib_header_size checks for wrapping before it calls this.
u32 dib_row_stride(u32 bit_count, u32 width) { return ((bit_count * width + 31) >> 3) & ~3u; }

u32 dib_header_size(const u8* header) {
    if (!header) return 0;
    if (load_u32le(header + BI_SIZE) != BMP_INFO_HEADER_SIZE) return 0;

    const i32 width = load_i32le(header + BI_WIDTH);
    const i32 height = load_i32le(header + BI_HEIGHT);
    const u32 bit_count = load_u16le(header + BI_BIT_COUNT);
    const u32 compression = load_u32le(header + BI_COMPRESSION);
    const u32 size_image = load_u32le(header + BI_SIZE_IMAGE);
    const u32 clr_used = load_u32le(header + BI_CLR_USED);

    u32 table = 0;
    u32 masks = 0;
    switch (bit_count) {
        case 1:
            if (compression != BI_RGB || !table_bytes(clr_used, 2 * BMP_PALETTE_ENTRY_SIZE, &table))
                return 0;
            break;
        case 4:
            // Run-length data is accepted only with a positive height, that is, bottom-up.
            if (!(compression == BI_RGB || (compression == BI_RLE4 && height > 0))) return 0;
            if (!table_bytes(clr_used, 16 * BMP_PALETTE_ENTRY_SIZE, &table)) return 0;
            break;
        case 8:
            if (!(compression == BI_RGB || (compression == BI_RLE8 && height > 0))) return 0;
            if (!table_bytes(clr_used, 256 * BMP_PALETTE_ENTRY_SIZE, &table)) return 0;
            break;
        case 16:
        case 32:
            if (compression == BI_BITFIELDS)
                masks = BMP_MASKS_SIZE;
            else if (compression != BI_RGB)
                return 0;
            // Without biClrUsed there is no table at these depths, but entries that are claimed
            // still move the pixel rows back.
            if (!table_bytes(clr_used, 0, &table)) return 0;
            break;
        case 24:
            if (compression != BI_RGB || !table_bytes(clr_used, 0, &table)) return 0;
            break;
        default:
            return 0;
    }

    // Must come before the negation below, which would overflow for this value.
    if (height == INT32_MIN) return 0;
    const u32 abs_height = static_cast<u32>(height < 0 ? -height : height);
    if (width <= 0 || height == 0) return 0;
    const u32 uwidth = static_cast<u32>(width);
    const u32 bits = uwidth * bit_count;
    // Dividing back exposes a wrapped product: 0x08000000 pixels of 32 bits wrap to 0. The second
    // test leaves room for the + 31 in dib_row_stride.
    if (bits / bit_count != uwidth || bits > U32_ALL - 31) return 0;
    const u32 stride = dib_row_stride(bit_count, uwidth);
    const u32 pixel_length = stride * abs_height;
    if (pixel_length / abs_height != stride) return 0;
    if (load_u16le(header + BI_PLANES) != 1) return 0;

    u32 size = 0;
    u32 total = 0;
    if (!add_u32(BMP_INFO_HEADER_SIZE, table, &size) || !add_u32(size, masks, &size) ||
        !add_u32(size, pixel_length, &total))
        return 0;
    // The length of run-length data cannot be derived from the dimensions, so biSizeImage must
    // give it. For other data 0 is accepted and so is a larger value, but not one smaller than the
    // rows need.
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        if (size_image == 0 || !add_u32(size, size_image, &total)) return 0;
    } else if (size_image != 0 && size_image < pixel_length) {
        return 0;
    }
    return size;
}

u32 dib_pixel_bytes(const u8* header) {
    if (!header || load_u32le(header + BI_SIZE) != BMP_INFO_HEADER_SIZE) return 0;
    if (dib_header_size(header) == 0) return 0;
    const u32 compression = load_u32le(header + BI_COMPRESSION);
    if (compression == BI_RLE8 || compression == BI_RLE4) return load_u32le(header + BI_SIZE_IMAGE);
    const i32 height = load_i32le(header + BI_HEIGHT);
    const u32 abs_height = static_cast<u32>(height < 0 ? -height : height);
    // Cannot wrap, because dib_header_size has already checked this product.
    return abs_height * dib_row_stride(load_u16le(header + BI_BIT_COUNT),
                                       static_cast<u32>(load_i32le(header + BI_WIDTH)));
}

// Does not check the header. The count may exceed what bit_count can index, so encode_indexed cuts
// it.
u32 dib_palette_count(const u8* header) {
    const u32 clr_used = load_u32le(header + BI_CLR_USED);
    const u32 bit_count = load_u16le(header + BI_BIT_COUNT);
    if (clr_used == 0 && bit_count < 16) return 1u << bit_count;
    return clr_used;
}

// For a rejected header the result keeps the header pointer but has null pixels. The rows are
// taken to follow the header block directly; bfOffBits is not read.
DibImage bmp_file_dib(const u8* file) {
    if (!file) return {nullptr, nullptr};
    const u8* header = file + BMP_FILE_HEADER_SIZE;
    const u32 h = dib_header_size(header);
    return {header, h != 0 ? header + h : nullptr};
}

void bmp_write_file_header(u8* file, u32 total, u32 pixel_offset) {
    store_u16le(file + BF_TYPE, BMP_SIGNATURE);
    store_u32le(file + BF_SIZE, total);
    store_u32le(file + BF_OFF_BITS, pixel_offset);
}

// Leaves the resolution and colour-count fields as they are, so the buffer should be zeroed
// beforehand, as build_file does. A height above 0x7FFFFFFF would be stored as negative, meaning
// top-down.
void dib_write_info_header(u8* header, u32 width, u32 height, u32 bit_count, u32 compression,
                           u32 pixel_bytes) {
    store_u32le(header + BI_SIZE, BMP_INFO_HEADER_SIZE);
    store_i32le(header + BI_WIDTH, static_cast<i32>(width));
    store_i32le(header + BI_HEIGHT, static_cast<i32>(height));
    store_u16le(header + BI_PLANES, 1);
    store_u16le(header + BI_BIT_COUNT, static_cast<u16>(bit_count));
    store_u32le(header + BI_COMPRESSION, compression);
    store_u32le(header + BI_SIZE_IMAGE, pixel_bytes);
}

void dib_normalize_output_header(u8* header, u32 pixel_bytes) {
    const i32 height = load_i32le(header + BI_HEIGHT);
    // Only the sign changes here; the caller has to deliver the rows bottom-up.
    if (height < 0) store_i32le(header + BI_HEIGHT, -height);
    store_u16le(header + BI_PLANES, 1);
    store_u32le(header + BI_SIZE_IMAGE, pixel_bytes);
    store_i32le(header + BI_X_PELS_PER_METER, 0);
    store_i32le(header + BI_Y_PELS_PER_METER, 0);

    const u32 bit_count = load_u16le(header + BI_BIT_COUNT);
    const u32 clr_used = load_u32le(header + BI_CLR_USED);
    const u32 important = load_u32le(header + BI_CLR_IMPORTANT);
    // More important colours than the table has are reset to 0, which means that all are
    // important. With 4 bits and biClrUsed 0 the bound is 16.
    u32 allowed = clr_used;
    if (bit_count < 16 && clr_used == 0) allowed = 1u << bit_count;
    if (important > allowed) store_u32le(header + BI_CLR_IMPORTANT, 0);
}

void bmp_file_image_free(BmpFileImage* image) {
    if (!image) return;
    heap_free(image->data);
    // Clearing the fields lets callers test data to see whether an image is still held; the struct
    // itself is not freed.
    image->data = nullptr;
    image->length = 0;
}
