/*
 * Loads BMP and PNG files as pictures in memory, compares one with an original BMP and prepares
 * the content for a PGD. pack_load_picture decodes a whole file or fills a PictureProblem with the
 * reason it could not. pack_same_picture compares row by row through PictureRows and falls back on
 * pack_load_picture when rows cannot be had or a damaged file needs explaining. pack_pgd_content
 * keeps a usable BMP as it is, re-encodes other pictures and tries TGA last. The detail of a
 * PictureProblem borrows text held in the same object, so it is good only while that object lives
 * unchanged.
 */
#include "pack/pack_picture.h"

#include "image/bmp_edit.h"
#include "image/bmp_reencode.h"
#include "image/pixel_convert.h"
#include "image/png_decode.h"
#include "image/png_rows.h"
#include "image/tga.h"
#include "base/byte_order.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"

namespace {

using M = PackMessage;

// What is wrong with a BMP an editor saved: which field holds which value.
void describe_bmp_problem(const BmpEditProblem& problem, PictureProblem* why) {
    PackMessage format = M::out_of_memory;
    switch (problem.fault) {
        case BmpEditFault::truncated: format = M::bmp_truncated; break;
        case BmpEditFault::signature: format = M::bmp_signature; break;
        case BmpEditFault::header_size: format = M::bmp_header_size; break;
        case BmpEditFault::width: format = M::bmp_width; break;
        case BmpEditFault::height: format = M::bmp_height; break;
        case BmpEditFault::planes: format = M::bmp_planes; break;
        case BmpEditFault::bit_count: format = M::bmp_bit_count; break;
        case BmpEditFault::compression: format = M::bmp_compression; break;
        case BmpEditFault::mask: format = M::bmp_mask; break;
        case BmpEditFault::pixel_data: format = M::bmp_pixel_data; break;
        case BmpEditFault::run_length: format = M::bmp_run_length; break;
        case BmpEditFault::run_length_data: format = M::bmp_run_length_data; break;
        case BmpEditFault::too_large: format = M::bmp_too_large; break;
        case BmpEditFault::none:
        case BmpEditFault::out_of_memory: format = M::out_of_memory; break;
    }
    why->values[0].set(problem.value);
    why->values[1].set(static_cast<i64>(problem.limit));
    why->words.clear();
    if (problem.fault == BmpEditFault::mask) {
        why->words.append("0x");
        // A mask is shown as eight hex digits, highest first: i = 7 takes bits 28 to 31, so the
        // value 0xFF0000 reads "0x00FF0000".
        for (int i = 7; i >= 0; --i) why->words.append_char("0123456789ABCDEF"[(problem.value >> (4 * i)) & 15]);
    }
    why->has_detail = true;
    why->detail = pack_text(format, {problem.fault == BmpEditFault::mask ? pack_arg_plain(why->words.text())
                                                                         : why->values[0].arg(),
                                     why->values[1].arg()});
}

// The rows of a picture, top first, as the 32-bit rows of dib_to_32bpp: a BMP in memory
// (run-length data expanded into a canvas that comes zeroed from the system, so the rows it
// leaves out cost nothing) or a PNG read row by row.
class PictureRows {
public:
    // not_so: to be decoded whole (an interlaced PNG, a BMP of another header); failed: no
    // readable PNG, or out of memory.
    enum class Opened { ready, not_so, failed };

    PictureRows() = default;
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;
    ~PictureRows() { png_rows_close(png_); }

    // data: a BMP or PNG file that stays in place while the rows are read.
    Opened open(const u8* data, u64 size) {
        if (png_is_signature(data, size)) {
            bool interlaced = false;
            png_ = png_rows_open(data, size, &width, &height, &interlaced);
            return png_ ? Opened::ready : (interlaced ? Opened::not_so : Opened::failed);
        }
        // The converter's own BMPs; any other header is left to the edit reader.
        u64 bmp_size = 0;
        int error = 0;
        // bmp_check_memory comes first because the header's size field is then read from a fixed
        // offset in the data.
        if (!bmp_check_memory(data, size, &bmp_size, &error) ||
            load_u32le(data + BMP_FILE_HEADER_SIZE + BI_SIZE) != BMP_INFO_HEADER_SIZE)
            return Opened::not_so;
        DibImage dib = bmp_file_dib(data);
        if (!dib_expand_rle(&expanded_.image, dib)) return Opened::failed;
        // When the data was run-length coded, header and pixels come from the expanded canvas
        // instead. The canvas is a member because converter_ goes on reading from it in next.
        if (expanded_.image.data) dib = bmp_file_dib(expanded_.image.data);
        if (!dib_row_converter_init(&converter_, dib.header, dib.pixels)) return Opened::failed;
        dib_dimensions(dib.header, &width, &height);
        return Opened::ready;
    }
    // row takes width * 4 bytes, and the caller stops after height rows. Only a PNG can report a
    // failure here, since its data is decoded as the rows are asked for.
    bool next(u8* row) {
        if (png_) return png_rows_next(png_, row);
        dib_convert_row(&converter_, dib_stored_row(&converter_, row_++), row);
        return true;
    }

    u32 width = 0;
    u32 height = 0;

private:
    PngRows* png_ = nullptr;
    BmpFileImageHolder expanded_;
    DibRowConverter converter_;
    u32 row_ = 0;
};

// Whether a picture's alpha is real: not the same 0x00 or 0xFF everywhere (dib_has_alpha).
struct AlphaSeen {
    bool any = false;
    u8 first = 0;
    bool real = false;
    // A first alpha such as 0x80 is real at once. 0x00 or 0xFF becomes real only when a later
    // pixel differs: FF, FF, FF stays false, while FF, FF, 00 turns true.
    void see(u8 alpha) {
        if (!any) {
            any = true;
            first = alpha;
            real = alpha != 0x00 && alpha != 0xFF;
        } else if (alpha != first) {
            real = true;
        }
    }
};

}  // namespace

bool pack_load_picture(const Bytes& file, BmpFileImage* out, PictureProblem* why) {
    *out = BmpFileImage{};
    PictureProblem ignored;
    if (!why) why = &ignored;
    why->has_detail = false;
    why->detail_is_words = false;
    if (png_is_signature(file.data, file.size)) {
        PngDecodeProblem problem;
        if (png_decode_to_32bpp(file.data, file.size, out, &problem)) return true;
        why->format = M::bad_png;
        why->has_detail = true;
        if (problem.claims_too_much) {
            why->values[0].set(problem.width);
            why->values[1].set(problem.height);
            why->values[2].set(static_cast<i64>(file.size));
            why->detail = pack_text(M::png_claims_too_much,
                                    {why->values[0].arg(), why->values[1].arg(), why->values[2].arg()});
        } else {
            // libpng's own words, in English.
            why->words.clear();
            why->words.append(problem.message[0] ? problem.message : "damaged");
            why->detail_is_words = true;
        }
        return false;
    }
    // The size test comes first so that a file of 0 or 1 bytes is not read past its end. A file
    // with neither signature is refused as no picture, not as a bad BMP.
    if (file.size < 2 || load_u16le(file.data) != BMP_SIGNATURE) {
        why->format = M::not_a_picture;
        return false;
    }
    BmpEditProblem problem;
    if (bmp_edit_read(file.data, file.size, out, &problem)) return true;
    why->format = M::bad_bmp;
    describe_bmp_problem(problem, why);
    return false;
}

bool pack_load_original(Stream* stream, u64 len, BmpFileImage* file) {
    u64 position = 0;
    int io_error = 0;
    if (!stream_tell64(stream, &position)) return false;
    const bool loaded = bmp_load(stream, u64_low(len), u64_high(len), file, &io_error);
    // Done whether or not the load worked, so that the caller can go on from the position it had.
    stream_seek64(stream, position, STREAM_SEEK_BEGIN);
    return loaded;
}

// Only what is compared is decoded. An edited BMP with a longer header than the converter
// writes, or an interlaced PNG, is decoded whole instead.
int pack_same_picture(const BmpFileImage& original, const Bytes& file, PictureProblem* why) {
    // Returns 1 for the same picture, 0 for a different one and -1 when no comparison was
    // possible. This first reason stands for those -1 returns that set nothing more exact.
    why->format = M::not_a_picture;
    why->has_detail = false;
    PictureRows a, b;
    const PictureRows::Opened opened_a = a.open(original.data, original.length);
    const PictureRows::Opened opened_b = opened_a == PictureRows::Opened::ready ? b.open(file.data, file.size)
                                                                                : PictureRows::Opened::not_so;
    if (opened_a == PictureRows::Opened::failed) return -1;
    // An edited file that failed to open by rows also comes this way, so that pack_load_picture
    // can say what is wrong with it. An original that failed has already returned -1 above.
    if (opened_b != PictureRows::Opened::ready) {
        BmpFileImageHolder edited, picture;
        if (!pack_load_picture(file, &edited.image, why)) return -1;
        if (!dib_to_32bpp(&picture.image, bmp_file_dib(original.data))) return -1;
        return bmp_32bpp_same_picture(edited.image, picture.image) ? 1 : 0;
    }
    if (a.width != b.width || a.height != b.height) return 0;
    const size_t stride = static_cast<size_t>(a.width) * 4;
    HeapBlock<u8> row_a(stride), row_b(stride);
    if (!row_a || !row_b) return -1;
    bool same_colours = true;
    AlphaSeen alpha_a, alpha_b;
    for (u32 y = 0; y < a.height; ++y) {
        if (!a.next(row_a.get())) return -1;
        if (!b.next(row_b.get())) {
            // A damaged PNG: its reader says what is wrong.
            BmpFileImageHolder edited;
            pack_load_picture(file, &edited.image, why);
            return -1;
        }
        for (size_t x = 0; x < stride; x += 4) {
            // Alpha is the top byte of the little-endian word, and the shift drops it: 0xFF102030
            // and 0x00102030 both become 0x10203000. One differing colour settles the answer at
            // once.
            if (load_u32le(row_a.get() + x) << 8 != load_u32le(row_b.get() + x) << 8) return 0;
            alpha_a.see(row_a[x + 3]);
            alpha_b.see(row_b[x + 3]);
            // Colours have matched by this point, so same_colours turns false on a difference in
            // alpha alone.
            if (row_a[x + 3] != row_b[x + 3]) same_colours = false;
        }
    }
    // Differing alpha counts only if it is real on one side. All 0x00 against all 0xFF gives 1;
    // all 0xFF against a mix of 0xFF and 0x80 gives 0.
    return same_colours || !(alpha_a.real || alpha_b.real) ? 1 : 0;
}

// picture must have 32 bits a pixel, with the pixels directly after a header of
// BMP_INFO_HEADER_SIZE. The result is a heap block for the caller to free, or null when out of
// memory.
u8* pack_top_down_pixels(const BmpFileImage& picture, u32* width, u32* height) {
    dib_dimensions(picture.data + BMP_FILE_HEADER_SIZE, width, height);
    const u64 stride = u64{*width} * 4;
    u8* out = static_cast<u8*>(heap_alloc(static_cast<size_t>(stride * *height)));
    if (!out) return nullptr;
    const u8* rows = picture.data + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    // The stored rows run bottom first: in a picture of 3 rows, output row 0 is stored row 2. Four
    // bytes a pixel need no row padding, so one stride serves both sides.
    for (u32 y = 0; y < *height; ++y) mem_move(out + y * stride, rows + (*height - 1 - y) * stride, stride);
    return out;
}

// On success content holds a heap block that the caller takes over. The order of the attempts
// matters: a TGA has no signature at its start, so it is probed only after BMP and PNG are ruled
// out. When that fails too, why still holds the reason from pack_load_picture.
bool pack_pgd_content(const Bytes& file, Bytes* content, bool* is_tga, u32* width, u32* height, PictureProblem* why) {
    *is_tga = false;
    u64 size = 0;
    int error = 0;
    if (bmp_check_memory(file.data, file.size, &size, &error)) {
        dib_dimensions(file.data + BMP_FILE_HEADER_SIZE, width, height);
        content->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(file.size)));
        if (!content->data) return false;
        mem_move(content->data, file.data, static_cast<size_t>(file.size));
        content->size = file.size;
        return true;
    }
    BmpFileImageHolder picture;
    if (pack_load_picture(file, &picture.image, why)) {
        dib_dimensions(picture.image.data + BMP_FILE_HEADER_SIZE, width, height);
        u8 template_header[BMP_INFO_HEADER_SIZE] = {};
        // This header is only a model that asks bmp_reencode_like for 24 bits a pixel, so it has
        // no pixels behind it and its other fields stay zero.
        store_u32le(template_header + BI_SIZE, BMP_INFO_HEADER_SIZE);
        store_u16le(template_header + BI_BIT_COUNT, 24);
        BmpFileImageHolder encoded;
        bool kept = false;
        if (!bmp_reencode_like(&encoded.image, DibImage{template_header, nullptr}, picture.image, &kept)) return false;
        content->size = encoded.image.length;
        content->data = encoded.image.data;
        // The block now belongs to content; emptying the holder keeps it from being freed on
        // return.
        encoded.image = BmpFileImage{};
        return true;
    }
    StreamHolder stream;
    stream.stream = memory_stream_create(file.data, static_cast<u32>(file.size), 0, STREAM_READ);
    u32 low = 0, high = 0;
    int io_error = 0;
    // The width and height of a TGA lie in bytes 12 to 15, hence the minimum of 16 bytes. The
    // bytes 80 02 at offset 12 give a width of 640.
    if (stream.stream && tga_probe(stream.stream, static_cast<u32>(file.size), 0, &low, &high, &io_error) && !io_error &&
        file.size >= 16) {
        *is_tga = true;
        *width = load_u16le(file.data + 12);
        *height = load_u16le(file.data + 14);
        content->data = static_cast<u8*>(heap_alloc(static_cast<size_t>(file.size)));
        if (!content->data) return false;
        mem_move(content->data, file.data, static_cast<size_t>(file.size));
        content->size = file.size;
        return true;
    }
    return false;
}
