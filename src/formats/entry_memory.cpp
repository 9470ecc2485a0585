#include "formats/entry_memory.h"

#include "content/file_output.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "formats/pgd_lz.h"
#include "image/dib.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "io/probe_frame.h"

namespace {

// Packed bytes unpacked for the head of a C_00 picture's image file: enough for its
// headers, as no item yields more than 255 bytes and each costs at least one.
constexpr u32 PACKED_HEAD_SIZE = 1024;
constexpr u32 IMAGE_HEAD_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
// The entry's first bytes: the PGD headers, then the packed head or a plain image's
// headers; an archive's header and first record.
constexpr u32 ENTRY_HEAD_SIZE = PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE + PACKED_HEAD_SIZE;
static_assert(ENTRY_HEAD_SIZE >= PAC_HEADER_SIZE + PAC_RECORD_SIZE);
// Without a head every byte counts as the data, the picture and the output.
constexpr u64 UNREAD_BYTES_FACTOR = 3;
// A bitmap whose headers are not known: the copy, filtered rows of up to 2.25 times its
// bytes (16-bit rows of two pixels become RGBA) and their compressed bound.
constexpr u64 UNKNOWN_PICTURE_FACTOR = 5;

u64 larger(u64 a, u64 b) { return a > b ? a : b; }

// A C_11 picture's image file: a bottom-up 32-bit BMP of width x height.
u64 c11_image_memory(u32 width, u32 height, u64 file) {
    u8 head[IMAGE_HEAD_SIZE] = {};
    store_u16le(head + BF_TYPE, BMP_SIGNATURE);
    u8* info = head + BMP_FILE_HEADER_SIZE;
    store_u32le(info + BI_SIZE, BMP_INFO_HEADER_SIZE);
    store_u32le(info + BI_WIDTH, width);
    store_u32le(info + BI_HEIGHT, height);
    store_u16le(info + BI_PLANES, 1);
    store_u16le(info + BI_BIT_COUNT, 32);
    return file_output_memory(head, sizeof head, file);
}

// The packed form: the packed bytes, the unpacked file (and C_11's planes) while unpacking,
// then the file and what file_output takes for it. 0 when the pack header cannot lead to an
// unpacked picture (the decoder then tries the plain form).
u64 packed_memory(const u8* head, u32 head_length, u64 rest) {
    const u8* pack = head + PGD_HEADER_SIZE;
    const bool c00 = mem_compare(pack + PGD_PACK_TAG, PGD_TAG_C00, PGD_TAG_SIZE) == 0;
    const bool c11 = mem_compare(pack + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE) == 0;
    const u32 packed_size = load_u32le(pack + PGD_PACK_PACKED_SIZE);
    const u32 unpacked_size = load_u32le(pack + PGD_PACK_UNPACKED_SIZE);
    if ((!c00 && !c11) || packed_size <= PGD_PACK_HEADER_SIZE || unpacked_size == 0 ||
        packed_size - PGD_PACK_HEADER_SIZE > rest - PGD_PACK_HEADER_SIZE)
        return 0;
    const u32 packed = packed_size - PGD_PACK_HEADER_SIZE;
    if (c11) {
        const u64 width = load_u32le(head + PGD_WIDTH);
        const u64 height = load_u32le(head + PGD_HEIGHT);
        const u64 pixels = 4 * width * height;
        if (width == 0 || height == 0 || width * height > U32_ALL || pixels > unpacked_size ||
            pixels > pgd_lz_max_output(packed))
            return 0;
        const u64 file = pixels + PGD_C11_BMP_HEADERS;
        const u64 unpacking = packed + PGD_HEADER_SIZE + file + pixels;
        const u64 output = PGD_HEADER_SIZE + file +
                           c11_image_memory(static_cast<u32>(width), static_cast<u32>(height), file);
        return larger(unpacking, output);
    }
    if (unpacked_size > pgd_lz_max_output(packed)) return 0;
    // The image file's own headers, unpacked from the first packed bytes.
    const u32 offered = head_length - PGD_HEADER_SIZE - PGD_PACK_HEADER_SIZE;
    u8 file_head[IMAGE_HEAD_SIZE + PGD_LZ_MAX_RUN];
    const u32 produced = pgd_lz_unpack(file_head, sizeof file_head, pack + PGD_PACK_HEADER_SIZE,
                                       packed < offered ? packed : offered, nullptr, PGD_LZ_WINDOW_C00);
    const u64 unpacking = packed + PGD_HEADER_SIZE + u64{unpacked_size};
    u64 picture = file_output_memory(file_head, produced < IMAGE_HEAD_SIZE ? produced : IMAGE_HEAD_SIZE,
                                     unpacked_size);
    // A head that could not be unpacked may still be a bitmap's.
    if (produced < IMAGE_HEAD_SIZE && produced < unpacked_size)
        picture = larger(picture, UNKNOWN_PICTURE_FACTOR * u64{unpacked_size});
    return larger(unpacking, PGD_HEADER_SIZE + u64{unpacked_size} + picture);
}

// A PGD of length bytes (below 4 GiB) whose first head_length bytes are head; 0 when it is
// none. The packed form where it can be unpacked, the plain form where not or where the
// unpacking fails: both are counted.
u64 pgd_memory(const u8* head, u32 head_length, u64 length) {
    if (length < PGD_HEADER_SIZE || length > U32_ALL || head_length < PGD_HEADER_SIZE ||
        mem_compare(head + PGD_MAGIC, PGD_MAGIC_BYTES, 2) != 0 ||
        load_u16le(head + PGD_HEADER_LENGTH) < PGD_HEADER_SIZE)
        return 0;
    const u64 rest = length - PGD_HEADER_SIZE;
    u64 need = 0;
    if (rest >= PGD_PACK_HEADER_SIZE && head_length >= PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE)
        need = packed_memory(head, head_length, rest);
    // The plain form: the image file (at most the rest) read whole, then written.
    const u64 plain = PGD_HEADER_SIZE + rest +
                      file_output_memory(head + PGD_HEADER_SIZE, head_length - PGD_HEADER_SIZE, rest);
    return larger(need, plain);
}

// An entry copied as it stands that carries an archive's marks (a record count and the first
// record's offset just past the index) has its index read for the line that describes the
// damage (pac_describe_damage).
u64 damage_memory(const u8* head, u32 head_length) {
    if (head_length < PAC_HEADER_SIZE + PAC_RECORD_SIZE) return 0;
    const u32 count = load_u16le(head + PAC_COUNT_OFFSET);
    const u64 index = u64{PAC_RECORD_SIZE} * count;
    return count != 0 && load_u32le(head + PAC_HEADER_SIZE + PAC_OFFSET_OFFSET) == PAC_HEADER_SIZE + index
               ? index
               : 0;
}

}  // namespace

u64 entry_memory_need(Stream* stream, u32 size_low, u32 size_high) {
    u8 head[ENTRY_HEAD_SIZE];
    u64 read = 0;
    u64 length = 0;
    int io_error = 0;
    const bool ok = probe_run(stream, size_low, size_high, &read, &io_error,
                              [&](const ProbeFrame& frame, u64* found, int* io) {
                                  length = frame.available;
                                  const u32 n = length < sizeof head ? static_cast<u32>(length) : sizeof head;
                                  if (!stream_read_exact(frame.stream, head, n)) {
                                      *io = 1;
                                      return false;
                                  }
                                  *found = n;
                                  return true;
                              });
    if (!ok) {
        const u64 stated = u64_from_pair(size_low, size_high);
        const u64 size = stated < (1ull << 40) ? stated : 1ull << 40;
        return ENTRY_MEMORY_FIXED + UNREAD_BYTES_FACTOR * size;
    }
    const u32 head_length = static_cast<u32>(read);
    // The damage check runs while file_output holds its buffers.
    const u64 plain = file_output_memory(head, head_length, length) + damage_memory(head, head_length);
    return ENTRY_MEMORY_FIXED + larger(plain, pgd_memory(head, head_length, length));
}
