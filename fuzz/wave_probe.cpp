// wave_probe on arbitrary bytes: a hit's length is the padded RIFF size + 8.
#include "content/wave_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "base/byte_order.h"
#include "base/heap.h"

// Runs wave_probe on the stream and limits parsed from one input: the shared probe checks cover
// every result, and a hit must also have its tags at call.start and a length that agrees with the
// size field there.
extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    u32 low = 1, high = 1;
    int io_error = -1;
    const int hit =
        wave_probe(stream.get(), call.limit_low, call.limit_high, &low, &high, &io_error);
    const u64 length = u64_from_pair(low, high);
    fuzz_check_probe(call, stream, hit != 0, io_error, length);
    if (hit) {
        const u8* riff = call.data + call.start;
        fuzz_check(mem_compare(riff, "RIFF", 4) == 0 && mem_compare(riff + 8, "WAVE", 4) == 0,
                   "a WAVE hit without RIFF / WAVE");
        // Widened to 64 bits so that a size of 0xFFFFFFFF gives 0x100000008 instead of wrapping.
        const u64 r = load_u32le(riff + 4);
        fuzz_check(length == r + (r & 1) + 8, "WAVE length is not the padded RIFF size + 8");
    }
    return 0;
}
