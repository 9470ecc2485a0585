// Bitmaps on the way back into the game's files: 32-bit images built in memory, the pixel
// comparison that decides whether an edited picture changed anything, and the re-encoding of
// a picture at the bit depth of the bitmap it replaces.
#pragma once
#include "image/dib.h"

// A bottom-up 32-bit BmpFileImage (blue, green, red, alpha; BI_RGB) of width x height, pixels
// zeroed. False when it would not fit in 32 bits or memory runs out.
bool bmp_build_32bpp(BmpFileImage* out, u32 width, u32 height);

// The width and height of a valid header block (height made positive).
void dib_dimensions(const u8* header, u32* width, u32* height);

// True when two dib_to_32bpp images show the same picture: the same size and colours, and
// the same alpha wherever either of them has a real alpha channel (an image without one is
// opaque however its fourth bytes are set).
bool bmp_32bpp_same_picture(const BmpFileImage& a, const BmpFileImage& b);

// picture (a dib_to_32bpp image) as a BMP file with the bit depth of original: its colour
// table for 1, 4 and 8 bits (run-length originals are written uncompressed), its masks or
// 5-5-5 for 16 bits, 24 bits when the picture has no real alpha channel. When the picture does
// not fit that depth (a colour outside the table, an alpha channel, lost precision) it is
// written as 32 bits and *kept_depth is false. False when memory runs out or the file would
// exceed 4 GiB.
bool bmp_reencode_like(BmpFileImage* out, DibImage original, const BmpFileImage& picture, bool* kept_depth);
