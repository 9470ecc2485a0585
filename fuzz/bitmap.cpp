// Whatever bmp_check_memory accepts goes through every pixel conversion and both writers;
// what they write must be readable, and for true-colour pictures the BMP and the PNG must
// show the same pixels.
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "image/bmp.h"
#include "image/dib.h"
#include "image/pixel_convert.h"
#include "image/png_encoder.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "support/bmp_writer.h"
#include "support/png_reader.h"
#include "support/sink_stream.h"

namespace {

// Decoding the outputs back costs a vector of pixels: only for modest pictures.
constexpr u64 DECODE_PIXEL_LIMIT = u64{1} << 20;

bool valid_file(const BmpFileImage& image) {
    u64 size = 0;
    return bmp_check_memory(image.data, image.length, &size, nullptr) && size == image.length;
}

// A heap copy of a converted image, so the in-place reductions can run on it.
struct Copy {
    BmpFileImageHolder holder;
    explicit Copy(const BmpFileImage& from) {
        holder.image.data = static_cast<u8*>(heap_alloc(from.length));
        if (!holder.image.data) return;
        mem_move(holder.image.data, from.data, from.length);
        holder.image.length = from.length;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    if (n < 1) return 0;
    const u32 level = input[0] & 1;
    const u8* file = input + 1;
    const size_t length = n - 1;
    FuzzHeapWatch watch(n, FUZZ_PICTURE_HEAP_LIMIT, FUZZ_EXPANSION_BITMAP);
    u64 size = 0;
    if (!bmp_check_memory(file, length, &size, nullptr)) return 0;
    fuzz_check(size >= 54 && size <= length, "accepted size outside the buffer");

    const DibImage image = bmp_file_dib(file);
    fuzz_check(image.pixels != nullptr, "an accepted bitmap without pixel rows");
    const u8* header = file + BMP_FILE_HEADER_SIZE;
    const u32 width = load_u32le(header + BI_WIDTH);
    const i32 height = load_i32le(header + BI_HEIGHT);
    const u64 rows = height < 0 ? 0 - static_cast<u64>(static_cast<i64>(height)) : static_cast<u64>(height);
    const u16 bits = load_u16le(header + BI_BIT_COUNT);

    {
        BmpFileImageHolder expanded;
        if (dib_expand_rle(&expanded.image, image) && expanded.image.data)
            fuzz_check(valid_file(expanded.image), "an expanded RLE image its own check refuses");
    }

    // The writers never make a 32-bit copy of a run-length picture, whose size follows its
    // header rather than its data; here such a copy is made only within the bound.
    const u32 compression = load_u32le(header + BI_COMPRESSION);
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (!rle || 54 + 4 * u64{width} * rows <= static_cast<double>(n) * FUZZ_EXPANSION_BITMAP) {
        BmpFileImageHolder c32;
        if (dib_to_32bpp(&c32.image, image)) {
            fuzz_check(c32.image.length == 54 + 4 * u64{width} * rows && valid_file(c32.image),
                       "a bad 32-bit conversion");
            int error = -1;
            dib_has_alpha(bmp_file_dib(c32.image.data), &error);
            fuzz_check(error == 0, "dib_has_alpha set its error");
            Copy for_bmp(c32.image);
            if (for_bmp.holder.image.data) {
                dib_reduce_32_to_24_bmp(for_bmp.holder.image.data);
                const DibImage reduced = bmp_file_dib(for_bmp.holder.image.data);
                fuzz_check(reduced.pixels != nullptr, "the 24-bit reduction left a bad header");
            }
            Copy for_png(c32.image);
            if (for_png.holder.image.data) dib_pack_32_to_24_rows(for_png.holder.image.data);
        }
    }

    const bool decode = width * rows <= DECODE_PIXEL_LIMIT;
    std::string bmp_bytes;
    {
        Stream* out = sink_stream_create();
        if (dib_write_bmp(out, image)) {
            bmp_bytes = sink_stream_data(out);
            u64 written = 0;
            fuzz_check(bmp_check_memory(reinterpret_cast<const u8*>(bmp_bytes.data()),
                                        bmp_bytes.size(), &written, nullptr) &&
                           written == bmp_bytes.size(),
                       "the BMP writer wrote a file its own check refuses");
        }
        stream_destroy(out);
    }
    std::string png_bytes;
    {
        Stream* out = sink_stream_create();
        if (bmp_memory_write_png(out, file, length, level)) png_bytes = sink_stream_data(out);
        stream_destroy(out);
    }
    if (!decode) return 0;

    TestPicture from_bmp;
    const bool bmp_read = !bmp_bytes.empty() && bmp_decode(bmp_bytes, &from_bmp);
    if (!bmp_bytes.empty()) fuzz_check(bmp_read, "the written BMP does not decode");
    if (png_bytes.empty()) return 0;
    const PngDecoded png = png_decode(png_bytes);
    if (bits >= 16) {
        fuzz_check(png.ok, "the written PNG does not decode");
        fuzz_check(png.width == width && png.height == rows, "the PNG has other dimensions");
        if (bmp_read) {
            // Alpha is decided on different grounds: the BMP writer keeps a 32-bit image whose
            // fourth bytes vary (masks and all), the PNG encoder looks at the alpha the masks
            // give. Colours must agree; alpha only where both files carry it.
            const bool both_alpha = png.colour_type == 6 && load_u16le(reinterpret_cast<const u8*>(
                                                                bmp_bytes.data()) + 28) == 32;
            TestPicture a = png.picture, b = from_bmp;
            if (!both_alpha) {
                for (u32& px : a.pixels) px |= 0xFF000000u;
                for (u32& px : b.pixels) px |= 0xFF000000u;
            }
            fuzz_check(a == b, "the BMP and the PNG show other pixels");
        }
    } else if (png.ok) {
        fuzz_check(png.width == width && png.height == rows, "the PNG has other dimensions");
    }
    return 0;
}
