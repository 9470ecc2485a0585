// tga_probe on arbitrary bytes, footer form and plain form.
#include "fuzz/support/fuzz_support.h"
#include "image/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    // Starting values a correct probe must overwrite: an untouched length fails for a hit and a
    // miss alike, and an untouched io_error fails whenever the stream has no fault.
    u32 low = 1, high = 1;
    int io_error = -1;
    const bool hit =
        tga_probe(stream.get(), call.limit_low, call.limit_high, &low, &high, &io_error);
    const u64 length = u64_from_pair(low, high);
    fuzz_check_probe(call, stream, hit, io_error, length);
    if (hit) fuzz_check(length >= 18, "a TGA shorter than its header");
    return 0;
}
