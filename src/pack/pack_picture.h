// The pictures of a pack: an edited BMP or PNG read, compared with the original entry row by
// row, and made into what a PGD holds; why one could not be read, as a message.
#pragma once
#include "image/bmp.h"
#include "pack/pack_support.h"

// Why a picture could not be read: the refusal (its %s the file, then the detail when there
// is one), and the detail's message with the values it shows.
struct PictureProblem {
    PackMessage format = PackMessage::not_a_picture;
    bool has_detail = false;
    bool detail_is_words = false;  // the detail is words, not the message
    PackText detail;
    Number values[3];
    TextBuffer words;  // a library's own words (English), or a colour mask

    PictureProblem() = default;
    PictureProblem(const PictureProblem&) = delete;
    PictureProblem& operator=(const PictureProblem&) = delete;

    // The refusal for file.
    PackText refusal(const char* file) const {
        if (!has_detail) return pack_text(format, {pack_arg_path(file)});
        return pack_text(format, {pack_arg_path(file), detail_is_words ? pack_arg_plain(words.text())
                                                                       : pack_arg_message(&detail)});
    }
};

// A picture file of the folder as a dib_to_32bpp image: a BMP (any header an editor writes)
// or a PNG. When it cannot be read, *why (when given) says why.
bool pack_load_picture(const Bytes& file, BmpFileImage* out, PictureProblem* why = nullptr);
// The BMP file at the stream's position (len bytes); the position is kept.
bool pack_load_original(Stream* stream, u64 len, BmpFileImage* file);
// 1 when an edited file (BMP or PNG) shows the same picture as the original BMP file (a
// game entry, or a picture already decoded), as bmp_32bpp_same_picture decides, 0 when not,
// -1 when the file cannot be read (*why says why) or memory ran out. Row by row, so that a
// picture that did not change is never held whole, whatever size its header states.
int pack_same_picture(const BmpFileImage& original, const Bytes& file, PictureProblem* why);
// Top-down blue, green, red, alpha bytes of a dib_to_32bpp image (heap), or null.
u8* pack_top_down_pixels(const BmpFileImage& picture, u32* width, u32* height);
// The BMP file a picture becomes inside a C_00 or plain PGD: a BMP of the 40-byte form or a
// TGA stays as it is, a PNG or another BMP becomes a 24-bit BMP (32-bit with a real alpha
// channel). *why says why a BMP or PNG could not be read.
bool pack_pgd_content(const Bytes& file, Bytes* content, bool* is_tga, u32* width, u32* height, PictureProblem* why);
