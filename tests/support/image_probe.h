// An image probe's outputs as a test sees them.
#pragma once
#include "io/stream.h"

struct ProbeOutcome {
    bool ok;
    u64 size;
    int io_error;
};

// The signature bmp_probe and tga_probe share.
using ImageProbe = bool (*)(Stream* stream, u32 limit_low, u32 limit_high, u32* size_low,
                            u32* size_high, int* io_error);

// Runs probe over s with limit (all bits set: none). The outputs start at 7, so that one the
// probe leaves unset shows.
ProbeOutcome run_image_probe(ImageProbe probe, Stream* s, u64 limit);
