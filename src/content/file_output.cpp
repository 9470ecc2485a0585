#include "content/file_output.h"

#include "content/image_output.h"
#include "content/ogg_probe.h"
#include "content/png_probe.h"
#include "content/wave_probe.h"
#include "image/bmp.h"
#include "image/tga.h"
#include "io/heap.h"
#include "content/output_report.h"
#include "paths/path_manager.h"

namespace {

// Data moves in blocks of this size through one heap buffer per call.
constexpr u32 COPY_BLOCK_SIZE = 0x80000;
// A TGA entry may be followed by this many bytes that belong to nothing.
constexpr u64 TGA_MAX_TRAILING = 16;

const char MSG_SIZE_QUERY[] = "入力ストリームからサイズ、 位置の取得エラー(ファイル出力)";
const char MSG_OFFSET_BEYOND[] = "入力ストリームのオフセットがサイズを超えている(ファイル出力)";
const char MSG_PNG_CHECK[] = "PNGチェック時のエラー(ファイル出力)";
const char MSG_OGG_CHECK[] = "Oggチェック時のエラー(ファイル出力)";
const char MSG_WAVE_CHECK[] = "RIFF-WAVEチェック時のエラー(ファイル出力)";
const char MSG_TGA_CHECK[] = "TARGAチェック時のエラー(ファイル出力)";
const char MSG_BMP_CHECK[] = "ビットマップチェック時のエラー(ファイル出力)";
const char PURPOSE_COPY_BUFFER[] = "ストリームコピー領域(ファイル出力)";
const char MSG_NO_PATH[] = "出力ファイル名の生成エラー(ファイル出力)";
const char MSG_CREATE_FAILED[] = "出力ファイル作成エラー(ファイル出力)/";
const char MSG_READ_FAILED[] = "入力ストリームからの読み込みエラー(ファイル出力)";
const char MSG_WRITE_FAILED[] = "出力ストリームへの書き込みエラー(ファイル出力)";

// What one call holds until its single finishing step.
struct FileOutputWork {
    OutputFile* output = nullptr;
    u8* buffer = nullptr;
};

bool is_png(Stream* input, u64 len, int* io_error) {
    return png_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, io_error) != 0;
}
bool is_ogg(Stream* input, u64 len, int* io_error) {
    return ogg_probe(input, u64_low(len), u64_high(len), io_error) != 0;
}
bool is_wave(Stream* input, u64 len, int* io_error) {
    return wave_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, io_error) != 0;
}
// Only a TGA that fills the entry up to a few stray bytes is named as one.
bool is_tga(Stream* input, u64 len, int* io_error) {
    u32 lo = 0;
    u32 hi = 0;
    if (!tga_probe(input, u64_low(len), u64_high(len), &lo, &hi, io_error)) return false;
    const u64 tga_size = u64_from_pair(lo, hi);
    return tga_size <= len && len - tga_size <= TGA_MAX_TRAILING;
}

struct ExtensionProbe {
    bool (*matches)(Stream* input, u64 len, int* io_error);
    const char* extension;
    const char* io_message;  // set when the probe reports an io_error, whatever its answer
};

// Tried in this order; the first hit names the output.
const ExtensionProbe EXTENSION_PROBES[] = {
    {is_png, ".png", MSG_PNG_CHECK},
    {is_ogg, ".ogg", MSG_OGG_CHECK},
    {is_wave, ".wav", MSG_WAVE_CHECK},
    {is_tga, ".tga", MSG_TGA_CHECK},
};

// The extension the content asks for (null keeps the entry's own). 0 after an io_error,
// with the probe's message set.
int choose_extension(Stream* input, u64 len, const char** extension, ErrorRecord* err) {
    *extension = nullptr;
    for (const ExtensionProbe& probe : EXTENSION_PROBES) {
        int io_error = 0;
        const bool hit = probe.matches(input, len, &io_error);
        if (io_error) {
            error_set_text(err, probe.io_message);
            return 0;
        }
        if (hit) {
            *extension = probe.extension;
            return 1;
        }
    }
    return 1;
}

// Copies len bytes from input to a new file named after name (with extension, if any).
int copy_entry(FileOutputWork& work, PathManager* paths, const char* name, const char* extension,
               Stream* input, u64 len, const FileTime* file_time, ProgressSink* sink,
               ErrorRecord* err) {
    work.buffer = static_cast<u8*>(heap_alloc(COPY_BLOCK_SIZE));
    if (!work.buffer) {
        error_set_out_of_memory(err, PURPOSE_COPY_BUFFER, COPY_BLOCK_SIZE);
        return 0;
    }
    bool skipped = false;
    work.output = output_take(paths, name, extension, {MSG_NO_PATH, MSG_CREATE_FAILED}, sink, err,
                              &skipped);
    if (!work.output) return skipped ? 1 : 0;
    Stream* output = output_file_stream(work.output);
    while (len > 0) {
        const u32 chunk = len >= COPY_BLOCK_SIZE ? COPY_BLOCK_SIZE : static_cast<u32>(len);
        if (input->read(input, work.buffer, chunk) != chunk) {
            error_set_text(err, MSG_READ_FAILED);
            return 0;
        }
        if (output->write(output, work.buffer, chunk) != chunk) {
            output_fail(work.output, MSG_WRITE_FAILED, err);
            work.output = nullptr;
            return 0;
        }
        len -= chunk;
    }
    OutputFile* done = work.output;
    work.output = nullptr;
    if (!output_publish(done, file_time, sink, err)) return 0;
    sink_add_files_written(sink, 1);
    return 1;
}

}  // namespace

int file_output(PathManager* paths, const char* name, Stream* input, u32 size_low, u32 size_high,
                const FileTime* file_time, ProgressSink* sink, ErrorRecord* err) {
    if (!paths || !name || !input) return 0;
    u64 size = 0;
    u64 position = 0;
    if (!stream_size64(input, &size) || !stream_tell64(input, &position)) {
        error_set_text(err, MSG_SIZE_QUERY);
        return 0;
    }
    if (position > size) {
        error_set_text(err, MSG_OFFSET_BEYOND);
        return 0;
    }
    const u64 rest = size - position;
    const u64 requested = u64_from_pair(size_low, size_high);
    const u64 len = pair_is_all(size_low, size_high) || requested > rest ? rest : requested;

    FileOutputWork work;
    int result = 0;
    const char* extension = nullptr;
    int io_error = 0;
    if (choose_extension(input, len, &extension, err)) {
        // A bitmap is always re-encoded, whatever the other probes said.
        const bool bitmap =
            bmp_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, &io_error);
        if (io_error)
            error_set_text(err, MSG_BMP_CHECK);
        else if (bitmap)
            result = image_output(paths, name, input, u64_low(len), u64_high(len), file_time,
                                  sink, err);
        else
            result = copy_entry(work, paths, name, extension, input, len, file_time, sink, err);
    }

    // The input may be the enclosing container's own stream: always put it back.
    stream_seek64(input, position, STREAM_SEEK_BEGIN);
    heap_free(work.buffer);
    // A copy that stopped half-way leaves nothing: not its temporary, not its name.
    if (work.output) output_fail(work.output, MSG_WRITE_FAILED, err);
    return result;
}

OutputFile* output_take(PathManager* paths, const char* name, const char* extension,
                        const OutputMessages& messages, ProgressSink* sink, ErrorRecord* err,
                        bool* skipped) {
    NamingTurn* turn = paths ? paths->naming_turn : nullptr;
    if (turn) turn->wait(turn, paths);
    OutputFile* file = output_reserve(paths, name, extension, messages, sink, err, skipped);
    if (file) sink_show_destination(sink, output_file_path(file));
    // The name is taken now (or none will be): a later entry finds it taken.
    if (turn) turn->done(turn, paths);
    return file;
}

int file_output_classify(Stream* input, u64 len, bool* bitmap, const char** extension, ErrorRecord* err) {
    if (!input || !bitmap || !extension) return 0;
    *bitmap = false;
    if (!choose_extension(input, len, extension, err)) return 0;
    int io_error = 0;
    *bitmap = bmp_probe(input, u64_low(len), u64_high(len), nullptr, nullptr, &io_error);
    if (io_error) {
        error_set_text(err, MSG_BMP_CHECK);
        return 0;
    }
    return 1;
}
