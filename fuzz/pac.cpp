// PAC recognition on arbitrary bytes at any position and container size, then every entry
// listed, opened and read.
#include "formats/pac.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    return fuzz_decoder(&PAC_DECODER_FORMAT, "data\\x.pac", input, n);
}
