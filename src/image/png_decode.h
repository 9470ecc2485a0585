// PNG reading (through libpng) for pictures edited outside the converter: any colour type and
// bit depth becomes a bottom-up 32-bit BmpFileImage (blue, green, red, alpha; alpha 0xFF where
// the PNG has none).
#pragma once
#include "image/dib.h"

// True when data begins with the PNG signature.
bool png_is_signature(const u8* data, u64 size);

// Why a PNG could not be read: libpng's message (English), or the size its header claims
// beyond what the file can hold (zlib makes at most 1032 bytes of each compressed byte).
struct PngDecodeProblem {
    bool claims_too_much = false;
    u32 width = 0;
    u32 height = 0;
    char message[96] = {};
};
// False when the data is no readable PNG, the image would exceed 4 GiB, its header claims
// more pixel data than the file can hold (refused before anything is allocated) or memory
// runs out; *problem (when given) says which.
bool png_decode_to_32bpp(const u8* data, u64 size, BmpFileImage* out, PngDecodeProblem* problem = nullptr);
