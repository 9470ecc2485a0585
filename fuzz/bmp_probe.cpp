// bmp_probe on arbitrary bytes, and on a hit the three stream operations that read the
// bitmap again: the alpha test, the BMP writer and the PNG encoder.
#include "fuzz/support/fuzz_support.h"
#include "image/bmp.h"
#include "image/png_encoder.h"
#include "support/sink_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n, FUZZ_PICTURE_HEAP_LIMIT, FUZZ_EXPANSION_BITMAP);
    FuzzStream stream(call);
    u32 low = 1, high = 1;
    int io_error = -1;
    const bool hit =
        bmp_probe(stream.get(), call.limit_low, call.limit_high, &low, &high, &io_error);
    const u64 length = u64_from_pair(low, high);
    fuzz_check_probe(call, stream, hit, io_error, length);
    if (io_error) return 0;
    // The same bytes in memory get the same answer.
    const bool in_memory = bmp_check_memory(call.data + call.start, call.available, nullptr, nullptr);
    fuzz_check(in_memory == hit, "bmp_probe and bmp_check_memory disagree");
    if (!hit) return 0;

    int alpha_error = -1;
    bmp_stream_has_alpha(stream.get(), call.limit_low, call.limit_high, &alpha_error);
    if (!stream.faulty()) fuzz_check(alpha_error == 0, "alpha test error on a sound stream");
    if (alpha_error == 0) fuzz_check(stream.position() == call.start, "alpha test moved the stream");

    Stream* bmp_out = sink_stream_create();
    const bool bmp_written =
        bmp_stream_write_bmp(bmp_out, stream.get(), call.limit_low, call.limit_high);
    if (bmp_written) {
        const std::string& bytes = sink_stream_data(bmp_out);
        u64 size = 0;
        fuzz_check(bmp_check_memory(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), &size,
                                    nullptr) &&
                       size == bytes.size(),
                   "the BMP writer wrote a file its own check refuses");
    }
    stream_destroy(bmp_out);

    // PNG output compresses every pixel: keep it to small pictures.
    if (call.available <= 1 << 16) {
        Stream* png_out = sink_stream_create();
        bmp_stream_write_png(png_out, stream.get(), call.limit_low, call.limit_high, call.start & 1);
        stream_destroy(png_out);
    }
    return 0;
}
