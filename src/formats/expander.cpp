#include "formats/expander.h"

#include "content/file_output.h"
#include "paths/output_file.h"
#include "formats/bgm.h"
#include "formats/entry_memory.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "io/heap.h"
#include "paths/path_manager.h"

namespace {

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
// A nested archive hands its entries out to the same dispatcher.
bool offer_entry(ExpanderCreateFn create, u32 depth, Expander*& nested, const char* name,
                 Stream* stream, u32 size_low, u32 size_high, const FileTime* file_time,
                 EntryDispatcher* dispatcher, PathManager* paths, ProgressSink* sink,
                 ErrorRecord* err) {
    nested = create(name, stream, size_low, size_high, file_time, err);
    if (!nested) return false;
    nested->depth = depth;
    nested->dispatcher = dispatcher;
    if (nested->extract_all(nested, paths, sink, err)) return true;
    expander_destroy(nested, err);
    nested = nullptr;
    return false;
}

// At the deepest PAC level an entry is not opened as an archive. If it is one, that is
// said in one log line; the entry then goes on to the other trials and is still written.
void report_too_deep(const ContainerFormat& archive, EntryState& entry, u32 size_low,
                     u32 size_high, ProgressSink* sink, ErrorRecord* err) {
    void* probe = decoder_create(archive.decoder, entry.name, entry.stream, size_low, size_high,
                                 nullptr, err);
    if (!probe) return;
    decoder_destroy(archive.decoder, probe, err);
    sink_log(sink, MSG_TOO_DEEP, error_file_name(err));
}

// An entry that is no archive of its own: offered to the container formats that do not nest
// (BGM, PGD), else written by file_output. Leaves a failure's message in err.
void convert_entry(const ExpanderFormat& format, u32 depth, const char* name, Stream* stream,
                   u32 size_low, u32 size_high, const FileTime* file_time, Expander*& nested,
                   PathManager* paths, ProgressSink* sink, ErrorRecord* err) {
    if (format.tries_containers) {
        for (const ContainerFormat& other : CONTAINER_FORMATS) {
            if (other.nests) continue;
            if (offer_entry(other.create_expander, depth, nested, name, stream, size_low,
                            size_high, file_time, nullptr, paths, sink, err))
                return;
            if (error_is_set(err)) return;
        }
    }
    u64 start = 0;
    const bool placed = stream_tell64(stream, &start);
    if (!file_output(paths, name, stream, size_low, size_high, file_time, sink, err)) {
        error_set_text(err, format.msg_output);
        return;
    }
    // A damaged archive or picture is kept as it stands; its line says so.
    if (format.tries_containers && placed && stream_seek64(stream, start, STREAM_SEEK_BEGIN) &&
        container_describe_damage(stream, size_low, size_high, err))
        error_append_text(err, CONTAINER_COPIED_UNCONVERTED);
}

// The end of an entry: counted, and one log line when it failed.
void finish_entry(Expander*& nested, ProgressSink* sink, ErrorRecord* err) {
    sink_add_entries_done(sink, 1);
    if (nested) {
        expander_destroy(nested, err);
        nested = nullptr;
    }
    // One line per failed entry: its first message and the chain of container names.
    if (error_is_set(err)) sink_log(sink, error_message(err), error_file_name(err));
}

// A container's entry converted on a worker of the job's engine.
void run_handed_out_entry(const EntryWork& work, Stream* stream, PathManager* paths,
                          ProgressSink* sink, ErrorRecord* err) {
    const auto& format = *static_cast<const ExpanderFormat*>(work.format);
    Expander* nested = nullptr;
    convert_entry(format, work.depth, work.name, stream, work.size_low, work.size_high,
                  work.file_time, nested, paths, sink, err);
    finish_entry(nested, sink, err);
}

// Hands the rest of the entry to the job's engine; false when it stays with this thread.
bool hand_out_entry(const ExpanderFormat& format, Expander* expander, EntryState& entry,
                    u32 size_low, u32 size_high, const FileTime* file_time, PathManager* paths,
                    ErrorRecord* err) {
    u64 position = 0;
    // Only an entry of the input file itself can be read by another thread.
    EntryDispatcher* dispatcher = expander->dispatcher;
    if (!dispatcher || entry.owned_marker || !stream_tell64(entry.stream, &position))
        return false;
    const EntryWork work{run_handed_out_entry, entry.name, position, size_low, size_high,
                         file_time, expander->depth, &format, true,
                         entry_memory_need(entry.stream, size_low, size_high)};
    if (dispatcher->dispatch(dispatcher, work, paths, err)) return true;
    // Out of memory: the entry is converted here, after everything before it.
    dispatcher->drain(dispatcher);
    return false;
}

// Steps from reading the entry's name to its output; stops at the first failure, leaving
// the message in err for the end-of-entry report. True when the rest of the entry was handed
// to the engine, which then ends the entry itself.
bool process_entry(const ExpanderFormat& format, Expander* expander, u32 index,
                   EntryState& entry, PathManager* paths, ProgressSink* sink,
                   ErrorRecord* err) {
    DecoderEntryOps* ops = decoder_entry_ops(format.decoder_format, expander->decoder);
    void* decoder = expander->decoder;

    entry.name = ops->get_entry_name(decoder, index);
    if (!entry.name) {
        error_set_text(err, format.msg_no_name);
        return false;
    }
    if (!error_push_nested_file_name(err, entry.name)) {
        error_set_text(err, format.msg_push_file_name);
        return false;
    }
    ++entry.pushed_names;

    FileTime time{};
    const FileTime* file_time = ops->get_entry_time(decoder, &time, index) ? &time : nullptr;
    u32 size_low = 0;
    u32 size_high = 0;
    if (!ops->open_entry(decoder, index, &entry.stream, &entry.owned_marker, &size_low,
                         &size_high, 0, err))
        return false;

    if (format.tries_containers) {
        if (!path_manager_push_extra_dir(paths, entry.name)) {
            error_set_text(err, MSG_PUSH_EXTRA_DIR);
            return false;
        }
        ++entry.pushed_dirs;
        for (const ContainerFormat& nested : CONTAINER_FORMATS) {
            if (!nested.nests) continue;
            if (expander->depth < CONTAINER_MAX_DEPTH) {
                if (offer_entry(nested.create_expander, expander->depth + 1, entry.nested,
                                entry.name, entry.stream, size_low, size_high, file_time,
                                expander->dispatcher, paths, sink, err))
                    return false;
            } else {
                report_too_deep(nested, entry, size_low, size_high, sink, err);
            }
            if (error_is_set(err)) return false;
        }

        // BGM, PGD and plain output use the archive's own folder.
        while (entry.pushed_dirs > 0) {
            --entry.pushed_dirs;
            if (!path_manager_pop_extra_dir(paths)) {
                error_set_text(err, MSG_POP_EXTRA_DIR);
                return false;
            }
        }
        if (hand_out_entry(format, expander, entry, size_low, size_high, file_time, paths, err))
            return true;
    }
    convert_entry(format, expander->depth, entry.name, entry.stream, size_low, size_high,
                  file_time, entry.nested, paths, sink, err);
    return false;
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
        if (!process_entry(F, expander, i, entry, paths, sink, err))
            finish_entry(entry.nested, sink, err);
        release_entry(entry, err);
        if (!restore_stacks(F, entry, paths, err)) {
            result = 0;
            completed = false;
            break;
        }
        // Nothing more can be written once the base folder refuses: the job ends after this
        // entry's one line.
        if (expander->dispatcher ? expander->dispatcher->base_failed(expander->dispatcher)
                                 : output_names_base_failed(paths)) {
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

const ContainerFormat CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT] = {
    {"pac", &PAC_DECODER_FORMAT, pac_expander_create, true, pac_describe_damage},
    {"bgm", &BGM_DECODER_FORMAT, bgm_expander_create, false, nullptr},
    {"pgd", &PGD_DECODER_FORMAT, pgd_expander_create, false, pgd_describe_damage},
};

const char CONTAINER_COPIED_UNCONVERTED[] = "(変換せずにそのままコピーしました)";

int container_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err) {
    for (const ContainerFormat& format : CONTAINER_FORMATS)
        if (format.describe_damage && format.describe_damage(stream, size_low, size_high, err)) return 1;
    return 0;
}
