// The entry points of pack.h: a pack run on the calling thread or on one of its own.
#include "pack/pack.h"

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "pack/pack_forms.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

namespace {

// Whether the request names the files its form needs and exactly one output.
bool request_complete(const PackRequest& request) {
    // Both sides are true when neither output is set and both false when both are, so equality
    // refuses the two cases together; exactly one set passes.
    if ((request.output_path == nullptr) == (request.output_folder == nullptr)) return false;
    switch (request.form) {
        case PackForm::rebuild: return request.original && request.folder;
        case PackForm::new_archive: return request.folder;
        case PackForm::pgd:
        case PackForm::bgm: break;
    }
    return request.input;
}

// Returns the exit status of the form that ran. The completeness check comes first, so the forms
// can count on the paths they need being non-null.
int pack_form(PackRun* run) {
    if (!request_complete(run->request())) {
        run->refuse(PackMessage::incomplete_request);
        return PACK_EXIT_USAGE;
    }
    switch (run->request().form) {
        case PackForm::rebuild: return pack_rebuild(run);
        case PackForm::new_archive: return pack_new_archive(run);
        case PackForm::pgd:
        case PackForm::bgm: break;
    }
    return pack_single(run);
}

// The pack as both pack_run and the thread run it; on_finished is called with the result.
PackResult pack_execute(const PackRequest& request, const PackSlots& slots, char** output) {
    PackResult result{};
    *output = nullptr;
    {
        // The run lives in an inner block: its counts and output path are taken out, then it is
        // destroyed before on_finished is called below.
        PackRun run(request, slots);
        const int status = pack_form(&run);
        // An interruption overrides whatever status the form returned, so a stopped pack gives 130
        // even if the form reported 1.
        result.exit_status = run.interrupted() ? PACK_EXIT_INTERRUPTED : status;
        result.interrupted = run.interrupted();
        result.written = run.written();
        result.size = run.size();
        result.kept = run.kept;
        result.replaced = run.replaced;
        result.added = run.added;
        *output = run.release_output_path();
    }
    result.output = *output;
    if (slots.on_finished) slots.on_finished(slots.user, result);
    return result;
}

// A request and its slots copied for the pack's own thread.
struct PackThreadJob {
    // After pack_start the request's path pointers point into texts, which holds the copies to
    // free; a path that was not given stays null in both.
    PackRequest request;
    PackSlots slots;
    char* texts[5];
};

// Owns the job and frees it last. The output path is freed only after pack_execute has called
// on_finished, which is why the front end may only borrow it there.
void pack_thread(void* argument) {
    auto* job = static_cast<PackThreadJob*>(argument);
    char* output = nullptr;
    pack_execute(job->request, job->slots, &output);
    heap_free(output);
    for (char* text : job->texts) heap_free(text);
    heap_free(job);
}

}  // namespace

char* pack_converted_folder_name(const char* original_path) {
    PathManager expected{};
    if (!path_manager_init(&expected)) return nullptr;
    HeapBlock<char> folder;
    // The name is duplicated while the path manager still exists, because it is destroyed before
    // the name is used.
    if (path_manager_push_extra_dir(&expected, pack_name_of(original_path)))
        folder.reset(text_duplicate(path_manager_extra_dir(&expected)));
    path_manager_destroy(&expected);
    if (!folder) return nullptr;
    const size_t length = text_length(folder.get());
    // Cuts one trailing backslash, so "sys_pac\" becomes "sys_pac"; the length test keeps an empty
    // name from being indexed at -1.
    if (length > 0 && folder.get()[length - 1] == '\\') folder.get()[length - 1] = '\0';
    return folder.release();
}

PackResult pack_run(const PackRequest& request, const PackSlots& slots) {
    char* output = nullptr;
    return pack_execute(request, slots, &output);
}

void pack_result_free(PackResult* result) {
    heap_free(const_cast<char*>(result->output));
    result->output = nullptr;
}

bool pack_start(const PackRequest& request, const PackSlots& slots) {
    auto* job = static_cast<PackThreadJob*>(heap_alloc(sizeof(PackThreadJob)));
    if (!job) return false;
    *job = PackThreadJob{request, slots, {}};
    // Sources and targets are paired by index, so both lists must keep the same order, and a new
    // path field needs a place in both as well as a larger texts array.
    const char* const sources[5] = {request.original, request.folder, request.input, request.output_path,
                                    request.output_folder};
    const char** targets[5] = {&job->request.original, &job->request.folder, &job->request.input,
                               &job->request.output_path, &job->request.output_folder};
    bool ok = true;
    for (u32 i = 0; i < 5; ++i) {
        if (!sources[i]) continue;
        job->texts[i] = text_duplicate(sources[i]);
        *targets[i] = job->texts[i];
        // The loop goes on after a failed copy; texts started out all null, so the cleanup below
        // finds either a copy or null in each place.
        if (!job->texts[i]) ok = false;
    }
    // Once the thread has started, the job is the thread's and may already be freed, so nothing
    // here touches it after a true return.
    if (ok && plat_thread_start(pack_thread, job)) return true;
    for (char* text : job->texts) heap_free(text);
    heap_free(job);
    return false;
}
