// pgd_lz_pack then pgd_lz_unpack must give back the input, for both windows of the format and
// any other the encoder accepts, and the packed size must keep to pgd_lz_pack_bound.
//   byte 0: bit 0 selects the C_11 window (else C_00), bit 1 takes the window from bytes 1-2
//   (0 becomes 1); the rest is the data to pack.
#include <vector>

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "fuzz/support/fuzz_support.h"
#include "base/heap.h"

namespace {

constexpr size_t PACK_CONTROL_SIZE = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    if (n < PACK_CONTROL_SIZE) return 0;
    FuzzHeapWatch watch(n);
    u32 window = (input[0] & 1) ? PGD_LZ_WINDOW_C11 : PGD_LZ_WINDOW_C00;
    if (input[0] & 2) window = input[1] | (u32{input[2]} << 8);
    if (window == 0) window = 1;
    const u32 size = static_cast<u32>(n - PACK_CONTROL_SIZE);
    const std::vector<u8> data(input + PACK_CONTROL_SIZE, input + n);

    const u32 bound = pgd_lz_pack_bound(size);
    std::vector<u8> packed(bound);
    u32 packed_size = 0;
    fuzz_check(pgd_lz_pack(packed.data(), bound, data.data(), size, window, &packed_size) == 1,
               "the packer failed within its bound");
    fuzz_check(packed_size <= bound, "packed size beyond the bound");

    std::vector<u8> back(size);
    u32 consumed = 0;
    const u32 produced = pgd_lz_unpack(back.data(), size, packed.data(), packed_size, &consumed, window);
    fuzz_check(produced == size, "unpacking gave a different length");
    fuzz_check(consumed == packed_size, "unpacking left packed bytes unread");
    fuzz_check(back == data, "unpacking gave other bytes");
    return 0;
}
