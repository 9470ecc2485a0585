#include "formats/pgd_lz.h"

#include <bit>
#include <cstring>

namespace {

// Fixed-size copies for the short items that dominate packed images. They may write up to
// 15 bytes past the item, but only inside the output buffer: those bytes lie at or beyond
// the produced count, which nothing reads, and later items overwrite them.
constexpr u32 CHUNK = 16;

// References closer than a chunk repeat a pattern of `distance` bytes (a colour of a flat
// area is 3 or 4 bytes long). Up to PATTERN bytes, the pattern is spread over 8 bytes by one
// multiplication: x * REPEAT[d] places the d low bytes of x side by side, without carries.
constexpr u32 PATTERN = 8;
constexpr u64 repeat_of(u32 d) {
    u64 m = 0;
    for (u32 shift = 0; shift < 64; shift += 8 * d) m |= u64{1} << shift;
    return m;
}
constexpr u64 REPEAT[PATTERN + 1] = {0,           repeat_of(1), repeat_of(2), repeat_of(3), repeat_of(4),
                                     repeat_of(5), repeat_of(6), repeat_of(7), repeat_of(8)};
// Chunks of a short pattern are laid at multiples of the largest multiple of the distance
// that fits in a chunk, so that they all start in the pattern's phase.
constexpr u8 STEP[CHUNK] = {0, 16, 16, 15, 16, 15, 12, 14, 16, 9, 10, 11, 12, 13, 14, 15};

// The pattern's phase at the second half of the first chunk: 8 mod distance.
constexpr u8 PHASE[PATTERN + 1] = {0, 0, 0, 2, 0, 3, 2, 1, 0};

inline u64 load_u64le(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline void store_u64le(u8* p, u64 v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// The first chunk of a reference with 1 <= distance < CHUNK, as two 8-byte halves, made from
// the final bytes before dst alone. Since the steps are multiples of the distance, every
// later chunk holds the same bytes: the copy only stores, it never waits for its own writes.
inline void pgd_lz_pattern(const u8* src, u32 distance, u64* low, u64* high) {
    // Bytes from src + distance on lie at dst and beyond: not final, they are masked off.
    if (distance > PATTERN) {
        *low = load_u64le(src);
        const u32 tail = distance - PATTERN;  // 1..7 bytes of the pattern beyond the first 8
        *high = (load_u64le(src + PATTERN) & ((u64{1} << (8 * tail)) - 1)) | (*low << (8 * tail));
        return;
    }
    const u64 mask = distance == PATTERN ? ~u64{0} : (u64{1} << (8 * distance)) - 1;
    const u64 pattern = load_u64le(src) & mask;
    const u32 phase = PHASE[distance];
    const u64 rotated =
        phase == 0 ? pattern : ((pattern >> (8 * phase)) | (pattern << (8 * (distance - phase)))) & mask;
    *low = pattern * REPEAT[distance];
    *high = rotated * REPEAT[distance];
}

// Copies length bytes that start distance bytes behind dst, with the result of a forward
// byte-by-byte copy: an overlapping reference repeats its pattern. room = output bytes
// from dst to the end of the buffer.
inline void pgd_lz_copy_back(u8* dst, u32 distance, u32 length, u32 room) {
    const u8* src = dst - distance;
    if (room >= length + CHUNK) {
        if (distance >= CHUNK) {
            // Each chunk reads only bytes that are final already. Most references fit in
            // one chunk, which then costs no loop.
            std::memcpy(dst, src, CHUNK);
            if (length > CHUNK) [[unlikely]]
                for (u32 i = CHUNK; i < length; i += CHUNK) std::memcpy(dst + i, src + i, CHUNK);
            return;
        }
        u64 low = 0, high = 0;
        pgd_lz_pattern(src, distance, &low, &high);
        const u32 step = STEP[distance];
        for (u32 i = 0; i < length; i += step) {
            store_u64le(dst + i, low);
            store_u64le(dst + i + PATTERN, high);
        }
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    // Near the end of the output: each block doubles the distance, so that everything
    // between src and dst holds the pattern.
    while (length > distance) {
        std::memcpy(dst, src, distance);
        dst += distance;
        length -= distance;
        distance += distance;
    }
    std::memcpy(dst, src, length);
}

}  // namespace

u32 pgd_lz_unpack(u8* output, u32 output_size, const u8* input, u32 input_size, u32* consumed,
                  u32 window) {
    if (!output) output_size = 0;
    if (!input) input_size = 0;
    const u8* in = input;
    u32 unread = input_size;
    u32 produced = 0;
    u32 control = 0;
    u32 flag = 0;  // bit of control for the next item; 0 = a new group starts

    while (produced < output_size) {
        if (flag == 0) {
            if (unread == 0) break;
            control = *in++;
            --unread;
            flag = 1;
        }
        const u32 wanted = output_size - produced;
        if (control & flag) {
            if (unread < PGD_LZ_REFERENCE_BYTES) break;
            const u32 offset = static_cast<u32>(in[0]) | (static_cast<u32>(in[1]) << 8);
            u32 length = in[2];
            in += PGD_LZ_REFERENCE_BYTES;
            unread -= PGD_LZ_REFERENCE_BYTES;
            if (length > wanted) length = wanted;
            const u32 span = produced < window ? produced : window;
            // offset < span keeps the source inside what has been produced already.
            if (offset >= span) break;
            pgd_lz_copy_back(output + produced, span - offset, length, wanted);
            produced += length;
        } else {
            if (unread == 0) break;
            u32 length = *in++;
            --unread;
            if (length > unread) length = unread;
            if (length > wanted) length = wanted;
            if (length <= CHUNK && wanted >= CHUNK && unread >= CHUNK)
                std::memcpy(output + produced, in, CHUNK);
            else
                std::memcpy(output + produced, in, length);
            in += length;
            unread -= length;
            produced += length;
        }
        flag = (flag << 1) & 0xFFu;
    }

    if (consumed) *consumed = input_size - unread;
    return produced;
}
