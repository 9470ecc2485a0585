/*
 * Decodes a PNG held in memory with libpng and returns pixels as 0xAARRGGBB along with the
 * metadata tests look at. png_decode() checks the signature, sets up libpng and owns the buffers;
 * read_all() does the reading. The callbacks reach the input and the result through one Source. An
 * error jumps out of read_all() with its message stored and ok still false.
 */
#include "support/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// Shared by the read and the message callbacks; it points to the caller's data and owns nothing.
struct Source {
    const std::string* bytes;
    size_t position;
    PngDecoded* result;
};

void read_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // Subtracting first avoids an overflow in position + n. png_error does not return, so the copy
    // below never runs short.
    if (src->bytes->size() - src->position < n) png_error(png, "read past the end");
    std::memcpy(data, src->bytes->data() + src->position, n);
    src->position += n;
}

void on_error(png_structp png, png_const_charp message) {
    auto* src = static_cast<Source*>(png_get_error_ptr(png));
    src->result->error = message;
    // libpng requires that an error handler not return; the jump lands at the setjmp in
    // read_all().
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
    auto* src = static_cast<Source*>(png_get_error_ptr(png));
    src->result->warnings.emplace_back(message);
}

// Everything between setjmp and the end; plain data only, the vectors live in *out.
void read_all(png_structp png, png_infop info, PngDecoded* out, std::vector<png_bytep>* rows,
              std::vector<u8>* buffer, std::vector<u8>* raw, std::vector<png_bytep>* raw_rows) {
    // Reached a second time, with a non-zero value, after an error; ok has not been set by then.
    if (setjmp(png_jmpbuf(png))) return;
    // Lifts libpng's default limits on width and height, so large pictures are not refused.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    out->width = w;
    out->height = h;
    out->bit_depth = depth;
    out->colour_type = type;
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries)) out->palette_entries = static_cast<u32>(entries);

    if (type == PNG_COLOR_TYPE_PALETTE) {
        // First the raw indices, then the same file again as RGBA (below, by the caller).
        if (depth < 8) png_set_packing(png);
        // With packing on, every index takes a whole byte, even at depths 1, 2 and 4.
        raw->resize(static_cast<size_t>(w) * h);
        raw_rows->resize(h);
        for (u32 y = 0; y < h; ++y) (*raw_rows)[y] = raw->data() + static_cast<size_t>(y) * w;
        png_read_image(png, raw_rows->data());
    } else {
        // Widens low depths to 8 bits and turns a tRNS chunk into alpha; with the calls below
        // every pixel ends up as four bytes: red, green, blue, alpha.
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        if (depth == 16) png_set_strip_16(png);
        // Supplies an opaque fourth byte only where the picture has no alpha of its own.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        buffer->resize(static_cast<size_t>(w) * h * 4);
        rows->resize(h);
        for (u32 y = 0; y < h; ++y) (*rows)[y] = buffer->data() + static_cast<size_t>(y) * w * 4;
        png_read_image(png, rows->data());
    }
    // Text and time chunks may follow the image data, so they are queried only after this.
    png_read_end(png, info);

    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time) {
        out->has_time = true;
        out->time_year = time->year;
    }
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) out->texts.emplace_back(text[i].key, text[i].text ? text[i].text : "");
    if (type == PNG_COLOR_TYPE_PALETTE) {
        out->indices = *raw;
        out->picture.width = w;
        out->picture.height = h;
        out->picture.pixels.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < raw->size(); ++i) {
            const u8 index = (*raw)[i];
            // Jumps back to the setjmp like any libpng error, before the palette is read out of
            // range.
            if (index >= static_cast<u32>(entries)) png_error(png, "palette index beyond PLTE");
            const png_color c = palette[index];
            // Red 255, green 128, blue 0 gives 0xFFFF8000.
            out->picture.pixels[i] = 0xFF000000u | (c.red << 16) | (c.green << 8) | c.blue;
        }
    } else {
        out->picture.width = w;
        out->picture.height = h;
        out->picture.pixels.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < out->picture.pixels.size(); ++i) {
            const u8* p = buffer->data() + 4 * i;
            // Alpha is made unsigned before the shift, because 0x80 or more moved up by 24 would
            // not fit in an int.
            out->picture.pixels[i] = (static_cast<u32>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
        }
    }
    // Set last, so that ok means every step above succeeded.
    out->ok = true;
}

}  // namespace

PngDecoded png_decode(const std::string& bytes) {
    PngDecoded out;
    // The size test comes first, since the comparison reads eight bytes.
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
        out.error = "no PNG signature";
        return out;
    }
    // Position 0, because the signature was only looked at and libpng reads it again itself.
    Source src{&bytes, 0, &out};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures: no read struct, or no info struct.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        out.error = "libpng set-up failed";
        return out;
    }
    // Benign errors (such as a palette index beyond PLTE) become warnings the tests can see.
    png_set_benign_errors(png, 1);
    png_set_read_fn(png, &src, read_bytes);
    // They live here because a longjmp out of read_all() would skip the destructors of vectors
    // declared there.
    std::vector<png_bytep> rows, raw_rows;
    std::vector<u8> buffer, raw;
    read_all(png, info, &out, &rows, &buffer, &raw, &raw_rows);
    // Reached after success and error alike.
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}
