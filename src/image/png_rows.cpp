#include "image/png_rows.h"

#include <png.h>

#include <csetjmp>

#include "base/heap.h"

namespace {

constexpr u32 PNG_SIGNATURE_SIZE = 8;
// The most deflate expands: 258 bytes from a 2-bit code, a little over 1032:1; beside it
// room for libpng's and zlib's own state (the 32 KiB window among it) however small the file.
constexpr u64 ZLIB_EXPANSION = 1032;
constexpr u64 ZLIB_SLACK = u64{64} << 10;

}  // namespace

struct PngRows {
    png_structp png;
    png_infop info;
    const u8* data;
    u64 size;
    u64 position;
    PngDecodeProblem* problem;  // or null
};

namespace {

void read_bytes(png_structp png, png_bytep to, png_size_t n) {
    auto* rows = static_cast<PngRows*>(png_get_io_ptr(png));
    if (rows->size - rows->position < n) png_error(png, "truncated");
    mem_move(to, rows->data + rows->position, n);
    rows->position += n;
}

// Keeps the first message of a failed read.
void note(PngDecodeProblem* problem, const char* message) {
    if (!problem || problem->message[0] != '\0') return;
    size_t i = 0;
    for (; message && message[i] != '\0' && i + 1 < sizeof problem->message; ++i) problem->message[i] = message[i];
    problem->message[i] = '\0';
}

// libpng's own blocks come from heap_alloc, so that they count and fail as the rest do. No
// block of a file's decoding can need more than its rows can unpack to: one whose length
// comes from a header or chunk that promises more is refused before it is taken.
png_voidp on_png_malloc(png_structp png, png_alloc_size_t size) {
    const auto* rows = static_cast<const PngRows*>(png_get_mem_ptr(png));
    if (rows && size > rows->size * ZLIB_EXPANSION + ZLIB_SLACK) {
        note(rows->problem, "a chunk claims more than the file holds");
        return nullptr;
    }
    return heap_alloc(size);
}
void on_png_free(png_structp, png_voidp block) { heap_free(block); }

void on_error(png_structp png, png_const_charp message) {
    note(static_cast<PngDecodeProblem*>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// The bytes of the filtered rows the header promises (every pass of an interlaced image at
// most doubles them, counted by the row filter bytes and the partial rows).
u64 raw_bytes(png_structp png, png_infop info, u64 width, u64 height) {
    const u64 bits = u64{png_get_bit_depth(png, info)} * png_get_channels(png, info);
    const u64 row = (width * bits + 7) / 8 + 1;
    return png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? row * height : row * height + 14 * height;
}

// Between setjmp and the end no object with a destructor lives: the long jump of an error
// skips nothing. passes null: an interlaced PNG is refused.
bool read_header(PngRows* rows, u32* width, u32* height, bool* interlaced, int* passes) {
    png_structp png = rows->png;
    png_infop info = rows->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    *interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (*interlaced && !passes) return false;
    // The compressed rows lie inside the file: a header that promises more is refused before
    // anything is allocated for it.
    if (raw_bytes(png, info, *width, *height) > rows->size * ZLIB_EXPANSION + ZLIB_SLACK) {
        if (rows->problem) {
            rows->problem->claims_too_much = true;
            rows->problem->width = *width;
            rows->problem->height = *height;
        }
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (passes) *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == static_cast<png_size_t>(*width) * 4;
}

PngRows* open_rows(const u8* data, u64 size, u32* width, u32* height, bool* interlaced, int* passes,
                   PngDecodeProblem* problem) {
    *width = *height = 0;
    *interlaced = false;
    if (passes) *passes = 0;
    if (!png_is_signature(data, size)) return nullptr;
    auto* rows = static_cast<PngRows*>(heap_alloc(sizeof(PngRows)));
    if (!rows) return nullptr;
    *rows = PngRows{nullptr, nullptr, data, size, 0, problem};
    rows->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, problem, on_error, on_warning, rows,
                                         on_png_malloc, on_png_free);
    rows->info = rows->png ? png_create_info_struct(rows->png) : nullptr;
    if (!rows->info) {
        png_rows_close(rows);
        return nullptr;
    }
    png_set_read_fn(rows->png, rows, read_bytes);
    // Nothing larger than a 32-bit BMP can hold.
    png_set_user_limits(rows->png, 0x3FFFFFFF, 0x3FFFFFFF);
    if (!read_header(rows, width, height, interlaced, passes)) {
        png_rows_close(rows);
        return nullptr;
    }
    return rows;
}

bool read_row(PngRows* rows, u8* row) {
    if (setjmp(png_jmpbuf(rows->png))) return false;
    png_read_row(rows->png, row, nullptr);
    return true;
}

bool read_end(PngRows* rows) {
    if (setjmp(png_jmpbuf(rows->png))) return false;
    png_read_end(rows->png, nullptr);
    return true;
}

}  // namespace

bool png_is_signature(const u8* data, u64 size) {
    return data && size >= PNG_SIGNATURE_SIZE && png_sig_cmp(data, 0, PNG_SIGNATURE_SIZE) == 0;
}

PngRows* png_rows_open(const u8* data, u64 size, u32* width, u32* height, bool* interlaced) {
    return open_rows(data, size, width, height, interlaced, nullptr, nullptr);
}

PngRows* png_rows_open_passes(const u8* data, u64 size, u32* width, u32* height, int* passes,
                              PngDecodeProblem* problem) {
    bool interlaced = false;
    return open_rows(data, size, width, height, &interlaced, passes, problem);
}

bool png_rows_next(PngRows* rows, u8* row) { return rows && row && read_row(rows, row); }

bool png_rows_end(PngRows* rows) { return rows && read_end(rows); }

void png_rows_close(PngRows* rows) {
    if (!rows) return;
    if (rows->png) png_destroy_read_struct(&rows->png, rows->info ? &rows->info : nullptr, nullptr);
    heap_free(rows);
}
