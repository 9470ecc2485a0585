#include "formats/pgd_lz.h"

#include <cstring>

namespace {

// Fixed-size copies for the short items that dominate packed images. They may write up to
// 15 bytes past the item, but only inside the output buffer: those bytes lie at or beyond
// the produced count, which nothing reads, and later items overwrite them.
constexpr u32 CHUNK = 16;

// Copies length bytes that start distance bytes behind dst, with the result of a forward
// byte-by-byte copy: an overlapping reference repeats its pattern. room = output bytes
// from dst to the end of the buffer.
inline void pgd_lz_copy_back(u8* dst, u32 distance, u32 length, u32 room) {
    const u8* src = dst - distance;
    if (distance >= CHUNK && room >= length + CHUNK) {
        // Each chunk reads only bytes that are final already.
        for (u32 i = 0; i < length; i += CHUNK) std::memcpy(dst + i, src + i, CHUNK);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    // Each block doubles the distance: everything between src and dst holds the pattern.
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
