// png_probe on arbitrary bytes: a hit starts with the signature.
#include "content/png_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "base/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    // Nonzero start values: a miss that leaves them untouched gives a length other than 0, which
    // fuzz_check_probe rejects.
    u32 low = 1, high = 1;
    int io_error = -1;
    const int hit = png_probe(stream.get(), call.limit_low, call.limit_high, &low, &high, &io_error);
    const u64 length = u64_from_pair(low, high);
    fuzz_check_probe(call, stream, hit != 0, io_error, length);
    if (hit) {
        static const u8 signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        fuzz_check(length >= 8 + 3 * 12, "a PNG shorter than IHDR, IDAT and IEND");
        const u8* png = call.data + call.start;
        // length is at least 44 here and fuzz_check_probe has bounded it by what follows start, so
        // these eight bytes lie inside the data.
        fuzz_check(mem_compare(png, signature, 8) == 0, "a PNG without the signature");
    }
    return 0;
}
