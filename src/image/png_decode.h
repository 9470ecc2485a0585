// PNG reading (through libpng) for pictures edited outside the converter: any colour type and
// bit depth becomes a bottom-up 32-bit BmpFileImage (blue, green, red, alpha; alpha 0xFF where
// the PNG has none).
#pragma once
#include "image/dib.h"
#include "image/png_rows.h"  // png_is_signature, PngDecodeProblem

// False when the data is no readable PNG, the image would exceed 4 GiB, its header claims
// more pixel data than the file can hold (refused before anything is allocated) or memory
// runs out; *problem (when given) says which.
bool png_decode_to_32bpp(const u8* data, u64 size, BmpFileImage* out, PngDecodeProblem* problem = nullptr);
