// BGM recognition on arbitrary bytes at any position and container size, then every entry
// listed, opened and read.
#include "formats/bgm.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    return fuzz_decoder(&BGM_DECODER_FORMAT, "data\\x.bgm", input, n);
}
