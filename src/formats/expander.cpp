#include "formats/expander.h"

#include "content/file_output.h"
#include "paths/output_file.h"
#include "formats/bgm.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "io/heap.h"
#include "paths/path_manager.h"

namespace {

using ExpanderCreateFn = Expander* (*)(const char* name, Stream* stream, u32 size_low,
                                       u32 size_high, const FileTime* file_time,
                                       ErrorRecord* err);

// What the three expanders differ by: their decoder, their messages, and whether entries
// are tried as nested containers (PAC only).
struct ExpanderFormat {
    const DecoderFormat* decoder_format;  // creates, destroys and locates the entry operations
    int (*extract_all)(Expander*, PathManager*, ProgressSink*, ErrorRecord*);
    int (*destroy)(Expander*, ErrorRecord*);
    bool tries_containers;
    const char* purpose_record;  // out-of-memory purpose for the Expander record
    const char* msg_no_name;
    const char* msg_push_file_name;
    const char* msg_output;
    const char* msg_pop_file_name;
};

// Only PAC extraction pushes extra directories and opens nested archives.
const char MSG_PUSH_EXTRA_DIR[] = "追加相対ディレクトリ設定エラー(PAC展開)";
const char MSG_POP_EXTRA_DIR[] = "追加相対パスの復元に失敗しました(PAC展開)";
const char MSG_TOO_DEEP[] = "アーカイブの入れ子が深すぎます(PAC展開)";

template <const ExpanderFormat& F>
int extract_all_of(Expander* expander, PathManager* paths, ProgressSink* sink, ErrorRecord* err);
template <const ExpanderFormat& F>
int destroy_of(Expander* expander, ErrorRecord* err);

extern const ExpanderFormat PAC_EXPANDER;
extern const ExpanderFormat BGM_EXPANDER;
extern const ExpanderFormat PGD_EXPANDER;

const ExpanderFormat PAC_EXPANDER = {
    &PAC_DECODER_FORMAT,
    extract_all_of<PAC_EXPANDER>,
    destroy_of<PAC_EXPANDER>,
    true,
    "展開オブジェクト領域(PAC展開オブジェクト作成)",
    "ファイル名が取得できません(PAC展開)",
    "エラーファイル名設定エラー(PAC展開)",
    "データの出力エラー(PAC展開)",
    "エラーファイル名の復元に失敗しました(PAC展開)",
};

const ExpanderFormat BGM_EXPANDER = {
    &BGM_DECODER_FORMAT,
    extract_all_of<BGM_EXPANDER>,
    destroy_of<BGM_EXPANDER>,
    false,
    "展開オブジェクト領域(BGM展開オブジェクト作成)",
    "ファイル名が取得できません(BGM展開)",
    "エラーファイル名設定エラー(BGM展開)",
    "データの出力エラー(BGM展開)",
    "エラーファイル名の復元に失敗しました(BGM展開)",
};

const ExpanderFormat PGD_EXPANDER = {
    &PGD_DECODER_FORMAT,
    extract_all_of<PGD_EXPANDER>,
    destroy_of<PGD_EXPANDER>,
    false,
    "展開オブジェクト領域(PGD展開オブジェクト作成)",
    "ファイル名が取得できません(PGD展開)",
    "エラーファイル名設定エラー(PGD展開)",
    "データの出力エラー(PGD展開)",
    "エラーファイル名の復元に失敗しました(PGD展開)",
};

Expander* expander_create(const ExpanderFormat& format, const char* name, Stream* stream,
                          u32 size_low, u32 size_high, const FileTime* file_time,
                          ErrorRecord* err) {
    if (!name || !stream) return nullptr;
    auto* expander = static_cast<Expander*>(heap_alloc(sizeof(Expander)));
    if (!expander) {
        error_set_out_of_memory(err, format.purpose_record, static_cast<u32>(sizeof(Expander)));
        return nullptr;
    }
    mem_fill(expander, 0, sizeof(Expander));
    expander->extract_all = format.extract_all;
    expander->destroy = format.destroy;
    expander->depth = 1;
    expander->decoder =
        decoder_create(format.decoder_format, name, stream, size_low, size_high, file_time, err);
    if (!expander->decoder) {
        expander->destroy(expander, err);
        return nullptr;
    }
    return expander;
}

template <const ExpanderFormat& F>
int destroy_of(Expander* expander, ErrorRecord* err) {
    if (!expander) return 0;
    // A null decoder (creation failed) yields 0 like any failed destruction.
    const int result = decoder_destroy(F.decoder_format, expander->decoder, err);
    mem_fill(expander, 0, sizeof(Expander));
    heap_free(expander);
    return result;
}

// Everything one entry holds while it is processed. The counters say how many extra
// directories and error-file names this entry pushed, so exactly those are popped again.
struct EntryState {
    char* name = nullptr;
    Stream* stream = nullptr;
    void* owned_marker = nullptr;  // non-null: the stream is ours to destroy
    Expander* nested = nullptr;
    u32 pushed_dirs = 0;
    u32 pushed_names = 0;
};

// Releases what the entry holds except its stack pushes.
void release_entry(EntryState& entry, ErrorRecord* err) {
    if (entry.nested) {
        expander_destroy(entry.nested, err);
        entry.nested = nullptr;
    }
    if (entry.owned_marker) stream_destroy(entry.stream);
    entry.stream = nullptr;
    heap_free(entry.name);
    entry.name = nullptr;
    heap_free(entry.owned_marker);
    entry.owned_marker = nullptr;
}

// Pops the entry's pushes: extra directories first, then error-file names. 0 with the
// message set when a stack could not be restored.
int restore_stacks(const ExpanderFormat& format, EntryState& entry, PathManager* paths,
                   ErrorRecord* err) {
    int result = 1;
    while (entry.pushed_dirs > 0) {
        --entry.pushed_dirs;
        if (!path_manager_pop_extra_dir(paths)) {
            error_set_text(err, MSG_POP_EXTRA_DIR);
            result = 0;
        }
    }
    if (!result) return 0;
    while (entry.pushed_names > 0) {
        --entry.pushed_names;
        if (!error_pop_file_name(err)) {
            error_set_text(err, format.msg_pop_file_name);
            result = 0;
        }
    }
    return result;
}

// Offers the entry to one container format. True when that format took the entry and
// extracted it; otherwise any Expander made is gone again and the caller looks at err.
bool offer_entry(ExpanderCreateFn create, u32 depth, EntryState& entry, u32 size_low,
                 u32 size_high, const FileTime* file_time, PathManager* paths,
                 ProgressSink* sink, ErrorRecord* err) {
    entry.nested = create(entry.name, entry.stream, size_low, size_high, file_time, err);
    if (!entry.nested) return false;
    entry.nested->depth = depth;
    if (entry.nested->extract_all(entry.nested, paths, sink, err)) return true;
    expander_destroy(entry.nested, err);
    entry.nested = nullptr;
    return false;
}

// At the deepest PAC level an entry is not opened as an archive. If it is one, that is
// said in one log line; the entry then goes on to the other trials and is still written.
void report_too_deep(EntryState& entry, u32 size_low, u32 size_high, ProgressSink* sink,
                     ErrorRecord* err) {
    PacDecoder* probe =
        pac_decoder_create(entry.name, entry.stream, size_low, size_high, nullptr, err);
    if (!probe) return;
    pac_decoder_destroy(probe, err);
    sink_log(sink, MSG_TOO_DEEP, error_file_name(err));
}

// Steps from reading the entry's name to its output; stops at the first failure, leaving
// the message in err for the end-of-entry report.
void process_entry(const ExpanderFormat& format, Expander* expander, u32 index,
                   EntryState& entry, PathManager* paths, ProgressSink* sink,
                   ErrorRecord* err) {
    DecoderEntryOps* ops = decoder_entry_ops(format.decoder_format, expander->decoder);
    void* decoder = expander->decoder;

    entry.name = ops->get_entry_name(decoder, index);
    if (!entry.name) {
        error_set_text(err, format.msg_no_name);
        return;
    }
    if (!error_push_nested_file_name(err, entry.name)) {
        error_set_text(err, format.msg_push_file_name);
        return;
    }
    ++entry.pushed_names;

    FileTime time{};
    const FileTime* file_time = ops->get_entry_time(decoder, &time, index) ? &time : nullptr;
    u32 size_low = 0;
    u32 size_high = 0;
    if (!ops->open_entry(decoder, index, &entry.stream, &entry.owned_marker, &size_low,
                         &size_high, 0, err))
        return;

    if (format.tries_containers) {
        if (!path_manager_push_extra_dir(paths, entry.name)) {
            error_set_text(err, MSG_PUSH_EXTRA_DIR);
            return;
        }
        ++entry.pushed_dirs;
        if (expander->depth < EXPANDER_MAX_PAC_DEPTH) {
            if (offer_entry(pac_expander_create, expander->depth + 1, entry, size_low,
                            size_high, file_time, paths, sink, err))
                return;
        } else {
            report_too_deep(entry, size_low, size_high, sink, err);
        }
        if (error_is_set(err)) return;

        // BGM, PGD and plain output use the archive's own folder.
        while (entry.pushed_dirs > 0) {
            --entry.pushed_dirs;
            if (!path_manager_pop_extra_dir(paths)) {
                error_set_text(err, MSG_POP_EXTRA_DIR);
                return;
            }
        }
        static const ExpanderCreateFn OTHER_CONTAINERS[] = {bgm_expander_create,
                                                            pgd_expander_create};
        for (ExpanderCreateFn create : OTHER_CONTAINERS) {
            if (offer_entry(create, expander->depth, entry, size_low, size_high, file_time,
                            paths, sink, err))
                return;
            if (error_is_set(err)) return;
        }
    }

    if (!file_output(paths, entry.name, entry.stream, size_low, size_high, file_time, sink,
                     err))
        error_set_text(err, format.msg_output);
}

template <const ExpanderFormat& F>
int extract_all_of(Expander* expander, PathManager* paths, ProgressSink* sink, ErrorRecord* err) {
    if (!expander || !paths || !sink) return 0;
    DecoderEntryOps* ops = decoder_entry_ops(F.decoder_format, expander->decoder);
    const u32 count = ops->get_entry_count(expander->decoder);
    sink_add_entry_total(sink, count);
    if (count == 0) {
        error_clear(err);
        return 1;
    }

    EntryState entry;
    int result = 1;
    bool completed = true;
    for (u32 i = 0; i < count; ++i) {
        sink_wait_if_paused(sink);
        error_clear(err);
        if (sink_abort_requested(sink)) {
            sink_add_entries_done(sink, count - i);
            completed = false;
            break;
        }
        process_entry(F, expander, i, entry, paths, sink, err);

        sink_add_entries_done(sink, 1);
        if (entry.nested) {
            expander_destroy(entry.nested, err);
            entry.nested = nullptr;
        }
        // One line per failed entry: its first message and the chain of container names.
        if (error_is_set(err)) sink_log(sink, error_message(err), error_file_name(err));
        release_entry(entry, err);
        if (!restore_stacks(F, entry, paths, err)) {
            result = 0;
            completed = false;
            break;
        }
        // Nothing more can be written once the base folder refuses: the job ends after this
        // entry's one line.
        if (output_names_base_failed(paths)) {
            error_clear(err);
            sink_add_entries_done(sink, count - i - 1);
            completed = false;
            break;
        }
    }
    if (completed) error_clear(err);

    release_entry(entry, err);
    if (!restore_stacks(F, entry, paths, err)) result = 0;
    return result;
}

}  // namespace

Expander* pac_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(PAC_EXPANDER, name, stream, size_low, size_high, file_time, err);
}

Expander* bgm_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(BGM_EXPANDER, name, stream, size_low, size_high, file_time, err);
}

Expander* pgd_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(PGD_EXPANDER, name, stream, size_low, size_high, file_time, err);
}

int expander_extract_all(Expander* expander, PathManager* paths, ProgressSink* sink,
                         ErrorRecord* err) {
    if (!expander || !expander->extract_all) return 0;
    return expander->extract_all(expander, paths, sink, err);
}

int expander_destroy(Expander* expander, ErrorRecord* err) {
    if (!expander || !expander->destroy) return 0;
    return expander->destroy(expander, err);
}
