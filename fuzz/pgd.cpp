// PGD recognition on arbitrary bytes at any position and container size, then every entry
// listed, opened and read.
#include "formats/pgd.h"
#include "fuzz/support/fuzz_support.h"
#include "image/bmp.h"
#include "base/heap.h"

namespace {

// "11_C" cannot start a BMP or a TGA: a recognised C_11 container gave its bitmap.
void check_c11_bitmap(const FuzzCall& call, void* decoder, const std::string& entry) {
    const auto* d = static_cast<const PgdDecoder*>(decoder);
    const u8* pack_tag = call.data + call.start + PGD_HEADER_SIZE;
    if (mem_compare(pack_tag, PGD_TAG_C11, PGD_TAG_SIZE) != 0 ||
        entry.size() != d->payload_size - PGD_HEADER_SIZE)
        return;
    const u64 pixels = u64{d->payload_size} - PGD_HEADER_SIZE - PGD_C11_BMP_HEADERS;
    u64 size = 0;
    fuzz_check(bmp_check_memory(reinterpret_cast<const u8*>(entry.data()), entry.size(), &size,
                                nullptr) &&
                   size == PGD_C11_BMP_HEADERS + pixels,
               "a C_11 entry that is not the 32-bit bitmap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    return fuzz_decoder(&PGD_DECODER_FORMAT, "data\\x.pgd", input, n, check_c11_bitmap, FUZZ_EXPANSION_LZ);
}
