// pgd_lz_unpack alone, with the window and the output size taken from the input, against a
// plain byte-by-byte unpacker written from the format's description. Both buffers are
// exactly as large as the sizes say, so the sanitizer sees any access beyond them.
//   byte 0: bit 0 selects the C_11 window (else C_00), bit 1 takes the window from bytes 1-2
//   bytes 3-5: output size (little-endian, 24 bits); the rest is the packed data.
#include <vector>

#include "formats/pgd_lz.h"
#include "fuzz/support/fuzz_support.h"
#include "base/heap.h"

namespace {

constexpr size_t LZ_CONTROL_SIZE = 6;

u32 reference_unpack(u8* out, u32 out_size, const u8* in, u32 in_size, u32* consumed,
                     u32 window) {
    u32 c = out_size, n = in_size, f = 0, control = 0;
    const u8* p = in;
    while (c > 0) {
        if (f == 0) {
            if (n == 0) break;
            control = *p++;
            --n;
            f = 1;
        }
        if (control & f) {
            if (n < 3) break;
            const u32 v = p[0] | (u32{p[1]} << 8);
            u32 m = p[2];
            p += 3;
            n -= 3;
            if (m > c) m = c;
            const u32 produced = out_size - c;
            const u32 w = produced < window ? produced : window;
            if (v >= w) break;
            const u32 from = produced - w + v;
            for (u32 i = 0; i < m; ++i) out[produced + i] = out[from + i];
            c -= m;
        } else {
            if (n == 0) break;
            u32 l = *p++;
            --n;
            if (l > n) l = n;
            if (l > c) l = c;
            const u32 produced = out_size - c;
            for (u32 i = 0; i < l; ++i) out[produced + i] = p[i];
            p += l;
            n -= l;
            c -= l;
        }
        f = (f << 1) & 0xFF;
    }
    *consumed = in_size - n;
    return out_size - c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    if (n < LZ_CONTROL_SIZE) return 0;
    FuzzHeapWatch watch(n, FUZZ_HEAP_LIMIT, FUZZ_EXPANSION_LZ);
    u32 window = (input[0] & 1) ? PGD_LZ_WINDOW_C11 : PGD_LZ_WINDOW_C00;
    if (input[0] & 2) window = input[1] | (u32{input[2]} << 8);
    const u32 in_size = static_cast<u32>(n - LZ_CONTROL_SIZE);
    u32 out_size = input[3] | (u32{input[4]} << 8) | (u32{input[5]} << 16);
    // A larger output size only adds bytes that can never be produced.
    const u64 most = pgd_lz_max_output(in_size) + 64;
    if (out_size > most) out_size = static_cast<u32>(most);
    std::vector<u8> packed(input + LZ_CONTROL_SIZE, input + n);

    u8* out = static_cast<u8*>(heap_alloc(out_size));
    std::vector<u8> expected(out_size);
    fuzz_check(out != nullptr, "no output buffer");
    u32 consumed = U32_ALL, expected_consumed = 0;
    const u32 produced = pgd_lz_unpack(out, out_size, packed.data(), in_size, &consumed, window);
    const u32 expected_produced = reference_unpack(expected.data(), out_size, packed.data(),
                                                   in_size, &expected_consumed, window);
    fuzz_check(produced == expected_produced, "produced count differs from the reference");
    fuzz_check(consumed == expected_consumed, "consumed count differs from the reference");
    fuzz_check(mem_compare(out, expected.data(), produced) == 0 || produced == 0,
               "unpacked bytes differ from the reference");
    fuzz_check(produced <= pgd_lz_max_output(consumed), "more produced than the format's densest form yields");
    heap_free(out);
    return 0;
}
