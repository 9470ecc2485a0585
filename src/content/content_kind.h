// What an entry is, decided in one place for file output, the listing and the packer: the
// content probes in their order and the extension each kind of output gets.
#pragma once
#include "report/error_record.h"
#include "io/stream.h"

struct ImageAllocFailure;

enum class ContentKind {
    data,    // none of the probes: copied under the entry's own name
    png,
    ogg,
    wave,
    tga,     // only when at most MAX_SPARE_BYTES of the entry follow the image
    bitmap,  // a Windows bitmap: re-encoded as BMP or PNG by image output
};

// What the len bytes at input's position are (len already cut to what the stream holds):
// the first of PNG, Ogg, RIFF-WAVE and TGA whose probe takes them, else data; and a bitmap
// above all of them, as a bitmap is re-encoded whatever the other probes said. 0 when a
// probe's stream call failed, with that probe's message in err (may be null). The input is
// back at its position either way.
int content_classify(Stream* input, u64 len, ContentKind* kind, ErrorRecord* err);

// The extension the output of an entry of the kind gets: null for data (its own name); for a
// bitmap that of the image written (".png" when png, else ".bmp").
const char* content_extension(ContentKind kind, bool png);

// Whether a bitmap of size bytes at input's position is written as PNG under image_format
// (IMAGE_FORMAT_*): never, always, or when it has a real alpha channel. 0 when that cannot be
// told: *io_error 1 when the alpha check failed (failure names a block that could not be
// had), 0 for an unknown image format.
int content_bitmap_as_png(int image_format, Stream* input, u32 size_low, u32 size_high,
                          bool* png, int* io_error, ImageAllocFailure* failure);
