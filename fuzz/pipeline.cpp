// The whole road of one input file: the container formats in the worker's order
// (nested containers, file output and image output included) into a temporary base folder,
// and, for data no expander takes, file output on its own. Afterwards nothing may exist
// outside the base folder; the folder is emptied for the next input.
//   byte 0: bits 0-1 the image format choice (3 asks for an unknown one), bit 2 the PNG
//           level (0 or 1), bit 3 whether a file time comes with the data;
//   then the input file's bytes.
#include "content/file_output.h"
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "formats/expander.h"
#include "fuzz/support/fuzz_support.h"
#include "paths/path_manager.h"

namespace {

struct Settings {
    int image_format;
    int png_level;
};

int answer_format(void* user) { return static_cast<Settings*>(user)->image_format; }
int answer_level(void* user) { return static_cast<Settings*>(user)->png_level; }

FuzzOutputFolder& output() {
    static FuzzOutputFolder folder;
    return folder;
}

const char INPUT_NAME[] = "data\\game.pac";

// As the worker does it: whether a format of the trial took the input and converted it.
int try_formats(ContainerTrial trial, Stream* input, PathManager* paths, ProgressSink* sink, ErrorRecord* err) {
    const u32 total_before = sink->entry_total;
    const u32 done_before = sink->entries_done;
    const int handled = expander_convert(trial, INPUT_NAME, input, paths, sink, err, nullptr);
    fuzz_check(sink->entry_total - total_before == sink->entries_done - done_before,
               "entries counted as done differ from the entries found");
    return handled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    if (n < 1) return 0;
    Settings settings{input[0] & 3, (input[0] >> 2) & 1};
    const FileTime time{0x89ABCDEF, 0x01D9ABCD};
    const FileTime* file_time = (input[0] & 8) ? &time : nullptr;
    FuzzCall call;
    call.data = input + 1;
    call.size = n - 1;
    call.available = call.size;
    FuzzOutputFolder& out = output();
    {
        FuzzHeapWatch watch(n, FUZZ_PICTURE_HEAP_LIMIT, FUZZ_EXPANSION_PIPELINE);
        FuzzStream stream(call);
        ErrorRecord* err = error_record_create(0);
        ProgressSink* sink = sink_create();
        PathManager paths;
        fuzz_check(err && sink && path_manager_init(&paths) &&
                       path_manager_set_base(&paths, out.base().c_str()),
                   "the job's records not made");
        sink_set_get_image_format(sink, answer_format, &settings);
        sink_set_get_png_level(sink, answer_level, &settings);

        fuzz_check(error_push_file_name(err, INPUT_NAME) &&
                       path_manager_push_relative_dir(&paths, INPUT_NAME),
                   "the input's names not pushed");
        // The archive format in the input's own folder, then the others below convert\.
        int handled = try_formats(ContainerTrial::nesting, stream.get(), &paths, sink, err);
        if (!error_is_set(err)) {
            path_manager_pop_relative_dir(&paths);
            fuzz_check(path_manager_push_relative_dir(&paths, "convert") == 1, "convert not pushed");
            if (!handled) handled = try_formats(ContainerTrial::others, stream.get(), &paths, sink, err);
            // What no container takes still goes through content identification here.
            if (!error_is_set(err) && !handled)
                file_output(&paths, "readme.dat", stream.get(), U32_ALL, U32_ALL, file_time, sink,
                            err);
        }
        fuzz_check(stream.position() == 0, "the input stream was left elsewhere");

        path_manager_destroy(&paths);
        sink_destroy(sink);
        error_record_destroy(err);
    }
    out.check_confined();
    out.clean();
    return 0;
}
