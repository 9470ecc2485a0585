#include "image/png_rows.h"

#include <png.h>

#include <csetjmp>

#include "io/heap.h"

struct PngRows {
    png_structp png;
    png_infop info;
    const u8* data;
    u64 size;
    u64 position;
};

namespace {

void read_bytes(png_structp png, png_bytep to, png_size_t n) {
    auto* rows = static_cast<PngRows*>(png_get_io_ptr(png));
    if (rows->size - rows->position < n) png_error(png, "truncated");
    mem_move(to, rows->data + rows->position, n);
    rows->position += n;
}

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Between setjmp and the end no object with a destructor lives: the long jump of an error
// skips nothing.
bool read_header(PngRows* rows, u32* width, u32* height, bool* interlaced) {
    if (setjmp(png_jmpbuf(rows->png))) return false;
    png_read_info(rows->png, rows->info);
    *width = png_get_image_width(rows->png, rows->info);
    *height = png_get_image_height(rows->png, rows->info);
    *interlaced = png_get_interlace_type(rows->png, rows->info) != PNG_INTERLACE_NONE;
    if (*interlaced) return false;
    png_set_expand(rows->png);
    png_set_strip_16(rows->png);
    png_set_gray_to_rgb(rows->png);
    png_set_bgr(rows->png);
    png_set_filler(rows->png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(rows->png, rows->info);
    return png_get_rowbytes(rows->png, rows->info) == static_cast<png_size_t>(*width) * 4;
}

bool read_row(PngRows* rows, u8* row) {
    if (setjmp(png_jmpbuf(rows->png))) return false;
    png_read_row(rows->png, row, nullptr);
    return true;
}

}  // namespace

PngRows* png_rows_open(const u8* data, u64 size, u32* width, u32* height, bool* interlaced) {
    *width = *height = 0;
    *interlaced = false;
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    auto* rows = static_cast<PngRows*>(heap_alloc(sizeof(PngRows)));
    if (!rows) return nullptr;
    *rows = PngRows{nullptr, nullptr, data, size, 0};
    rows->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    rows->info = rows->png ? png_create_info_struct(rows->png) : nullptr;
    if (!rows->info) {
        png_rows_close(rows);
        return nullptr;
    }
    png_set_read_fn(rows->png, rows, read_bytes);
    // Nothing larger than a 32-bit BMP can hold.
    png_set_user_limits(rows->png, 0x3FFFFFFF, 0x3FFFFFFF);
    if (!read_header(rows, width, height, interlaced)) {
        png_rows_close(rows);
        return nullptr;
    }
    return rows;
}

bool png_rows_next(PngRows* rows, u8* row) { return rows && row && read_row(rows, row); }

void png_rows_close(PngRows* rows) {
    if (!rows) return;
    if (rows->png) png_destroy_read_struct(&rows->png, rows->info ? &rows->info : nullptr, nullptr);
    heap_free(rows);
}
