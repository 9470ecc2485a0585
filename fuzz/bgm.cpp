// BGM recognition on arbitrary bytes at any position and container size, then every entry
// listed, opened and read.
#include "formats/bgm.h"
#include "fuzz/support/fuzz_support.h"
#include "io/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n);
    FuzzStream stream(call);
    ErrorRecord* err = error_record_create(0);
    if (!err) return 0;
    const FileTime time{0x12345678, 0x01D00000};
    BgmDecoder* decoder = bgm_decoder_create("data\\x.bgm", stream.get(), call.limit_low,
                                             call.limit_high, (call.start & 1) ? &time : nullptr, err);
    if (!stream.faulty()) fuzz_check(stream.position() == call.start, "creation moved the stream");
    if (decoder) {
        fuzz_check(!error_is_set(err), "a decoder returned together with a message");
        fuzz_check(decoder->head.data_size <= call.available, "container longer than the range");
        fuzz_walk_entries(&BGM_DECODER_FORMAT, decoder, err, stream.faulty());
        error_clear(err);
        const int destroyed = bgm_decoder_destroy(decoder, err);
        if (!stream.faulty()) {
            fuzz_check(destroyed == 1, "decoder destruction failed");
            fuzz_check(stream.position() == call.start, "destruction left the stream elsewhere");
        }
    }
    error_record_destroy(err);
    return 0;
}
