#include "image/png_decode.h"

#include <png.h>

#include <csetjmp>

#include "image/bmp_reencode.h"
#include "io/heap.h"

namespace {

constexpr u32 PNG_SIGNATURE_SIZE = 8;
constexpr u32 BMP_HEADERS = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
// The most deflate expands: 258 bytes from a 2-bit code, a little over 1032:1; beside it
// room for libpng's and zlib's own state (the 32 KiB window among it) however small the file.
constexpr u64 ZLIB_EXPANSION = 1032;
constexpr u64 ZLIB_SLACK = u64{64} << 10;

struct PngSource {
    const u8* data;
    u64 size;
    u64 position;
};

void read_bytes(png_structp png, png_bytep to, png_size_t n) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->size - source->position < n) png_error(png, "truncated");
    mem_move(to, source->data + source->position, n);
    source->position += n;
}

// libpng's own blocks come from heap_alloc, so that they count and fail as the rest do. No
// block of a file's decoding can need more than its rows can unpack to: one whose length
// comes from a header or chunk that promises more is refused before it is taken.
png_voidp on_png_malloc(png_structp png, png_alloc_size_t size) {
    const auto* source = static_cast<const PngSource*>(png_get_mem_ptr(png));
    if (source && size > source->size * ZLIB_EXPANSION + ZLIB_SLACK) {
        auto* problem = static_cast<PngDecodeProblem*>(png_get_error_ptr(png));
        const char text[] = "a chunk claims more than the file holds";
        if (problem && problem->message[0] == '\0') mem_move(problem->message, text, sizeof text);
        return nullptr;
    }
    return heap_alloc(size);
}
void on_png_free(png_structp, png_voidp block) { heap_free(block); }

void on_error(png_structp png, png_const_charp message) {
    auto* problem = static_cast<PngDecodeProblem*>(png_get_error_ptr(png));
    if (problem && problem->message[0] == '\0') {
        size_t i = 0;
        for (; message && message[i] != '\0' && i + 1 < sizeof problem->message; ++i) problem->message[i] = message[i];
        problem->message[i] = '\0';
    }
    png_longjmp(png, 1);
}

// The bytes of the filtered rows the header promises (every pass of an interlaced image at
// most doubles them, counted by the row filter bytes and the partial rows).
u64 raw_bytes(png_structp png, png_infop info, u64 width, u64 height) {
    const u64 bits = u64{png_get_bit_depth(png, info)} * png_get_channels(png, info);
    const u64 row = (width * bits + 7) / 8 + 1;
    return png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? row * height : row * height + 14 * height;
}
void on_warning(png_structp, png_const_charp) {}

// Everything between setjmp and the end: no object with a destructor lives here, so the
// long jump of an error skips nothing.
bool read_image(png_structp png, png_infop info, u64 size, BmpFileImage* out, png_bytep* rows_holder[1],
                PngDecodeProblem* problem) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The compressed rows lie inside the file: a header that promises more is refused before
    // anything is allocated for it.
    if (raw_bytes(png, info, width, height) > size * ZLIB_EXPANSION + ZLIB_SLACK) {
        if (problem) {
            problem->claims_too_much = true;
            problem->width = width;
            problem->height = height;
        }
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return false;
    if (!bmp_build_32bpp(out, width, height)) return false;
    png_bytep* rows = static_cast<png_bytep*>(heap_alloc(sizeof(png_bytep) * height));
    rows_holder[0] = rows;
    if (!rows) return false;
    // BMP rows are stored bottom-up.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out->data + BMP_HEADERS + static_cast<u64>(height - 1 - y) * width * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool png_is_signature(const u8* data, u64 size) {
    return data && size >= PNG_SIGNATURE_SIZE && png_sig_cmp(data, 0, PNG_SIGNATURE_SIZE) == 0;
}

bool png_decode_to_32bpp(const u8* data, u64 size, BmpFileImage* out, PngDecodeProblem* problem) {
    if (problem) *problem = PngDecodeProblem{};
    if (!out) return false;
    *out = BmpFileImage{};
    if (!png_is_signature(data, size)) return false;
    PngSource source{data, size, 0};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, problem, on_error, on_warning, &source,
                                               on_png_malloc, on_png_free);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, read_bytes);
    // Nothing larger than a 32-bit BMP can hold.
    png_set_user_limits(png, 0x3FFFFFFF, 0x3FFFFFFF);
    png_bytep* rows_holder[1] = {nullptr};
    const bool ok = read_image(png, info, size, out, rows_holder, problem);
    png_destroy_read_struct(&png, &info, nullptr);
    heap_free(rows_holder[0]);
    if (!ok) bmp_file_image_free(out);
    return ok;
}
