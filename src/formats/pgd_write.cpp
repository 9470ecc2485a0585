/*
 * Builds complete PGD files in memory, each one a single heap block that the caller owns on
 * success. The packed writers share one helper that sizes the block for the worst case, packs
 * straight into its final place and then fills in the headers. The planar writer first rearranges
 * pixels into a temporary buffer, while the plain writer just joins header and content. Failures
 * return null and leave the output size untouched.
 */
#include "formats/pgd_write.h"

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "base/heap_block.h"

namespace {

constexpr u64 PGD_WRITE_LIMIT = U32_ALL;
constexpr u32 PGD_C11_PLANES = 4;

// Header, pack header and the packed form of data, in one block.
u8* pgd_write_packed(const u8* header, const char* tag, u32 unpacked_size, const u8* data, u32 size, u32 window,
                     u32* out_size) {
    const u32 bound = pgd_lz_pack_bound(size);
    // The sum is taken in 64 bits because a bound close to the 32-bit limit would wrap once both
    // headers are added.
    const u64 room = u64{PGD_HEADER_SIZE} + PGD_PACK_HEADER_SIZE + bound;
    if (bound == 0 || room > PGD_WRITE_LIMIT) return nullptr;
    HeapBlock<u8> file(static_cast<size_t>(room));
    if (!file) return nullptr;
    u8* pack = file.get() + PGD_HEADER_SIZE;
    u32 packed = 0;
    if (!pgd_lz_pack(pack + PGD_PACK_HEADER_SIZE, bound, data, size, window, &packed)) return nullptr;
    mem_move(file.get(), header, PGD_HEADER_SIZE);
    mem_move(pack + PGD_PACK_TAG, tag, PGD_TAG_SIZE);
    store_u32le(pack + PGD_PACK_UNPACKED_SIZE, unpacked_size);
    // The stored size counts the pack header too, so 100 packed bytes are recorded as 100 +
    // PGD_PACK_HEADER_SIZE.
    store_u32le(pack + PGD_PACK_PACKED_SIZE, packed + PGD_PACK_HEADER_SIZE);
    *out_size = PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE + packed;
    return file.release();
}

}  // namespace

void pgd_header_init(u8* header, i32 offset_x, i32 offset_y, u32 width, u32 height) {
    // Clearing comes first, since it would wipe the fields stored below.
    mem_fill(header, 0, PGD_HEADER_SIZE);
    mem_move(header + PGD_MAGIC, PGD_MAGIC_BYTES, 2);
    store_u16le(header + PGD_HEADER_LENGTH, PGD_HEADER_SIZE);
    store_i32le(header + PGD_OFFSET_X, offset_x);
    store_i32le(header + PGD_OFFSET_Y, offset_y);
    store_u32le(header + PGD_WIDTH, width);
    store_u32le(header + PGD_HEIGHT, height);
}

u8* pgd_write_c00(const u8* header, const u8* content, u32 content_size, u32* out_size) {
    if (!header || (!content && content_size > 0) || !out_size || content_size == 0) return nullptr;
    return pgd_write_packed(header, PGD_TAG_C00, content_size, content, content_size, PGD_LZ_WINDOW_C00,
                            out_size);
}

u8* pgd_write_plain(const u8* header, const u8* content, u32 content_size, u32* out_size) {
    // Zero-length content is accepted if its pointer is non-null, and gives a file of just the
    // header; pgd_write_c00 refuses it.
    if (!header || !content || !out_size || u64{content_size} + PGD_HEADER_SIZE > PGD_WRITE_LIMIT) return nullptr;
    u8* file = static_cast<u8*>(heap_alloc(u64{content_size} + PGD_HEADER_SIZE));
    if (!file) return nullptr;
    mem_move(file, header, PGD_HEADER_SIZE);
    mem_move(file + PGD_HEADER_SIZE, content, content_size);
    *out_size = content_size + PGD_HEADER_SIZE;
    return file;
}

u8* pgd_write_c11(const u8* header, const u8* bgra_top_down, u32 width, u32 height, u32 unpacked_size,
                  u32* out_size) {
    if (!header || !bgra_top_down || !out_size || width == 0 || height == 0) return nullptr;
    const u64 pixels = u64{width} * height;
    const u64 n = pixels * PGD_C11_PLANES;
    // The reader needs room for the BMP it builds beside the header copy.
    if (n + PGD_HEADER_SIZE + PGD_C11_BMP_HEADERS > PGD_WRITE_LIMIT) return nullptr;
    // A larger unpacked_size changes only the recorded field; the data packed is still n bytes.
    if (unpacked_size != 0 && unpacked_size < n) return nullptr;
    HeapBlock<u8> planes(static_cast<size_t>(n));
    if (!planes) return nullptr;
    // Groups equal channels together: with 2 pixels, red (plane 2) of pixel 1 moves from byte 1 *
    // 4 + 2 = 6 to byte 2 * 2 + 1 = 5.
    for (u64 k = 0; k < pixels; ++k)
        for (u32 plane = 0; plane < PGD_C11_PLANES; ++plane)
            planes[plane * pixels + k] = bgra_top_down[k * PGD_C11_PLANES + plane];
    // Works on a copy, so the caller's header stays unchanged while its other fields, such as the
    // offsets, carry over.
    u8 fields[PGD_HEADER_SIZE];
    mem_move(fields, header, PGD_HEADER_SIZE);
    store_u32le(fields + PGD_WIDTH, width);
    store_u32le(fields + PGD_HEIGHT, height);
    return pgd_write_packed(fields, PGD_TAG_C11, unpacked_size != 0 ? unpacked_size : static_cast<u32>(n),
                            planes.get(), static_cast<u32>(n), PGD_LZ_WINDOW_C11, out_size);
}
