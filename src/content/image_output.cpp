#include "content/image_output.h"

#include <cstdio>

#include "content/file_output.h"
#include "image/bmp.h"
#include "image/png_encoder.h"
#include "content/output_report.h"

namespace {

const char MSG_ALPHA_CHECK[] = "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)";
const char MSG_UNKNOWN_FORMAT[] = "不明なフォーマット指定(画像出力): ";
const char MSG_NO_PATH[] = "出力パスの確定エラー(画像出力)";
const char MSG_OPEN_FAILED[] = "出力ファイルストリームのオープンエラー(画像出力): ";
const char MSG_WRITE_FAILED[] = "ストリームへの出力エラー(画像出力): ";

// Decides between PNG and BMP for this image; 0 with a message when it cannot.
int choose_png(ProgressSink* sink, Stream* input, u32 size_low, u32 size_high, bool* png,
               ErrorRecord* err) {
    const int choice = sink_image_format(sink);
    switch (choice) {
        case IMAGE_FORMAT_ALL_BMP:
            *png = false;
            return 1;
        case IMAGE_FORMAT_ALL_PNG:
            *png = true;
            return 1;
        case IMAGE_FORMAT_PNG_FOR_ALPHA: {
            int error = 0;
            *png = bmp_stream_has_alpha(input, size_low, size_high, &error);
            if (error) {
                error_set_text(err, MSG_ALPHA_CHECK);
                return 0;
            }
            return 1;
        }
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(choice));
            error_set_text2(err, MSG_UNKNOWN_FORMAT, hex);
            return 0;
        }
    }
}

// Steps from the format choice to the published file.
int write_image(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err) {
    bool png = false;
    if (!choose_png(sink, input, size_low, size_high, &png, err)) return 0;
    OutputFile* file =
        output_take(paths, name, png ? ".png" : ".bmp", {MSG_NO_PATH, MSG_OPEN_FAILED}, sink, err);
    if (!file) return 0;
    Stream* output = output_file_stream(file);
    // The level is asked at this moment, so a change in the dialog counts at once.
    const bool written = png ? bmp_stream_write_png(output, input, size_low, size_high,
                                                    static_cast<u32>(sink_png_level(sink)))
                             : bmp_stream_write_bmp(output, input, size_low, size_high);
    if (!written) {
        output_fail(file, MSG_WRITE_FAILED, err);
        return 0;
    }
    if (!output_publish(file, file_time, err)) return 0;
    sink_add_files_written(sink, 1);
    return 1;
}

}  // namespace

int image_output(PathManager* paths, const char* name, Stream* input, u32 size_low,
                 u32 size_high, const FileTime* file_time, ProgressSink* sink, ErrorRecord* err) {
    if (!paths || !name || !input) return 0;
    return write_image(paths, name, input, size_low, size_high, file_time, sink, err);
}
