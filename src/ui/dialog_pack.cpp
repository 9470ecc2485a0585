#include "ui/dialog_pack.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <initializer_list>

#include "base/heap.h"
#include "base/heap_block.h"
#include "base/text.h"
#include "pack/pack.h"
#include "ui/dialog_context.h"
#include "ui/dialog_sink.h"
#include "ui/resource.h"
#include "ui/text_builder.h"
#include "ui/ui_text.h"

namespace {

// The pack's summary line: the counts and the file written, or why nothing was.
constexpr const char* SUMMARY_PACKED = "【パック終了】保持 %u、置換 %u、追加 %u、出力 ";
constexpr const char* SUMMARY_NOT_PACKED = "【パック不可】";
constexpr const char* SUMMARY_PACK_ABORTED = "【パック中止】";
// The reason when the pack gave none (its line could not be made).
constexpr const char* SUMMARY_NOTHING_WRITTEN = "何も書き込んでいません";
// The folder the conversion of a lone PGD or BGM writes into, below the output folder.
constexpr const char* CONVERTED_LONE_FOLDER = "convert";

// The pack's state beside the job's context, for the pack's thread alone.
struct DialogPack {
    DialogContext* context;
    char* refusal;  // the refusal's line in the dialog's language, or null
};

DialogPack* pack_of(void* user) { return static_cast<DialogPack*>(user); }

int percent_of(u64 done, u64 total) {
    if (total == 0) return 0;
    return static_cast<int>((done < total ? done : total) * 100 / total);
}

// Each replaced or added entry and every warning gets its line; the refusal is kept for the
// summary line, which says why nothing was written. Kept entries and the plan's own summary
// are not shown: the job's summary line counts them.
bool on_pack_event(void* user, const PackEvent& event) {
    DialogPack* pack = pack_of(user);
    switch (event.kind) {
        case PackEventKind::same:
        case PackEventKind::kept:
        case PackEventKind::summary: return true;
        case PackEventKind::refusal:
            heap_free(pack->refusal);
            pack->refusal = pack_text_render(ui_language(), event.text);
            return true;
        case PackEventKind::replaced:
        case PackEventKind::added:
        case PackEventKind::warning: break;
    }
    char* line = pack_text_render(ui_language(), event.text);
    if (!line) return false;
    log_list_add_line(pack->context->window, line);
    heap_free(line);
    return true;
}

// The entry bar shows the step at hand (the plan's entries, then the bytes written, then
// those read back); the file bar the whole pack, a third for each step.
void on_pack_progress(void* user, PackPhase phase, u64 done, u64 total) {
    const HWND window = pack_of(user)->context->window;
    const int step = percent_of(done, total);
    SendDlgItemMessageW(window, IDC_ENTRY_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(step), 0);
    const int whole = (static_cast<int>(phase) * 100 + step) / 3;
    SendDlgItemMessageW(window, IDC_FILE_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(whole), 0);
}

int pack_abort_requested(void* user) { return dialog_is_abort_requested(pack_of(user)->context); }

void pack_wait_if_paused(void* user) { dialog_wait_if_paused(pack_of(user)->context); }

// The pack's summary line in the dialog's language: what was kept, replaced and added and
// where it was written; else why nothing was written (refusal: the refusal's line, may be
// null) or that it was aborted; then the job's original. Heap text or null.
char* dialog_pack_summary(const PackResult& result, const char* refusal, const char* original) {
    TextBuilder line;
    if (result.written) {
        char counts[160];
        std::snprintf(counts, sizeof counts, ui_tr(SUMMARY_PACKED), result.kept, result.replaced,
                      result.added);
        line.append(counts);
        line.append(result.output ? result.output : "");
    } else {
        line.append(ui_tr(result.interrupted ? SUMMARY_PACK_ABORTED : SUMMARY_NOT_PACKED));
        line.append(refusal ? refusal : ui_tr(SUMMARY_NOTHING_WRITTEN));
    }
    if (original) {
        line.append(ui_tr(DIALOG_SUMMARY_JOB));
        line.append(original);
    }
    return line.release();
}

void on_pack_finished(void* user, const PackResult& result) {
    DialogPack* pack = pack_of(user);
    DialogContext* context = pack->context;
    const HWND window = context->window;
    if (result.written) {
        set_control_text(window, IDC_DESTINATION, result.output);
        set_control_text(window, IDC_FILE_COUNT, "1/1");
        set_control_text(window, IDC_FILES_WRITTEN, "1");
        for (int id : {IDC_ENTRY_PROGRESS, IDC_FILE_PROGRESS})
            SendDlgItemMessageW(window, id, PBM_SETPOS, 100, 0);
    }
    char* summary = dialog_pack_summary(result, pack->refusal, context->job_name);
    heap_free(pack->refusal);
    heap_free(pack);
    dialog_end_job(context, summary, result.interrupted);
    heap_free(summary);
}

// ASCII letters in either case; every double-byte character byte for byte.
bool same_name_folded(const char* a, const char* b) {
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; ++i) {
        const auto x = static_cast<u8>(a[i]);
        const auto y = static_cast<u8>(b[i]);
        if (sjis_is_lead(x)) {
            if (x != y || a[i + 1] != b[i + 1] || a[i + 1] == '\0') return false;
            ++i;
            continue;
        }
        const auto fold = [](u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + 32) : c; };
        if (fold(x) != fold(y)) return false;
    }
    return a[i] == b[i];
}

// The extension of a file name is one of the game's lone containers (PGD, BGM), whose
// conversion goes into the shared folder "convert".
bool has_lone_container_extension(const char* name) {
    const i32 dot = sjis_find_last(name, '.');
    return dot >= 0 &&
           (same_name_folded(name + dot, ".pgd") || same_name_folded(name + dot, ".bgm"));
}

bool has_game_extension(const char* name) {
    const i32 dot = sjis_find_last(name, '.');
    return dot >= 0 && (same_name_folded(name + dot, ".pac") || has_lone_container_extension(name));
}

const char* name_part(const char* path) {
    const i32 slash = sjis_find_last(path, '\\');
    return slash < 0 ? path : path + slash + 1;
}

}  // namespace

char* dialog_pack_converted_folder(const char* output, const char* original) {
    HeapBlock<char> name(has_lone_container_extension(name_part(original))
                             ? text_duplicate(CONVERTED_LONE_FOLDER)
                             : pack_converted_folder_name(original));
    if (!name) return nullptr;
    TextBuilder folder;
    folder.append(output);
    const i32 slash = sjis_find_last(output, '\\');
    if (slash < 0 || static_cast<size_t>(slash) + 1 != text_length(output)) folder.append("\\");
    folder.append(name.get());
    return folder.release();
}

bool dialog_pack_folder_named_for(const char* folder, const char* file) {
    if (has_lone_container_extension(name_part(file))) return false;
    const HeapBlock<char> expected(pack_converted_folder_name(file));
    HeapBlock<char> name(text_duplicate(name_part(folder)));
    if (!expected || !name || expected[0] == '\0') return false;
    if (same_name_folded(name.get(), expected.get())) return true;
    const size_t length = text_length(name.get());
    const size_t base_length = text_length(expected.get());
    if (length != base_length + 2) return false;
    const char* digits = name.get() + base_length;
    if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') return false;
    name[base_length] = '\0';
    return same_name_folded(name.get(), expected.get());
}

bool dialog_pack_is_game_file(const char* path) { return has_game_extension(name_part(path)); }

bool dialog_pack_start(DialogContext* context, const char* original, const char* folder,
                       const char* output_folder) {
    auto* pack = static_cast<DialogPack*>(heap_alloc(sizeof(DialogPack)));
    if (!pack) return false;
    *pack = DialogPack{context, nullptr};
    PackRequest request;
    request.form = PackForm::rebuild;
    request.original = original;
    request.folder = folder;
    request.output_folder = output_folder;
    request.lone_pgd_bgm = true;
    PackSlots slots;
    slots.user = pack;
    slots.on_event = on_pack_event;
    slots.on_progress = on_pack_progress;
    slots.is_abort_requested = pack_abort_requested;
    slots.wait_if_paused = pack_wait_if_paused;
    slots.on_finished = on_pack_finished;
    if (pack_start(request, slots)) return true;
    heap_free(pack);
    return false;
}
