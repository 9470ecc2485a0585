// ogg_probe on arbitrary bytes: a hit starts with a page header.
#include "content/ogg_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "base/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    int io_error = -1;
    const int hit = ogg_probe(stream.get(), call.limit_low, call.limit_high, &io_error);
    // ogg_probe reports no length, so 0 stands in its place.
    fuzz_check_probe(call, stream, hit != 0, io_error, 0);
    if (hit) {
        // The fixed part of an Ogg page header is 27 bytes, before the segment table. That many
        // bytes also cover the four compared next.
        fuzz_check(call.available >= 27, "an Ogg hit shorter than one page header");
        fuzz_check(mem_compare(call.data + call.start, "OggS", 4) == 0, "an Ogg hit without OggS");
    }
    return 0;
}
