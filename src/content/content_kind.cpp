/*
 * Decides what an entry is by running content probes over its stream, then which extension its
 * output gets and whether a bitmap becomes a PNG. content_classify sends each probe through
 * run_probe, which turns a stream failure into that probe's message and ends the classification.
 * The flag set by content_bitmap_as_png is the one content_extension reads for a bitmap.
 */
#include "content/content_kind.h"

#include "content/ogg_probe.h"
#include "content/png_probe.h"
#include "content/wave_probe.h"
#include "report/progress_sink.h"
#include "image/bmp.h"
#include "image/tga.h"

namespace {


// The probes take different arguments; this wrapper and those below give them the one signature
// the table needs.
bool is_png(Stream* input, u64 len, int* io_error) {
    return png_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, io_error) != 0;
}
bool is_ogg(Stream* input, u64 len, int* io_error) {
    return ogg_probe(input, u64_low(len), u64_high(len), io_error) != 0;
}
bool is_wave(Stream* input, u64 len, int* io_error) {
    return wave_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, io_error) != 0;
}
// Only a TGA that fills the entry up to a few stray bytes is named as one.
bool is_tga(Stream* input, u64 len, int* io_error) {
    u32 lo = 0;
    u32 hi = 0;
    if (!tga_probe(input, u64_low(len), u64_high(len), &lo, &hi, io_error)) return false;
    const u64 tga_size = u64_from_pair(lo, hi);
    // The first test keeps the unsigned subtraction from wrapping: an image of 1200 bytes in an
    // entry of 1000 is refused before the difference is taken.
    return tga_size <= len && len - tga_size <= MAX_SPARE_BYTES;
}
bool is_bitmap(Stream* input, u64 len, int* io_error) {
    return bmp_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, io_error);
}

struct KindProbe {
    bool (*matches)(Stream* input, u64 len, int* io_error);
    ContentKind kind;
    MessageId io_message;  // set when the probe reports an io_error, whatever its answer
};

// Tried in this order; the first hit is the kind.
const KindProbe KIND_PROBES[] = {
    {is_png, ContentKind::png, MessageId::file_png_check},
    {is_ogg, ContentKind::ogg, MessageId::file_ogg_check},
    {is_wave, ContentKind::wave, MessageId::file_wave_check},
    {is_tga, ContentKind::tga, MessageId::file_targa_check},
};
// Asked after them all, and above them.
const KindProbe BITMAP_PROBE = {is_bitmap, ContentKind::bitmap, MessageId::file_bitmap_check};

// 1 with *hit when the probe ran; 0 with its message after an io_error.
int run_probe(const KindProbe& probe, Stream* input, u64 len, bool* hit, ErrorRecord* err) {
    int io_error = 0;
    *hit = probe.matches(input, len, &io_error);
    // The failure outranks the answer: *hit may be set even when 0 is returned, so callers check
    // the result first.
    if (!io_error) return 1;
    error_set(err, probe.io_message);
    return 0;
}

}  // namespace

// *kind is meaningful only when 1 is returned; after a failure it holds data or whatever the table
// had found before the bitmap probe failed.
int content_classify(Stream* input, u64 len, ContentKind* kind, ErrorRecord* err) {
    *kind = ContentKind::data;
    bool hit = false;
    for (const KindProbe& probe : KIND_PROBES) {
        if (!run_probe(probe, input, len, &hit, err)) return 0;
        if (hit) {
            *kind = probe.kind;
            // Leaves only the loop: the bitmap probe still runs and can replace this kind.
            break;
        }
    }
    // run_probe overwrites hit, so a match from the table does not carry over and turn a PNG into
    // a bitmap.
    if (!run_probe(BITMAP_PROBE, input, len, &hit, err)) return 0;
    if (hit) *kind = ContentKind::bitmap;
    return 1;
}

const char* content_extension(ContentKind kind, bool png) {
    switch (kind) {
        case ContentKind::png: return ".png";
        case ContentKind::ogg: return ".ogg";
        case ContentKind::wave: return ".wav";
        case ContentKind::tga: return ".tga";
        case ContentKind::bitmap: return png ? ".png" : ".bmp";
        case ContentKind::data: break;
    }
    // Callers must test for null before using the result as a string.
    return nullptr;
}

// The stream is read only for the alpha check; the other two formats are settled by the setting
// alone.
int content_bitmap_as_png(int image_format, Stream* input, u32 size_low, u32 size_high,
                          bool* png, int* io_error, ImageAllocFailure* failure) {
    *io_error = 0;
    switch (image_format) {
        case IMAGE_FORMAT_ALL_BMP:
            *png = false;
            return 1;
        case IMAGE_FORMAT_ALL_PNG:
            *png = true;
            return 1;
        case IMAGE_FORMAT_PNG_FOR_ALPHA:
            *png = bmp_stream_has_alpha(input, size_low, size_high, io_error, failure);
            // A false *png means no alpha only when *io_error stayed 0, so the error decides the
            // return value.
            return *io_error ? 0 : 1;
        default:
            // *png is left untouched here.
            return 0;
    }
}
