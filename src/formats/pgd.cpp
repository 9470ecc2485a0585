#include "formats/pgd.h"
#include "formats/container.h"
#include "formats/pgd_lz.h"
#include "image/bmp.h"
#include "image/dib.h"
#include "image/tga.h"
#include "base/byte_order.h"
#include "base/heap_block.h"
#include "io/memory_stream.h"
#include "base/text.h"

#include <cstddef>
#include <cstdio>

namespace {

// Recognition (PGD対応判定).
// Room reserved behind the name for the position suffix "x%dy%d".
constexpr size_t NAME_SUFFIX_ROOM = 130;

enum class UnpackOutcome {
    accepted,      // payload holds the image
    rejected,      // not a PGD, or a failure with its message set
    not_unpacked,  // the plain form is tried instead
};

bool pgd_bytes_are(const u8* bytes, const char* text, u32 n) { return mem_compare(bytes, text, n) == 0; }

// Frees the payload and forgets the entry.
void pgd_release(void* decoder) {
    auto* pgd = static_cast<PgdDecoder*>(decoder);
    heap_free(pgd->payload);
    pgd->payload = nullptr;
    pgd->payload_size = 0;
    pgd->entry_count = 0;
}

// Allocates the payload of payload_size bytes; its first 28 bytes are filled on acceptance.
bool pgd_allocate_payload(PgdDecoder* decoder, u32 payload_size, MessageId purpose, ErrorRecord* err) {
    decoder->payload = static_cast<u8*>(heap_alloc(payload_size));
    if (!decoder->payload) {
        error_set_out_of_memory(err, purpose, payload_size);
        return false;
    }
    decoder->payload_size = payload_size;
    return true;
}

// Unpacked output is only taken when it is complete and at most 16 packed bytes are unread.
bool pgd_unpacked_cleanly(u32 produced, u32 wanted, u32 packed_size, u32 consumed) {
    return produced == wanted && packed_size - consumed <= MAX_SPARE_BYTES;
}

UnpackOutcome pgd_unpack_c00(PgdDecoder* decoder, const u8* header, u32 unpacked_size,
                             const HeapBlock<u8>& packed, u32 packed_size, ErrorRecord* err) {
    if (!pgd_allocate_payload(decoder, unpacked_size + PGD_HEADER_SIZE, MessageId::pgd_purpose_unpacked, err))
        return UnpackOutcome::rejected;
    u32 consumed = 0;
    const u32 produced = pgd_lz_unpack(decoder->payload + PGD_HEADER_SIZE, unpacked_size, packed.get(),
                                       packed_size, &consumed, PGD_LZ_WINDOW_C00);
    if (!pgd_unpacked_cleanly(produced, unpacked_size, packed_size, consumed))
        return UnpackOutcome::not_unpacked;
    mem_move(decoder->payload, header, PGD_HEADER_SIZE);
    return UnpackOutcome::accepted;
}

// The planes hold the image top row first; the BMP rows go bottom-up, and in BMP byte order
// plane 0 is blue, 1 green, 2 red and 3 alpha.
void pgd_interleave_planes(u8* pixels, const u8* planes, u32 width, u32 height) {
    const size_t plane_size = static_cast<size_t>(width) * height;
    const u8* blue = planes;
    const u8* green = planes + plane_size;
    const u8* red = planes + 2 * plane_size;
    const u8* alpha = planes + 3 * plane_size;
    for (u32 y = 0; y < height; ++y) {
        u8* row = pixels + static_cast<size_t>(height - 1 - y) * width * 4;
        const size_t k0 = static_cast<size_t>(y) * width;
        for (u32 x = 0; x < width; ++x) {
            row[4 * x + 0] = blue[k0 + x];
            row[4 * x + 1] = green[k0 + x];
            row[4 * x + 2] = red[k0 + x];
            row[4 * x + 3] = alpha[k0 + x];
        }
    }
}

// Writes the file header and the 40-byte info header of a bottom-up 32-bit BMP.
void pgd_write_bmp_headers(u8* file, u32 width, u32 height, u32 pixel_bytes) {
    mem_fill(file, 0, PGD_C11_BMP_HEADERS);
    store_u16le(file + BF_TYPE, BMP_SIGNATURE);
    store_u32le(file + BF_SIZE, pixel_bytes + PGD_C11_BMP_HEADERS);
    store_u32le(file + BF_OFF_BITS, PGD_C11_BMP_HEADERS);
    u8* info = file + BMP_FILE_HEADER_SIZE;
    store_u32le(info + BI_SIZE, BMP_INFO_HEADER_SIZE);
    store_u32le(info + BI_WIDTH, width);
    store_u32le(info + BI_HEIGHT, height);
    store_u16le(info + BI_PLANES, 1);
    store_u16le(info + BI_BIT_COUNT, 32);
    store_u32le(info + BI_COMPRESSION, BI_RGB);
    store_u32le(info + BI_SIZE_IMAGE, pixel_bytes);
}

UnpackOutcome pgd_unpack_c11(PgdDecoder* decoder, const u8* header, u32 pixel_bytes,
                             const HeapBlock<u8>& packed, u32 packed_size, ErrorRecord* err) {
    const u32 width = load_u32le(header + PGD_WIDTH);
    const u32 height = load_u32le(header + PGD_HEIGHT);
    const u32 n = pixel_bytes;
    if (!pgd_allocate_payload(decoder, n + PGD_HEADER_SIZE + PGD_C11_BMP_HEADERS, MessageId::pgd_purpose_unpacked, err))
        return UnpackOutcome::rejected;
    HeapBlock<u8> planes(n);
    if (!planes.get()) {
        error_set_out_of_memory(err, MessageId::pgd_purpose_unpacked_temporary, n);
        return UnpackOutcome::rejected;
    }
    u32 consumed = 0;
    const u32 produced = pgd_lz_unpack(planes.get(), n, packed.get(), packed_size, &consumed, PGD_LZ_WINDOW_C11);
    if (!pgd_unpacked_cleanly(produced, n, packed_size, consumed)) return UnpackOutcome::not_unpacked;

    u8* bmp = decoder->payload + PGD_HEADER_SIZE;
    pgd_interleave_planes(bmp + PGD_C11_BMP_HEADERS, planes.get(), width, height);
    mem_move(decoder->payload, header, PGD_HEADER_SIZE);
    pgd_write_bmp_headers(bmp, width, height, n);
    return UnpackOutcome::accepted;
}

// What the unpacker must produce: C_00 the stated size, C_11 four planes of width x height
// bytes (which must fit the stated size). 0 when the pack cannot come out to it, which
// includes an output beyond what the packed bytes can yield at the format's densest. Decided
// before anything is allocated, so a few header bytes cannot ask for gigabytes.
u32 pgd_unpack_target(const u8* header, const u8* pack, u32 packed_size) {
    const u32 unpacked_size = load_u32le(pack + PGD_PACK_UNPACKED_SIZE);
    u64 wanted = unpacked_size;
    if (pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE)) {
        const u32 width = load_u32le(header + PGD_WIDTH);
        const u32 height = load_u32le(header + PGD_HEIGHT);
        if (width == 0 || height == 0) return 0;
        const u64 pixel_count = static_cast<u64>(width) * height;
        wanted = pixel_count * 4;
        if (pixel_count > U32_ALL || wanted + PGD_HEADER_SIZE + PGD_C11_BMP_HEADERS > U32_ALL ||
            wanted > unpacked_size)
            return 0;
    }
    if (wanted > pgd_lz_max_output(packed_size)) return 0;
    return static_cast<u32>(wanted);
}

// Whether the bytes after the header announce packed data the unpack steps can take on;
// rest = bytes after the header (at least 12).
bool pgd_pack_header_usable(const u8* pack, u32 rest) {
    const bool tagged = pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C00, PGD_TAG_SIZE) ||
                        pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE);
    const u32 unpacked_size = load_u32le(pack + PGD_PACK_UNPACKED_SIZE);
    const u32 packed_size = load_u32le(pack + PGD_PACK_PACKED_SIZE);
    return tagged && packed_size > PGD_PACK_HEADER_SIZE && unpacked_size != 0 &&
           static_cast<u64>(unpacked_size) + PGD_HEADER_SIZE <= U32_ALL &&
           packed_size - PGD_PACK_HEADER_SIZE <= rest - PGD_PACK_HEADER_SIZE;
}

// The stream stands just after the pack header; rest = bytes after the header.
UnpackOutcome pgd_unpack(PgdDecoder* decoder, const u8* header, const u8* pack, u32 rest, ErrorRecord* err) {
    const u32 after_pack = rest - PGD_PACK_HEADER_SIZE;
    const u32 packed_size = load_u32le(pack + PGD_PACK_PACKED_SIZE) - PGD_PACK_HEADER_SIZE;
    if (after_pack - packed_size > MAX_SPARE_BYTES) return UnpackOutcome::rejected;
    const u32 target = pgd_unpack_target(header, pack, packed_size);
    if (target == 0) return UnpackOutcome::not_unpacked;

    HeapBlock<u8> packed(packed_size);
    if (!packed.get()) {
        error_set_out_of_memory(err, MessageId::pgd_purpose_packed, packed_size);
        return UnpackOutcome::rejected;
    }
    if (!stream_read_exact(decoder->head.stream, packed.get(), packed_size)) {
        error_set(err, MessageId::pgd_probe_packed_read);
        return UnpackOutcome::rejected;
    }
    if (pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C00, PGD_TAG_SIZE))
        return pgd_unpack_c00(decoder, header, target, packed, packed_size, err);
    return pgd_unpack_c11(decoder, header, target, packed, packed_size, err);
}

// An embedded image of `length` bytes fits when at most 16 bytes of rest are left over.
bool pgd_plain_fits(bool recognised, u64 length, u32 rest) {
    return recognised && length <= rest && rest - length <= MAX_SPARE_BYTES;
}

// Plain form: a BMP (tried first) or TGA file right after the header at `position`.
bool pgd_take_plain(PgdDecoder* decoder, const u8* header, u64 position, u32 rest, ErrorRecord* err) {
    Stream* stream = decoder->head.stream;
    if (!stream_seek64(stream, position, STREAM_SEEK_BEGIN)) {
        error_set(err, MessageId::pgd_probe_restore_position);
        return false;
    }
    heap_free(decoder->payload);
    decoder->payload = nullptr;
    decoder->payload_size = 0;

    u32 low = 0;
    u32 high = 0;
    int io_error = 0;
    bool found = bmp_probe(stream, rest, 0, &low, &high, &io_error);
    if (io_error) {
        error_set(err, MessageId::pgd_probe_bitmap);
        return false;
    }
    u64 length = u64_from_pair(low, high);
    if (!pgd_plain_fits(found, length, rest)) {
        found = tga_probe(stream, rest, 0, &low, &high, &io_error);
        if (io_error) {
            error_set(err, MessageId::pgd_probe_targa);
            return false;
        }
        length = u64_from_pair(low, high);
        if (!pgd_plain_fits(found, length, rest)) return false;
    }

    // length <= rest < 2^32 - 28.
    const u32 image_size = static_cast<u32>(length);
    if (!pgd_allocate_payload(decoder, image_size + PGD_HEADER_SIZE, MessageId::pgd_purpose_data, err)) return false;
    if (!stream_read_exact(stream, decoder->payload + PGD_HEADER_SIZE, image_size)) {
        error_set(err, MessageId::pgd_probe_data_read);
        return false;
    }
    mem_move(decoder->payload, header, PGD_HEADER_SIZE);
    return true;
}

u32 pgd_get_entry_count(void* decoder) {
    return decoder ? static_cast<PgdDecoder*>(decoder)->entry_count : 0;
}

// The container's file time, for the one entry or index -1 only.
int pgd_get_entry_time(void* decoder, FileTime* time, u32 index) {
    return decoder_entry_time(&PGD_DECODER_FORMAT, decoder, time, index);
}

int pgd_open_entry(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                   u32* size_high, u32 /*reserved*/, ErrorRecord* err) {
    if (!decoder_open_entry_start(&PGD_DECODER_FORMAT, decoder, index, stream, owned_marker,
                                  size_low, size_high, err))
        return 0;
    PgdDecoder* pgd = static_cast<PgdDecoder*>(decoder);
    const u32 size = pgd->payload_size - PGD_HEADER_SIZE;
    // The marker carries no data: it only tells the caller that the stream is its to destroy.
    void* marker = heap_alloc(1);
    if (!marker) {
        error_set_out_of_memory(err, MessageId::pgd_purpose_marker, 1);
        return 0;
    }
    Stream* entry = memory_stream_create(pgd->payload + PGD_HEADER_SIZE, size, 0, STREAM_READ);
    if (!entry) {
        heap_free(marker);
        error_set(err, MessageId::pgd_entry_stream);
        return 0;
    }
    *stream = entry;
    *owned_marker = marker;
    *size_low = size;
    return 1;
}

// The container's name; a non-zero position turns the dots of its last component into '_'
// and appends "x%dy%d" (ev\cg01.pgd at 100, -20 gives ev\cg01_pgdx100y-20).
char* pgd_get_entry_name(void* decoder, u32 index) {
    if (!decoder) return nullptr;
    PgdDecoder* pgd = static_cast<PgdDecoder*>(decoder);
    if (index == U32_ALL) return decoder_copy_name(pgd);
    if (index >= pgd->entry_count || !pgd->payload || !pgd->head.name) return nullptr;

    const size_t length = text_length(pgd->head.name);
    char* name = static_cast<char*>(heap_alloc(length + 1 + NAME_SUFFIX_ROOM));
    if (!name) return nullptr;
    mem_move(name, pgd->head.name, length + 1);
    slashes_to_backslashes(name);
    const i32 x = load_i32le(pgd->payload + PGD_OFFSET_X);
    const i32 y = load_i32le(pgd->payload + PGD_OFFSET_Y);
    if (x == 0 && y == 0) return name;

    char* part = name + (sjis_find_last(name, '\\') + 1);
    for (i32 dot = sjis_find_first(part, '.'); dot >= 0; dot = sjis_find_first(part, '.')) {
        part[dot] = '_';
        part += dot + 1;
    }
    std::snprintf(name + length, NAME_SUFFIX_ROOM + 1, "x%dy%d", static_cast<int>(x), static_cast<int>(y));
    slashes_to_backslashes(name);
    return name;
}

// The steps up to acceptance, at the container's start (below 4 GiB); the frame seeks back
// and cleans up.
int pgd_recognise_body(void* record, ErrorRecord* err) {
    auto* decoder = static_cast<PgdDecoder*>(record);
    Stream* stream = decoder->head.stream;
    const u64 data_size = decoder->head.data_size;
    if (data_size < PGD_HEADER_SIZE) return 0;
    u8 header[PGD_HEADER_SIZE];
    if (!stream_read_exact(stream, header, PGD_HEADER_SIZE)) {
        error_set(err, MessageId::pgd_probe_header);
        return 0;
    }
    if (!pgd_bytes_are(header + PGD_MAGIC, PGD_MAGIC_BYTES, 2) ||
        load_u16le(header + PGD_HEADER_LENGTH) < PGD_HEADER_SIZE)
        return 0;
    u64 after_header = 0;
    if (!stream_tell64(stream, &after_header)) {
        error_set(err, MessageId::pgd_probe_tell);
        return 0;
    }
    const u32 rest = static_cast<u32>(data_size - PGD_HEADER_SIZE);

    UnpackOutcome outcome = UnpackOutcome::not_unpacked;
    if (rest >= PGD_PACK_HEADER_SIZE) {
        u8 pack[PGD_PACK_HEADER_SIZE];
        if (!stream_read_exact(stream, pack, PGD_PACK_HEADER_SIZE)) {
            error_set(err, MessageId::pgd_probe_pack_info);
            return 0;
        }
        if (pgd_pack_header_usable(pack, rest)) outcome = pgd_unpack(decoder, header, pack, rest, err);
    }
    if (outcome == UnpackOutcome::rejected) return 0;
    if (outcome == UnpackOutcome::not_unpacked && !pgd_take_plain(decoder, header, after_header, rest, err))
        return 0;

    decoder->entry_count = 1;
    return 1;
}

// pgd_describe_damage with the stream at the data's start and data_size = its length.
int pgd_damage_of(Stream* stream, u64 data_size, ErrorRecord* err) {
    u8 head[PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE];
    if (data_size < sizeof head || data_size > U32_ALL || !stream_read_exact(stream, head, sizeof head)) return 0;
    const u8* pack = head + PGD_HEADER_SIZE;
    const bool tagged = pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C00, PGD_TAG_SIZE) ||
                        pgd_bytes_are(pack + PGD_PACK_TAG, PGD_TAG_C11, PGD_TAG_SIZE);
    if (!pgd_bytes_are(head + PGD_MAGIC, PGD_MAGIC_BYTES, 2) ||
        load_u16le(head + PGD_HEADER_LENGTH) < PGD_HEADER_SIZE || !tagged)
        return 0;
    const u64 rest = data_size - PGD_HEADER_SIZE;
    const u64 packed_size = load_u32le(pack + PGD_PACK_PACKED_SIZE);
    if (packed_size > rest)
        error_set(err, MessageId::pgd_damage_packed, {msg_number(packed_size), msg_number(rest)});
    else if (packed_size >= PGD_PACK_HEADER_SIZE && rest - packed_size > MAX_SPARE_BYTES)
        error_set(err, MessageId::pgd_damage_trailing, {msg_number(rest - packed_size)});
    else
        error_set(err, MessageId::pgd_damage_unpack, {msg_number(load_u32le(pack + PGD_PACK_UNPACKED_SIZE))});
    return 1;
}

}  // namespace

int pgd_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err) {
    return decoder_describe_damage(&PGD_DECODER_FORMAT, stream, size_low, size_high, err, pgd_damage_of);
}

extern const ContainerFormat PGD_CONTAINER = {
    "PGD",
    "pgd",
    container_decoder_format(
        CONTAINER_MESSAGES(pgd), sizeof(PgdDecoder), offsetof(PgdDecoder, ops), pgd_recognise_body, pgd_release,
        {pgd_open_entry, pgd_get_entry_name, pgd_get_entry_count, pgd_get_entry_time},
        // A PGD container must be shorter than 4 GiB.
        U32_ALL),
    false,
    pgd_damage_of,
    CONTAINER_MESSAGES(pgd),
};

const DecoderFormat& PGD_DECODER_FORMAT = PGD_CONTAINER.decoder;

int pgd_recognise(PgdDecoder* decoder, ErrorRecord* err) {
    return decoder_recognise(&PGD_DECODER_FORMAT, decoder, err);
}

PgdDecoder* pgd_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err) {
    return static_cast<PgdDecoder*>(
        decoder_create(&PGD_DECODER_FORMAT, name, stream, size_low, size_high, file_time, err));
}

const u8* pgd_stored_header(const PgdDecoder* decoder) { return decoder->payload; }

u8* pgd_image(PgdDecoder* decoder, u32* size) {
    if (decoder->payload_size < PGD_HEADER_SIZE) {
        *size = 0;
        return nullptr;
    }
    *size = decoder->payload_size - PGD_HEADER_SIZE;
    return decoder->payload + PGD_HEADER_SIZE;
}

int pgd_decoder_destroy(PgdDecoder* decoder, ErrorRecord* err) {
    return decoder_destroy(&PGD_DECODER_FORMAT, decoder, err);
}
