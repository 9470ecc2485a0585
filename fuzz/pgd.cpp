// PGD recognition on arbitrary bytes at any position and container size, then every entry
// listed, opened and read.
#include "formats/pgd.h"
#include "fuzz/support/fuzz_support.h"
#include "image/bmp.h"
#include "io/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    ErrorRecord* err = error_record_create(0);
    if (!err) return 0;
    const FileTime time{0x12345678, 0x01D00000};
    PgdDecoder* decoder = pgd_decoder_create("data\\x.pgd", stream.get(), call.limit_low,
                                             call.limit_high, (call.start & 1) ? &time : nullptr, err);
    if (!stream.faulty()) fuzz_check(stream.position() == call.start, "creation moved the stream");
    if (decoder) {
        fuzz_check(!error_is_set(err), "a decoder returned together with a message");
        fuzz_check(decoder->head.data_size <= call.available, "container longer than the range");
        const std::string entry =
            fuzz_walk_entries(&PGD_DECODER_FORMAT, decoder, err, stream.faulty());
        // "11_C" cannot start a BMP or a TGA: a recognised C_11 container gave its bitmap.
        const u8* pack_tag = call.data + call.start + PGD_HEADER_SIZE;
        if (!stream.faulty() && mem_compare(pack_tag, PGD_TAG_C11, PGD_TAG_SIZE) == 0 &&
            entry.size() == decoder->payload_size - PGD_HEADER_SIZE) {
            const u64 pixels = u64{decoder->payload_size} - PGD_HEADER_SIZE - PGD_C11_BMP_HEADERS;
            u64 size = 0;
            fuzz_check(bmp_check_memory(reinterpret_cast<const u8*>(entry.data()), entry.size(),
                                        &size, nullptr) &&
                           size == PGD_C11_BMP_HEADERS + pixels,
                       "a C_11 entry that is not the 32-bit bitmap");
        }
        error_clear(err);
        const int destroyed = pgd_decoder_destroy(decoder, err);
        if (!stream.faulty()) {
            fuzz_check(destroyed == 1, "decoder destruction failed");
            fuzz_check(stream.position() == call.start, "destruction left the stream elsewhere");
        }
    }
    error_record_destroy(err);
    return 0;
}
