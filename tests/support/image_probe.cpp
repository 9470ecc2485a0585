/*
 * Splits the 64-bit limit into halves for the probe and joins the two size halves afterwards.
 */
#include "support/image_probe.h"

ProbeOutcome run_image_probe(ImageProbe probe, Stream* s, u64 limit) {
    u32 lo = 7, hi = 7;
    int io_error = 7;
    const bool ok = probe(s, u64_low(limit), u64_high(limit), &lo, &hi, &io_error);
    return {ok, u64_from_pair(lo, hi), io_error};
}
