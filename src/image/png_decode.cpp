#include "image/png_decode.h"

#include "image/bmp_reencode.h"
#include "image/png_rows.h"
#include "base/heap.h"

namespace {

constexpr u32 BMP_HEADERS = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;

// The rows of every pass into the picture, whose rows are stored bottom-up.
bool read_picture(PngRows* rows, u32 width, u32 height, int passes, BmpFileImage* out) {
    if (!bmp_build_32bpp(out, width, height)) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (u32 y = 0; y < height; ++y)
            if (!png_rows_next(rows, out->data + BMP_HEADERS + static_cast<u64>(height - 1 - y) * width * 4))
                return false;
    return png_rows_end(rows);
}

}  // namespace

bool png_decode_to_32bpp(const u8* data, u64 size, BmpFileImage* out, PngDecodeProblem* problem) {
    if (problem) *problem = PngDecodeProblem{};
    if (!out) return false;
    *out = BmpFileImage{};
    u32 width = 0;
    u32 height = 0;
    int passes = 0;
    PngRows* rows = png_rows_open_passes(data, size, &width, &height, &passes, problem);
    if (!rows) return false;
    const bool ok = read_picture(rows, width, height, passes, out);
    png_rows_close(rows);
    if (!ok) bmp_file_image_free(out);
    return ok;
}
