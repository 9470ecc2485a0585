// The readers of pictures edited outside the converter (pack mode): a PNG through libpng, a
// BMP of any header an editor writes. What they accept is a valid 32-bit image of at most
// what the file can hold, it compares equal to itself and re-encodes at 24 bits.
#include "fuzz/support/fuzz_support.h"
#include "image/bmp.h"
#include "image/bmp_edit.h"
#include "image/bmp_reencode.h"
#include "image/png_decode.h"
#include "base/byte_order.h"
#include "base/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzHeapWatch watch(n, FUZZ_PICTURE_HEAP_LIMIT, FUZZ_EXPANSION_EDITED_PICTURE);
    BmpFileImageHolder picture;
    bool read = false;
    if (png_is_signature(input, n)) {
        PngDecodeProblem problem;
        read = png_decode_to_32bpp(input, n, &picture.image, &problem);
        fuzz_check(read || picture.image.data == nullptr, "a refused PNG left a picture");
    } else {
        BmpEditProblem problem;
        read = bmp_edit_read(input, n, &picture.image, &problem);
        fuzz_check(read == (problem.fault == BmpEditFault::none), "the reason disagrees with the result");
    }
    if (!read) return 0;
    u64 size = 0;
    fuzz_check(bmp_check_memory(picture.image.data, picture.image.length, &size, nullptr) && size == picture.image.length,
               "an accepted picture is no valid bitmap");
    const u8* header = picture.image.data + BMP_FILE_HEADER_SIZE;
    fuzz_check(load_u16le(header + BI_BIT_COUNT) == 32 && load_i32le(header + BI_HEIGHT) > 0,
               "an accepted picture is not bottom-up 32-bit");
    fuzz_check(bmp_32bpp_same_picture(picture.image, picture.image), "a picture differs from itself");
    u8 template_header[BMP_INFO_HEADER_SIZE] = {};
    store_u32le(template_header + BI_SIZE, BMP_INFO_HEADER_SIZE);
    store_u16le(template_header + BI_BIT_COUNT, 24);
    BmpFileImageHolder encoded;
    bool kept = false;
    if (bmp_reencode_like(&encoded.image, DibImage{template_header, nullptr}, picture.image, &kept))
        fuzz_check(bmp_check_memory(encoded.image.data, encoded.image.length, &size, nullptr), "the re-encoding is no bitmap");
    return 0;
}
