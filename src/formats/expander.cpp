#include "formats/expander.h"

#include "content/file_output.h"
#include "formats/container_walk.h"
#include "formats/entry_memory.h"
#include "base/heap.h"
#include "paths/output_file.h"
#include "paths/path_manager.h"

namespace {

void run_handed_out_entry(const EntryWork& work, Stream* stream, PathManager* paths,
                          ProgressSink* sink, ErrorRecord* err);

// The conversion: every entry counted on the sink, converted or written by file_output (or
// handed to the engine), and one log line for each that failed.
class ConversionVisitor final : public ContainerVisitor {
public:
    ConversionVisitor(PathManager* paths, ProgressSink* sink, ErrorRecord* err,
                      EntryDispatcher* dispatcher)
        : paths_(paths), sink_(sink), err_(err), dispatcher_(dispatcher) {}

    bool enter(const WalkContainer& container) override {
        sink_add_entry_total(sink_, container.entry_count);
        return true;
    }

    bool leave(const WalkContainer&, bool completed) override {
        if (completed) error_clear(err_);
        return true;
    }

    WalkStep before_entry(const WalkContainer& container, u32 index) override {
        sink_wait_if_paused(sink_);
        error_clear(err_);
        if (!sink_abort_requested(sink_)) return WalkStep::next;
        sink_add_entries_done(sink_, container.entry_count - index);
        return WalkStep::stop;
    }

    void name_missing(WalkEntry& entry) override {
        error_set(err_, entry.format->messages.no_name);
    }

    bool named(WalkEntry& entry) override {
        if (!error_push_nested_file_name(err_, entry.name)) {
            error_set(err_, entry.format->messages.push_file_name);
            return false;
        }
        ++entry.names_pushed;
        return true;
    }

    // Nested archives are written below a folder of the entry's name; BGM, PGD and plain
    // output use the archive's own folder.
    bool nesting_begin(WalkEntry& entry) override {
        if (!path_manager_push_extra_dir(paths_, entry.name)) {
            error_set(err_, entry.format->messages.push_extra_dir);
            return false;
        }
        ++entry.dirs_pushed;
        return true;
    }

    bool nesting_end(WalkEntry& entry) override { return pop_dirs(entry); }

    void too_deep(WalkEntry&, const ContainerFormat& format) override {
        sink_log_id(sink_, format.messages.too_deep, error_file_name(err_));
    }

    // Only an entry of the input file itself can be read by another thread.
    bool hand_out(WalkEntry& entry) override {
        EntryDispatcher* dispatcher = dispatcher_of(*entry.container);
        u64 position = 0;
        if (!dispatcher || entry.owned_marker || !stream_tell64(entry.stream, &position))
            return false;
        const EntryWork work{run_handed_out_entry, entry.name,           position,
                             u64_low(entry.size),  u64_high(entry.size), entry.file_time(),
                             entry.depth,          entry.format,         true,
                             entry_memory_need(entry.stream, u64_low(entry.size), u64_high(entry.size))};
        if (dispatcher->dispatch(dispatcher, work, paths_, err_)) return true;
        // Out of memory: the entry is converted here, after everything before it.
        dispatcher->drain(dispatcher);
        return false;
    }

    // The damage check reads the entry's bytes file output holds, not the entry again.
    bool plain(WalkEntry& entry, WalkDamageCheck& damage) override {
        const FileOutputInspect inspect{run_damage_check, &damage};
        if (file_output(paths_, entry.name, entry.stream, u64_low(entry.size), u64_high(entry.size),
                        entry.file_time(), sink_, err_, damage.due() ? &inspect : nullptr))
            return true;
        error_set(err_, entry.format->messages.output);
        return false;
    }

    static void run_damage_check(void* damage, Stream* data, u64 len) {
        static_cast<WalkDamageCheck*>(damage)->run(data, len);
    }

    WalkStep after_entry(WalkEntry& entry, bool handed_out) override {
        if (!handed_out) finish_entry(sink_, err_);
        if (!restore_stacks(entry)) return WalkStep::fail;
        // Nothing more can be written once the base folder refuses: the job ends after this
        // entry's one line.
        EntryDispatcher* dispatcher = dispatcher_of(*entry.container);
        if (dispatcher ? dispatcher->base_failed(dispatcher) : output_names_base_failed(paths_)) {
            error_clear(err_);
            sink_add_entries_done(sink_, entry.container->entry_count - entry.index - 1);
            return WalkStep::stop;
        }
        return WalkStep::next;
    }

    // The end of an entry converted here: counted, and one line when it failed (its first
    // message and the chain of container names).
    static void finish_entry(ProgressSink* sink, ErrorRecord* err) {
        sink_add_entries_done(sink, 1);
        if (error_is_set(err)) sink_log_error(sink, err);
    }

private:
    // A container offered to the formats that do not nest converts its entries on this thread.
    EntryDispatcher* dispatcher_of(const WalkContainer& container) const {
        return container.trial == ContainerTrial::others ? nullptr : dispatcher_;
    }

    bool pop_dirs(WalkEntry& entry) {
        bool popped = true;
        while (entry.dirs_pushed > 0) {
            --entry.dirs_pushed;
            if (!path_manager_pop_extra_dir(paths_)) {
                error_set(err_, entry.format->messages.pop_extra_dir);
                popped = false;
            }
        }
        return popped;
    }

    // Takes back the entry's pushes, folders first; false with the message set when a stack
    // could not be restored.
    bool restore_stacks(WalkEntry& entry) {
        bool restored = pop_dirs(entry);
        while (entry.names_pushed > 0) {
            --entry.names_pushed;
            if (!error_pop_file_name(err_)) {
                error_set(err_, entry.format->messages.pop_file_name);
                restored = false;
            }
        }
        return restored;
    }

    PathManager* paths_;
    ProgressSink* sink_;
    ErrorRecord* err_;
    EntryDispatcher* dispatcher_;
};

// An archive's entry converted on a worker of the job's engine: the rest of its walk.
void run_handed_out_entry(const EntryWork& work, Stream* stream, PathManager* paths,
                          ProgressSink* sink, ErrorRecord* err) {
    ConversionVisitor visitor(paths, sink, err, nullptr);
    ContainerWalker walker(&visitor, err);
    WalkEntry entry{};
    entry.format = static_cast<const ContainerFormat*>(work.format);
    entry.depth = work.depth;
    entry.name = work.name;
    entry.stream = stream;
    entry.size = u64_from_pair(work.size_low, work.size_high);
    if (work.file_time) {
        entry.has_time = true;
        entry.time = *work.file_time;
    }
    walker.walk_rest(entry);
    ConversionVisitor::finish_entry(sink, err);
}

int extract_all(Expander* expander, PathManager* paths, ProgressSink* sink, ErrorRecord* err) {
    if (!expander || !paths || !sink) return 0;
    const DecoderHead* head = decoder_head(expander->decoder);
    WalkContainer container{expander->format,
                            expander->decoder,
                            head->name,
                            head->start_position,
                            head->data_size,
                            0,
                            expander->depth,
                            0,
                            ContainerTrial::every,
                            nullptr};
    ConversionVisitor visitor(paths, sink, err, expander->dispatcher);
    ContainerWalker walker(&visitor, err);
    return walker.walk(container) ? 1 : 0;
}

int destroy(Expander* expander, ErrorRecord* err) {
    if (!expander) return 0;
    // A null decoder (creation failed) yields 0 like any failed destruction.
    const int result = decoder_destroy(&expander->format->decoder, expander->decoder, err);
    mem_fill(expander, 0, sizeof(Expander));
    heap_free(expander);
    return result;
}

}  // namespace

Expander* expander_create(const ContainerFormat& format, const char* name, Stream* stream, u64 size,
                          const FileTime* file_time, ErrorRecord* err) {
    if (!name || !stream) return nullptr;
    auto* expander = static_cast<Expander*>(heap_alloc(sizeof(Expander)));
    if (!expander) {
        error_set_out_of_memory(err, format.messages.purpose_expander,
                                static_cast<u32>(sizeof(Expander)));
        return nullptr;
    }
    mem_fill(expander, 0, sizeof(Expander));
    expander->extract_all = extract_all;
    expander->destroy = destroy;
    expander->depth = 1;
    expander->format = &format;
    expander->decoder = decoder_create(&format.decoder, name, stream, size, file_time, err);
    if (!expander->decoder) {
        expander->destroy(expander, err);
        return nullptr;
    }
    return expander;
}

Expander* pac_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(PAC_CONTAINER, name, stream, u64_from_pair(size_low, size_high),
                           file_time, err);
}

Expander* bgm_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(BGM_CONTAINER, name, stream, u64_from_pair(size_low, size_high),
                           file_time, err);
}

Expander* pgd_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err) {
    return expander_create(PGD_CONTAINER, name, stream, u64_from_pair(size_low, size_high),
                           file_time, err);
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

int expander_convert(ContainerTrial trial, const char* name, Stream* stream, PathManager* paths,
                     ProgressSink* sink, ErrorRecord* err, EntryDispatcher* dispatcher) {
    ConversionVisitor visitor(paths, sink, err, dispatcher);
    ContainerWalker walker(&visitor, err);
    return walker.offer(trial, name, stream, U64_ALL, nullptr, 1) ? 1 : 0;
}
