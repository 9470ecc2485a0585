/*
 * Recognises a container made of a short header and one audio payload, and presents that payload
 * as a single entry. The shared decoder frame drives recognition through the table built here and
 * calls back into the payload check, which sets entry_count; the entry functions then rely on that
 * count and on the size the check accepted. Opening the entry hands out the container's own stream
 * moved past the header, so the audio is read in place.
 */
#include "formats/bgm.h"

#include <cstddef>

#include "content/ogg_probe.h"
#include "content/wave_probe.h"
#include "formats/container.h"
#include "base/text.h"

namespace {

// Layout: a header that is read past but not examined, then the payload.
constexpr u32 BGM_HEADER_SIZE = 12;
// A BGM container must be shorter than 4 GiB.
constexpr u64 BGM_MAX_SIZE = U32_ALL;

// Reads past the header and asks the payload checks, WAVE first. The stream stands at
// start_position on entry; it is put back by the frame.
int bgm_check_payload(BgmDecoder* d, ErrorRecord* err) {
    Stream* s = d->head.stream;
    // Data shorter than the header is simply no BGM, so no message is set. The test also keeps the
    // unsigned subtraction below from wrapping.
    if (d->head.data_size < BGM_HEADER_SIZE) return 0;
    u8 header[BGM_HEADER_SIZE];
    if (!stream_read_exact(s, header, BGM_HEADER_SIZE)) {
        error_set(err, MessageId::bgm_probe_header);
        return 0;
    }
    const u64 payload = d->head.data_size - BGM_HEADER_SIZE;
    const u32 payload_low = u64_low(payload);  // below 4 GiB, checked by the caller

    u32 length_low = 0;
    u32 length_high = 0;
    // Keeps a failed read apart from data that is merely not a WAVE: only the former sets a
    // message.
    int io_error = 0;
    const int is_wave = wave_probe(s, payload_low, 0, &length_low, &length_high, &io_error);
    if (io_error) {
        error_set(err, MessageId::bgm_probe_wave);
        return 0;
    }
    const u64 wave_length = u64_from_pair(length_low, length_high);
    // wave_length is compared first because the unsigned subtraction would wrap if the WAVE
    // claimed more than the payload holds. With a payload of 1000 bytes, a WAVE of 990 leaves 10
    // spare and is accepted; one of 1010 fails the first test and the Ogg check decides.
    if (!(is_wave && wave_length <= payload && payload - wave_length <= MAX_SPARE_BYTES)) {
        const int is_ogg = ogg_probe(s, payload_low, 0, &io_error);
        if (io_error) {
            error_set(err, MessageId::bgm_probe_ogg);
            return 0;
        }
        if (!is_ogg) return 0;
    }
    d->entry_count = 1;
    return 1;
}

int bgm_recognise_body(void* decoder, ErrorRecord* err) {
    return bgm_check_payload(static_cast<BgmDecoder*>(decoder), err);
}
// A BGM decoder holds no buffer of its own.
void bgm_release(void* decoder) { static_cast<BgmDecoder*>(decoder)->entry_count = 0; }

}  // namespace

// The false marks a format that does not nest, so its entry is not offered to the formats again;
// the null means it cannot tell damaged data.
extern const ContainerFormat BGM_CONTAINER = {
    "BGM",
    "bgm",
    container_decoder_format(
        CONTAINER_MESSAGES(bgm), sizeof(BgmDecoder), offsetof(BgmDecoder, ops), bgm_recognise_body, bgm_release,
        {bgm_open_entry, bgm_get_entry_name, bgm_get_entry_count, bgm_get_entry_time}, BGM_MAX_SIZE),
    false,
    nullptr,
    CONTAINER_MESSAGES(bgm),
};

// A reference into the row, not a copy, so both names reach the same table.
const DecoderFormat& BGM_DECODER_FORMAT = BGM_CONTAINER.decoder;

int bgm_recognise(BgmDecoder* decoder, ErrorRecord* err) {
    return decoder_recognise(&BGM_DECODER_FORMAT, decoder, err);
}

BgmDecoder* bgm_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err) {
    return static_cast<BgmDecoder*>(
        decoder_create(&BGM_DECODER_FORMAT, name, stream, size_low, size_high, file_time, err));
}

int bgm_decoder_destroy(BgmDecoder* decoder, ErrorRecord* err) {
    return decoder_destroy(&BGM_DECODER_FORMAT, decoder, err);
}

u32 bgm_get_entry_count(void* decoder) {
    const auto* d = static_cast<const BgmDecoder*>(decoder);
    return d ? d->entry_count : 0;
}

int bgm_open_entry(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                   u32* size_high, u32 /*reserved*/, ErrorRecord* err) {
    if (!decoder_open_entry_start(&BGM_DECODER_FORMAT, decoder, index, stream, owned_marker,
                                  size_low, size_high, err))
        return 0;
    auto* d = static_cast<BgmDecoder*>(decoder);
    // Seeks from start_position and not from the current position, so reopening the entry works
    // wherever earlier reading left the stream. A container starting at 100 gives 112.
    if (!stream_seek64(d->head.stream, d->head.start_position + BGM_HEADER_SIZE,
                       STREAM_SEEK_BEGIN)) {
        error_set(err, MessageId::bgm_entry_seek);
        return 0;
    }
    // Cannot wrap: recognition refused data shorter than the header.
    const u64 length = d->head.data_size - BGM_HEADER_SIZE;
    *stream = d->head.stream;
    *size_low = u64_low(length);
    *size_high = u64_high(length);
    return 1;
}

// Once recognised, index 0 and U32_ALL give the name and index 1 gives null. The caller owns the
// result; the walk frees it with heap_free.
char* bgm_get_entry_name(void* decoder, u32 index) {
    if (!decoder) return nullptr;
    // The single entry carries the container's own name, as index -1 does.
    if (index != U32_ALL && index >= bgm_get_entry_count(decoder)) return nullptr;
    char* name = decoder_copy_name(decoder);
    if (name) slashes_to_backslashes(name);
    return name;
}

int bgm_get_entry_time(void* decoder, FileTime* time, u32 index) {
    return decoder_entry_time(&BGM_DECODER_FORMAT, decoder, time, index);
}
