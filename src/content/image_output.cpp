#include "content/image_output.h"

#include <cstdio>

#include "content/content_kind.h"
#include "image/bmp.h"
#include "image/png_encoder.h"
#include "content/output_report.h"
#include "paths/path_manager.h"

namespace {

// A failure for want of memory names the block and its size instead of the step's message.
void report_failure(ErrorRecord* err, const ImageAllocFailure& failure, MessageId message) {
    if (failure.purpose != MessageId::none) {
        const u32 size = failure.size > U32_ALL ? U32_ALL : static_cast<u32>(failure.size);
        error_set_out_of_memory(err, failure.purpose, size);
    } else {
        error_set(err, message);
    }
}

// Decides between PNG and BMP for this image; 0 with a message when it cannot.
int choose_png(ProgressSink* sink, Stream* input, u32 size_low, u32 size_high, bool* png,
               ErrorRecord* err) {
    const int choice = sink_image_format(sink);
    int error = 0;
    ImageAllocFailure failure;
    if (content_bitmap_as_png(choice, input, size_low, size_high, png, &error, &failure)) return 1;
    if (error) {
        report_failure(err, failure, MessageId::image_alpha_check);
        return 0;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(choice));
    error_set(err, MessageId::image_unknown_format, {msg_text(hex)});
    return 0;
}

// Steps from the format choice to the published file.
int write_image(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err) {
    bool png = false;
    if (!choose_png(sink, input, size_low, size_high, &png, err)) return 0;
    bool skipped = false;
    OutputFile* file = output_take(paths, name, content_extension(ContentKind::bitmap, png),
                                   {MessageId::image_no_name, MessageId::image_open_failed}, sink, err, &skipped);
    if (!file) return skipped ? 1 : 0;
    Stream* output = output_file_stream(file);
    // The level is asked at this moment, so a change in the dialog counts at once.
    ImageAllocFailure failure;
    const bool written = png ? bmp_stream_write_png(output, input, size_low, size_high,
                                                    static_cast<u32>(sink_png_level(sink)), paths->moment, &failure)
                             : bmp_stream_write_bmp(output, input, size_low, size_high, &failure);
    if (!written) {
        // An allocation failure is said as such; either way nothing of the file is kept.
        if (failure.purpose != MessageId::none) report_failure(err, failure, MessageId::image_write_failed);
        output_fail(file, MessageId::image_write_failed, err);
        return 0;
    }
    if (!output_publish(file, file_time, sink, err, &skipped)) return skipped ? 1 : 0;
    sink_add_files_written(sink, 1);
    return 1;
}

}  // namespace

int image_output(PathManager* paths, const char* name, Stream* input, u32 size_low,
                 u32 size_high, const FileTime* file_time, ProgressSink* sink, ErrorRecord* err) {
    if (!paths || !name || !input) return 0;
    return write_image(paths, name, input, size_low, size_high, file_time, sink, err);
}
