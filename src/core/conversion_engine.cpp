#include "core/conversion_engine.h"

#include <cstddef>
#include <initializer_list>
#include <new>

#include "io/file_stream.h"
#include "base/heap.h"
#include "base/text.h"
#include "paths/output_file.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

namespace {


// ---- reports held back until their turn ----

enum EventKind : u8 {
    EVENT_LOG,  // flags byte (1 message, 2 detail), the packed message, the detail with its NUL
    EVENT_ENTRY_TOTAL,
    EVENT_ENTRIES_DONE,
    EVENT_FILES_WRITTEN,
    EVENT_FILES_DONE,
    EVENT_OUTPUT,  // outcome (u32), then a flags byte (1 path) and the path with its NUL
    EVENT_SOURCE,  // a flags byte (1 path), the path with its NUL: the walker's input shown
};

struct EventBuffer {
    u8* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};

bool buffer_reserve(EventBuffer& buffer, size_t n) {
    if (buffer.capacity - buffer.length >= n) return true;
    const u64 needed = u64{buffer.length} + n;
    return heap_grow(&buffer.data, &buffer.capacity, needed,
                     heap_doubled_count(buffer.capacity, needed, 256));
}

void buffer_put(EventBuffer& buffer, const void* bytes, size_t n) {
    mem_move(buffer.data + buffer.length, bytes, n);
    buffer.length += n;
}

// Counters seen last through a sink whose reports are held back: the invokers hand the
// slots totals, the held reports are the differences.
struct CounterView {
    u32 files_done = 0;
    u32 entries_done = 0;
    u32 entry_total = 0;
    u32 files_written = 0;
};

// One place in the order of reports: an entry handed out (a task), or what the walker
// reported between two of them.
struct EngineSlot {
    EngineSlot* next = nullptr;         // report order
    EngineSlot* next_queued = nullptr;  // tasks not yet started
    ConversionEngine* engine = nullptr;
    bool is_task = false;
    bool complete = false;     // guarded by the engine's mutex
    bool naming_done = false;  // guarded by the engine's mutex
    bool holds_outputs = false;  // the task has borrowed the job's OutputNames
    // Written by the slot's one writer (the walker, or the worker running the task) until
    // the slot is complete; read by the walker afterwards.
    EventBuffer events;
    CounterView seen;
    // Task only: the work, with its texts in the same block after the record.
    NamingTurn turn{};
    EntryWork work{};
    FileTime time{};
    const char* input_path = nullptr;
    const char* error_name = nullptr;  // null: none
    const char* base_dir = nullptr;
    const char* relative_dir = nullptr;  // null: none
    const char* extra_dir = nullptr;
    int image_format = 0;
    int png_level = SINK_DEFAULT_PNG_LEVEL;
    OutputMoment moment{};  // the walker's at the dispatch (it follows the input file)
    u64 memory = 0;         // what the task is counted to hold while it runs
    u64 held = 0;           // what the slot counts in the engine's held_reports
    u64 order = 0;          // its place among the tasks taken by workers
    bool inputs_follow = false;  // more input files come after the slot's one
    bool declined = false;       // not run: the job was aborted before it
};

struct EngineWorker {
    ConversionEngine* engine = nullptr;
    PlatThread* thread = nullptr;
    ProgressSink* sink = nullptr;  // the running task's; user_data is its slot
    ErrorRecord* err = nullptr;
    PathManager paths{};
    char* input_path = nullptr;  // the file open as input, for the tasks that follow
    Stream* input = nullptr;
};

}  // namespace

struct ConversionEngine {
    ProgressSink* sink = nullptr;       // the job's
    PathManager* paths = nullptr;       // the walker's; owns the job's OutputNames
    ProgressSink* walk_sink = nullptr;  // user_data is the engine
    PlatMutex* mutex = nullptr;         // guards the lists, counts and flags below
    PlatCondition* work_ready = nullptr;
    PlatCondition* slot_done = nullptr;
    PlatCondition* turn_moved = nullptr;
    PlatMutex* report_mutex = nullptr;  // one call of the job's report slots at a time
    EngineSlot* head = nullptr;  // not yet reported, in entry order
    EngineSlot* tail = nullptr;
    EngineSlot* queue_head = nullptr;
    EngineSlot* queue_tail = nullptr;
    EngineSlot* turn = nullptr;  // the first task whose name is not yet taken
    u32 in_flight = 0;           // tasks in the report list
    u32 window = 0;
    // The memory of the slots in the report list: records, texts and the held reports of
    // the complete ones (see EngineSlot::held).
    u64 held_reports = 0;
    // Tasks taken by workers, and how many of them have been told to run or not, in the
    // order they were taken; aborted: an abort was seen, nothing taken later runs.
    u64 taken = 0;
    u64 decided = 0;
    bool aborted = false;
    // The memory the running tasks are counted to hold, and the largest entry handed out.
    u64 memory_in_use = 0;
    u64 largest_entry = 0;
    bool stopping = false;
    bool delivering = false;  // a thread is giving reports to the job's sink
    // The entry whose output found the base folder refusing; every later report is dropped
    // once it has been delivered (discarding).
    EngineSlot* halted_at = nullptr;
    bool halted = false;
    bool discarding = false;
    // The walker's own: its reports since the last task, and its input file.
    EngineSlot* walk_slot = nullptr;
    CounterView walk_seen;
    char* input_path = nullptr;
    bool inputs_follow = false;
    EngineWorker* workers = nullptr;
    u32 worker_count = 0;
    EntryDispatcher dispatcher{};  // first member's owner: see engine_of_dispatcher
};

namespace {


void slot_free(EngineSlot* slot) {
    if (!slot) return;
    heap_free(slot->events.data);
    slot->~EngineSlot();
    heap_free(slot);
}

EngineSlot* slot_create(ConversionEngine* engine, size_t text_bytes) {
    void* block = heap_alloc(sizeof(EngineSlot) + text_bytes);
    if (!block) return nullptr;
    auto* slot = new (block) EngineSlot;
    slot->engine = engine;
    return slot;
}

// ---- delivering to the job's sink ----

// Gives one report to the job's sink; the caller holds the report mutex.
size_t replay_event(ProgressSink* sink, const u8* at) {
    const u8 kind = at[0];
    if (kind == EVENT_OUTPUT) {
        u32 outcome = 0;
        mem_move(&outcome, at + 1, sizeof outcome);
        const u8 flags = at[1 + sizeof outcome];
        const char* path = reinterpret_cast<const char*>(at + 2 + sizeof outcome);
        sink_output_done(sink, flags & 1 ? path : nullptr, static_cast<int>(outcome));
        return 2 + sizeof outcome + text_length(path) + 1;
    }
    if (kind == EVENT_SOURCE) {
        const char* path = reinterpret_cast<const char*>(at + 2);
        sink_show_source(sink, at[1] & 1 ? path : nullptr);
        return 2 + text_length(path) + 1;
    }
    if (kind == EVENT_LOG) {
        const u8 flags = at[1];
        Message message;
        const size_t packed = flags & 1 ? message_unpack(at + 2, &message) : 0;
        const char* detail = reinterpret_cast<const char*>(at + 2 + packed);
        sink_log_message(sink, flags & 1 ? &message : nullptr, flags & 2 ? detail : nullptr);
        return 2 + packed + text_length(detail) + 1;
    }
    u32 n = 0;
    mem_move(&n, at + 1, sizeof n);
    switch (kind) {
        case EVENT_ENTRY_TOTAL: sink_add_entry_total(sink, n); break;
        case EVENT_ENTRIES_DONE: sink_add_entries_done(sink, n); break;
        case EVENT_FILES_WRITTEN: sink_add_files_written(sink, n); break;
        case EVENT_FILES_DONE: sink_add_files_done(sink, n); break;
        default: break;
    }
    return 1 + sizeof n;
}

void replay_events(ConversionEngine* engine, const EventBuffer& events) {
    if (events.length == 0) return;
    PlatLock lock(engine->report_mutex);
    for (size_t at = 0; at < events.length;) at += replay_event(engine->sink, events.data + at);
}

// Once the base folder refused an output, the job ends after that entry as with one thread:
// the announced entries all count as done, and nothing later is reported.
void finish_halted(ConversionEngine* engine) {
    {
        PlatLock lock(engine->mutex);
        engine->discarding = true;
        engine->halted_at = nullptr;  // the slot is about to be freed
    }
    PlatLock lock(engine->report_mutex);
    ProgressSink* sink = engine->sink;
    if (sink && sink->entry_total > sink->entries_done)
        sink_add_entries_done(sink, sink->entry_total - sink->entries_done);
}

// The first entry not run because of an abort: the job ends there as with one thread, which
// sees the abort before that entry. Every announced entry counts as done; an archive's entry
// ends its input file, and the job's line follows when more files would have come; an input
// that is no archive is where one thread stops with that line. Nothing later is reported
// (the walker may have gone on meanwhile).
void finish_aborted(ConversionEngine* engine, const EngineSlot* slot) {
    {
        PlatLock lock(engine->mutex);
        engine->discarding = true;
    }
    PlatLock lock(engine->report_mutex);
    ProgressSink* sink = engine->sink;
    if (sink && sink->entry_total > sink->entries_done)
        sink_add_entries_done(sink, sink->entry_total - sink->entries_done);
    if (slot->work.counts_entry) sink_add_files_done(sink, 1);
    if (!slot->work.counts_entry || slot->inputs_follow)
        sink_log_id(sink, MessageId::worker_aborted, nullptr);
}

// Frees the chain after giving its reports to the job's sink, in order (the caller is the
// one thread delivering).
void deliver_chain(ConversionEngine* engine, EngineSlot* chain) {
    while (chain) {
        EngineSlot* next = chain->next;
        bool discarding = false;
        bool halting = false;
        {
            PlatLock lock(engine->mutex);
            discarding = engine->discarding;
            halting = engine->halted_at == chain;
        }
        if (!discarding && chain->declined)
            finish_aborted(engine, chain);
        else if (!discarding)
            replay_events(engine, chain->events);
        if (halting) finish_halted(engine);
        slot_free(chain);
        chain = next;
    }
}

// Unlinks the complete slots at the head of the report list.
EngineSlot* take_complete_locked(ConversionEngine* engine) {
    EngineSlot* first = engine->head;
    EngineSlot* last = nullptr;
    for (EngineSlot* slot = first; slot && slot->complete; slot = slot->next) {
        last = slot;
        if (slot->is_task) --engine->in_flight;
        engine->held_reports -= slot->held;
    }
    if (!last) return nullptr;
    engine->head = last->next;
    if (!engine->head) engine->tail = nullptr;
    last->next = nullptr;
    return first;
}

// A report for slot (null: none is pending, give it at once). When memory for holding it
// runs out it is given at once as well: out of order, but not lost. A log line holds its
// message packed and its detail; an output or a source its path.
void record_event(ConversionEngine* engine, EngineSlot* slot, const u8* head, size_t head_length,
                  const char* text, const char* detail, const Message* message = nullptr) {
    const bool is_log = head[0] == EVENT_LOG;
    const bool is_output = head[0] == EVENT_OUTPUT;
    const bool is_source = head[0] == EVENT_SOURCE;
    const char* path_text = text ? text : "";
    const char* detail_text = detail ? detail : "";
    const size_t path_size = is_output || is_source ? text_length(path_text) + 1 : 0;
    const size_t message_size = is_log && message ? message_packed_size(*message) : 0;
    const size_t detail_size = is_log ? text_length(detail_text) + 1 : 0;
    if (slot && buffer_reserve(slot->events, head_length + path_size + message_size + detail_size)) {
        buffer_put(slot->events, head, head_length);
        buffer_put(slot->events, path_text, path_size);
        if (message_size > 0) {
            message_pack(*message, slot->events.data + slot->events.length);
            slot->events.length += message_size;
        }
        buffer_put(slot->events, detail_text, detail_size);
        return;
    }
    PlatLock lock(engine->report_mutex);
    if (is_log) {
        sink_log_message(engine->sink, message, detail);
    } else if (is_output) {
        u32 outcome = 0;
        mem_move(&outcome, head + 1, sizeof outcome);
        sink_output_done(engine->sink, text, static_cast<int>(outcome));
    } else if (is_source) {
        sink_show_source(engine->sink, text);
    } else {
        replay_event(engine->sink, head);
    }
}

void record_counter(ConversionEngine* engine, EngineSlot* slot, EventKind kind, u32 n) {
    u8 head[1 + sizeof n];
    head[0] = kind;
    mem_move(head + 1, &n, sizeof n);
    record_event(engine, slot, head, sizeof head, nullptr, nullptr);
}

void record_log(ConversionEngine* engine, EngineSlot* slot, const Message* message,
                const char* detail) {
    const u8 head[2] = {EVENT_LOG, static_cast<u8>((message ? 1 : 0) | (detail ? 2 : 0))};
    record_event(engine, slot, head, sizeof head, nullptr, detail, message);
}

// What became of one output file (the sink's optional output slot).
void record_output(ConversionEngine* engine, EngineSlot* slot, const char* path, int outcome) {
    const u32 value = static_cast<u32>(outcome);
    u8 head[2 + sizeof value];
    head[0] = EVENT_OUTPUT;
    mem_move(head + 1, &value, sizeof value);
    head[1 + sizeof value] = path ? 1 : 0;
    record_event(engine, slot, head, sizeof head, path, nullptr);
}

// The differences between the totals a sink slot was called with and those seen before, as
// held reports; a call that changed nothing is held as a change of 0 (it still redraws).
void record_entry_counters(ConversionEngine* engine, EngineSlot* slot, CounterView& seen,
                           u32 written, u32 done, u32 total) {
    bool any = false;
    if (total != seen.entry_total) {
        record_counter(engine, slot, EVENT_ENTRY_TOTAL, total - seen.entry_total);
        any = true;
    }
    if (done != seen.entries_done) {
        record_counter(engine, slot, EVENT_ENTRIES_DONE, done - seen.entries_done);
        any = true;
    }
    if (written != seen.files_written) {
        record_counter(engine, slot, EVENT_FILES_WRITTEN, written - seen.files_written);
        any = true;
    }
    if (!any) record_counter(engine, slot, EVENT_ENTRY_TOTAL, 0);
    seen.entry_total = total;
    seen.entries_done = done;
    seen.files_written = written;
}

// The input the walker has begun: shown in its turn, after the reports of the entries before
// it, so that the source shown is the input whose entries are being reported and not the one
// the walker has run ahead to.
void record_source(ConversionEngine* engine, EngineSlot* slot, const char* path) {
    const u8 head[2] = {EVENT_SOURCE, static_cast<u8>(path ? 1 : 0)};
    record_event(engine, slot, head, sizeof head, path, nullptr);
}

void show_now(ConversionEngine* engine, bool source, const char* text) {
    PlatLock lock(engine->report_mutex);
    if (source)
        sink_show_source(engine->sink, text);
    else
        sink_show_destination(engine->sink, text);
}

// ---- the walker's sink ----

ConversionEngine* engine_of(void* user_data) { return static_cast<ConversionEngine*>(user_data); }

// The slot the walker's next report belongs to: none while nothing is pending (reported at
// once, after whatever the walker still holds), else its open slot.
EngineSlot* walk_slot_for_report(ConversionEngine* engine) {
    bool pending = false;
    bool discarding = false;
    {
        PlatLock lock(engine->mutex);
        pending = engine->head != nullptr || engine->delivering;
        discarding = engine->discarding;
    }
    if (discarding) {
        // Nothing after the entry that ended the job is reported: held in a slot that is
        // never given out.
        if (!engine->walk_slot) engine->walk_slot = slot_create(engine, 0);
        return engine->walk_slot;
    }
    if (!pending) {
        if (engine->walk_slot) {
            replay_events(engine, engine->walk_slot->events);
            slot_free(engine->walk_slot);
            engine->walk_slot = nullptr;
        }
        return nullptr;
    }
    if (!engine->walk_slot) engine->walk_slot = slot_create(engine, 0);
    return engine->walk_slot;
}

int walk_abort(void* user_data) { return sink_abort_requested(engine_of(user_data)->sink); }
int walk_format(void* user_data) { return sink_image_format(engine_of(user_data)->sink); }
int walk_level(void* user_data) { return sink_png_level(engine_of(user_data)->sink); }
void walk_source(void* user_data, const char* text) {
    ConversionEngine* engine = engine_of(user_data);
    record_source(engine, walk_slot_for_report(engine), text);
}
void walk_destination(void* user_data, const char* text) {
    show_now(engine_of(user_data), false, text);
}
void walk_file_progress(void* user_data, u32 files_done, u32) {
    ConversionEngine* engine = engine_of(user_data);
    EngineSlot* slot = walk_slot_for_report(engine);
    record_counter(engine, slot, EVENT_FILES_DONE, files_done - engine->walk_seen.files_done);
    engine->walk_seen.files_done = files_done;
}
void walk_entry_progress(void* user_data, u32 written, u32 done, u32 total) {
    ConversionEngine* engine = engine_of(user_data);
    record_entry_counters(engine, walk_slot_for_report(engine), engine->walk_seen, written, done,
                          total);
}
void walk_log(void* user_data, const Message* message, const char* detail) {
    ConversionEngine* engine = engine_of(user_data);
    record_log(engine, walk_slot_for_report(engine), message, detail);
}
void walk_pause(void* user_data) { sink_wait_if_paused(engine_of(user_data)->sink); }
void walk_output(void* user_data, const char* path, int outcome) {
    ConversionEngine* engine = engine_of(user_data);
    record_output(engine, walk_slot_for_report(engine), path, outcome);
}

// ---- a task's sink ----

EngineSlot* slot_of(void* user_data) { return static_cast<EngineSlot*>(user_data); }

int task_abort(void* user_data) { return sink_abort_requested(slot_of(user_data)->engine->sink); }
int task_format(void* user_data) { return slot_of(user_data)->image_format; }
int task_level(void* user_data) { return slot_of(user_data)->png_level; }
void task_source(void* user_data, const char* text) {
    show_now(slot_of(user_data)->engine, true, text);
}
void task_destination(void* user_data, const char* text) {
    show_now(slot_of(user_data)->engine, false, text);
}
void task_file_progress(void* user_data, u32 files_done, u32) {
    EngineSlot* slot = slot_of(user_data);
    record_counter(slot->engine, slot, EVENT_FILES_DONE, files_done - slot->seen.files_done);
    slot->seen.files_done = files_done;
}
void task_entry_progress(void* user_data, u32 written, u32 done, u32 total) {
    EngineSlot* slot = slot_of(user_data);
    record_entry_counters(slot->engine, slot, slot->seen, written, done, total);
}
void task_log(void* user_data, const Message* message, const char* detail) {
    EngineSlot* slot = slot_of(user_data);
    record_log(slot->engine, slot, message, detail);
}
void task_pause(void* user_data) { sink_wait_if_paused(slot_of(user_data)->engine->sink); }
void task_output(void* user_data, const char* path, int outcome) {
    EngineSlot* slot = slot_of(user_data);
    record_output(slot->engine, slot, path, outcome);
}

void attach_task_sink(ProgressSink* sink, EngineSlot* slot) {
    sink->file_total = sink->files_done = sink->entry_total = sink->entries_done =
        sink->files_written = 0;
    sink_set_is_abort_requested(sink, task_abort, slot);
    sink_set_get_image_format(sink, task_format, slot);
    sink_set_get_png_level(sink, task_level, slot);
    sink_set_show_source(sink, task_source, slot);
    sink_set_show_destination(sink, task_destination, slot);
    sink_set_on_file_progress(sink, task_file_progress, slot);
    sink_set_on_entry_progress(sink, task_entry_progress, slot);
    sink_set_on_message(sink, task_log, slot);
    sink_set_wait_if_paused(sink, task_pause, slot);
    sink_set_on_output(sink, task_output, slot);
}

// ---- the naming turn ----

EngineSlot* slot_of_turn(NamingTurn* turn) {
    return reinterpret_cast<EngineSlot*>(reinterpret_cast<char*>(turn) -
                                         offsetof(EngineSlot, turn));
}

void release_turn_locked(EngineSlot* slot) {
    if (slot->naming_done) return;
    slot->naming_done = true;
    ConversionEngine* engine = slot->engine;
    if (engine->turn != slot) return;
    EngineSlot* next = slot->next;
    while (next && (!next->is_task || next->naming_done)) next = next->next;
    engine->turn = next;
    plat_condition_wake_all(engine->turn_moved);
}

// The job's OutputNames live in the walker's PathManager; the entry holding the turn borrows
// them, so that every name of the job is remembered in one place (a discarded one too).
void turn_wait(NamingTurn* turn, PathManager* paths) {
    EngineSlot* slot = slot_of_turn(turn);
    ConversionEngine* engine = slot->engine;
    PlatLock lock(engine->mutex);
    // An entry takes one name; a second one (none of the formats has that) is not ordered.
    while (engine->turn != slot && !slot->naming_done)
        plat_condition_wait(engine->turn_moved, engine->mutex);
    if (slot->naming_done) return;
    paths->outputs = engine->paths->outputs;
    engine->paths->outputs = nullptr;
    slot->holds_outputs = true;
}

void turn_done(NamingTurn* turn, PathManager* paths) {
    EngineSlot* slot = slot_of_turn(turn);
    PlatLock lock(slot->engine->mutex);
    ConversionEngine* engine = slot->engine;
    if (slot->holds_outputs) {
        // The first entry whose output finds the base refusing ends the job.
        if (!engine->halted && output_names_base_failed(paths)) {
            engine->halted = true;
            engine->halted_at = slot;
        }
        engine->paths->outputs = paths->outputs;
        paths->outputs = nullptr;
        slot->holds_outputs = false;
    }
    release_turn_locked(slot);
}

// ---- workers ----

void deliver_ready(ConversionEngine* engine);

// Opens the task's input unless the worker has it open already, and goes to the entry.
bool prepare_input(EngineWorker* worker, EngineSlot* slot, ErrorRecord* err) {
    const size_t length = text_length(slot->input_path);
    if (!worker->input || !worker->input_path || text_length(worker->input_path) != length ||
        mem_compare(worker->input_path, slot->input_path, length) != 0) {
        stream_destroy(worker->input);
        worker->input = nullptr;
        heap_free(worker->input_path);
        worker->input_path = nullptr;
        Stream* input = file_stream_create();
        if (!input || !input->open(input, slot->input_path, STREAM_READ, STREAM_OPEN_EXISTING)) {
            stream_destroy(input);
            error_set(err, MessageId::engine_no_input);
            return false;
        }
        worker->input = input;
        worker->input_path = text_duplicate(slot->input_path);
    }
    if (!stream_seek64(worker->input, slot->work.position, STREAM_SEEK_BEGIN)) {
        error_set(err, MessageId::engine_no_position);
        return false;
    }
    return true;
}

bool prepare_paths(PathManager* paths, const EngineSlot* slot) {
    paths->skip_existing = slot->engine->paths->skip_existing;
    paths->moment = slot->moment;
    path_manager_clear_relative_dirs(paths);
    path_manager_clear_extra_dirs(paths);
    if (!path_manager_set_base(paths, slot->base_dir)) return false;
    if (slot->relative_dir && !path_manager_push_relative_dir(paths, slot->relative_dir))
        return false;
    return slot->extra_dir[0] == '\0' || path_manager_push_extra_dir(paths, slot->extra_dir);
}

bool decide_locked(ConversionEngine* engine, bool run) {
    ++engine->decided;
    plat_condition_wake_all(engine->work_ready);
    return run;
}

// Whether a task taken by a worker runs: no abort seen before it. Tasks are told in the order
// they were taken (a worker held by a pause holds up the ones taken after its own), so that
// every task before the first declined one ran and none after it did: the job's reports can
// end there as with one thread.
bool may_run(ConversionEngine* engine, EngineSlot* slot) {
    {
        PlatLock lock(engine->mutex);
        while (engine->decided != slot->order) plat_condition_wait(engine->work_ready, engine->mutex);
        if (engine->aborted) return decide_locked(engine, false);
    }
    const bool abort = sink_abort_requested(engine->sink) != 0;
    PlatLock lock(engine->mutex);
    if (abort) engine->aborted = true;
    return decide_locked(engine, !abort);
}

void run_task(EngineWorker* worker, EngineSlot* slot) {
    ConversionEngine* engine = worker->engine;
    ProgressSink* sink = worker->sink;
    ErrorRecord* err = worker->err;
    attach_task_sink(sink, slot);
    // An entry boundary: a pause holds the worker here, an abort starts nothing new.
    sink_wait_if_paused(engine->sink);
    if (!may_run(engine, slot)) {
        slot->declined = true;
        if (slot->work.counts_entry) sink_add_entries_done(sink, 1);
        return;
    }
    {
        PlatLock lock(engine->mutex);
        if (engine->halted) return;  // the job ends before this entry: nothing is reported
    }
    slot->image_format = sink_image_format(engine->sink);
    slot->png_level = sink_png_level(engine->sink);

    error_clear(err);
    error_clear_file_names(err);
    if (slot->error_name) error_push_file_name(err, slot->error_name);
    bool ready = true;
    if (!prepare_paths(&worker->paths, slot)) {
        error_set(err, MessageId::engine_no_folders);
        ready = false;
    }
    if (ready && !prepare_input(worker, slot, err)) ready = false;
    if (!ready) {
        sink_log_error(sink, err);
        if (slot->work.counts_entry) sink_add_entries_done(sink, 1);
        return;
    }
    worker->paths.naming_turn = &slot->turn;
    slot->work.run(slot->work, worker->input, &worker->paths, sink, err);
    worker->paths.naming_turn = nullptr;
}

// Whether the walker may hand out another entry: the report list holds fewer than the
// window's count of tasks, or its slots take less than ENGINE_REPORT_MEMORY. The walker
// thus runs ahead of a slow entry by as many quick ones as their reports fit into that
// memory, so that workers do not idle while the slow one is the next to report.
bool room_locked(const ConversionEngine* engine) {
    return engine->in_flight < engine->window || engine->held_reports < ENGINE_REPORT_MEMORY;
}

// Whether a task may start now: what the running tasks hold and its own stays within
// ENGINE_MEMORY_BASE + (workers + 2) x the largest entry so far; a task always starts when
// nothing runs.
bool fits_locked(const ConversionEngine* engine, const EngineSlot* slot) {
    if (engine->memory_in_use == 0) return true;
    const u64 bound = ENGINE_MEMORY_BASE + (engine->worker_count + 2ull) * engine->largest_entry;
    return engine->memory_in_use + slot->memory <= bound;
}

void worker_main(void* argument) {
    auto* worker = static_cast<EngineWorker*>(argument);
    ConversionEngine* engine = worker->engine;
    for (;;) {
        EngineSlot* slot = nullptr;
        {
            PlatLock lock(engine->mutex);
            // The first task waits until it fits into the memory bound (or nothing runs).
            while (!engine->stopping && !(engine->queue_head && fits_locked(engine, engine->queue_head)))
                plat_condition_wait(engine->work_ready, engine->mutex);
            slot = engine->queue_head;
            if (!slot) break;
            slot->order = engine->taken++;
            engine->memory_in_use += slot->memory;
            engine->queue_head = slot->next_queued;
            if (!engine->queue_head) engine->queue_tail = nullptr;
        }
        run_task(worker, slot);
        {
            PlatLock lock(engine->mutex);
            engine->memory_in_use -= slot->memory;
            plat_condition_wake_all(engine->work_ready);
            release_turn_locked(slot);
            // Its reports are held from now on until their turn.
            slot->held += slot->events.capacity;
            engine->held_reports += slot->events.capacity;
            slot->complete = true;
            // From here on the slot may be delivered and freed by another thread.
            plat_condition_wake_all(engine->slot_done);
        }
        // The reports are given as soon as their turn has come, even while the walker waits
        // (paused, or for room).
        deliver_ready(engine);
    }
    stream_destroy(worker->input);
    worker->input = nullptr;
    heap_free(worker->input_path);
    worker->input_path = nullptr;
}

void worker_free(EngineWorker& worker) {
    sink_destroy(worker.sink);
    error_record_destroy(worker.err);
    path_manager_destroy(&worker.paths);
}

// ---- the walker's side ----

// Gives every complete slot at the head of the report list to the job's sink, in order.
// Any thread may call it (the worker that completed a slot, the walker): one delivers at a
// time, and it goes on until nothing is ready, so a slot completed meanwhile is not missed.
void deliver_ready(ConversionEngine* engine) {
    plat_mutex_lock(engine->mutex);
    if (engine->delivering) {
        plat_mutex_unlock(engine->mutex);
        return;
    }
    engine->delivering = true;
    for (;;) {
        EngineSlot* chain = take_complete_locked(engine);
        if (!chain) break;
        plat_mutex_unlock(engine->mutex);
        deliver_chain(engine, chain);
        plat_mutex_lock(engine->mutex);
    }
    engine->delivering = false;
    plat_condition_wake_all(engine->slot_done);
    plat_mutex_unlock(engine->mutex);
}

size_t text_size(const char* text) { return text ? text_length(text) + 1 : 0; }

char* put_text(char*& at, const char* text) {
    if (!text) return nullptr;
    char* start = at;
    const size_t n = text_length(text) + 1;
    mem_move(at, text, n);
    at += n;
    return start;
}

}  // namespace

ConversionEngine* engine_create(u32 workers, ProgressSink* sink, PathManager* paths) {
    if (workers == 0 || !paths) return nullptr;
    void* block = heap_alloc(sizeof(ConversionEngine));
    if (!block) return nullptr;
    auto* engine = new (block) ConversionEngine;
    engine->sink = sink;
    engine->paths = paths;
    engine->mutex = plat_mutex_create();
    engine->report_mutex = plat_mutex_create();
    engine->work_ready = plat_condition_create();
    engine->slot_done = plat_condition_create();
    engine->turn_moved = plat_condition_create();
    engine->walk_sink = sink_create();
    engine->workers = static_cast<EngineWorker*>(heap_alloc(sizeof(EngineWorker) * workers));
    if (!engine->mutex || !engine->report_mutex || !engine->work_ready || !engine->slot_done ||
        !engine->turn_moved || !engine->walk_sink || !engine->workers) {
        engine_destroy(engine);
        return nullptr;
    }
    ProgressSink* walk = engine->walk_sink;
    sink_set_is_abort_requested(walk, walk_abort, engine);
    sink_set_get_image_format(walk, walk_format, engine);
    sink_set_get_png_level(walk, walk_level, engine);
    sink_set_show_source(walk, walk_source, engine);
    sink_set_show_destination(walk, walk_destination, engine);
    sink_set_on_file_progress(walk, walk_file_progress, engine);
    sink_set_on_entry_progress(walk, walk_entry_progress, engine);
    sink_set_on_message(walk, walk_log, engine);
    sink_set_wait_if_paused(walk, walk_pause, engine);
    sink_set_on_output(walk, walk_output, engine);

    // As many workers as start; none at all leaves the job to its own thread.
    for (u32 i = 0; i < workers; ++i) {
        EngineWorker* worker = new (&engine->workers[i]) EngineWorker;
        worker->engine = engine;
        worker->sink = sink_create();
        worker->err = error_record_create(0);
        const bool ready = worker->sink && worker->err && path_manager_init(&worker->paths);
        worker->thread = ready ? plat_thread_create(worker_main, worker) : nullptr;
        if (!worker->thread) {
            worker_free(*worker);
            break;
        }
        ++engine->worker_count;
    }
    if (engine->worker_count == 0) {
        engine_destroy(engine);
        return nullptr;
    }
    engine->window = ENGINE_SLOTS_PER_WORKER * engine->worker_count;
    return engine;
}

void engine_destroy(ConversionEngine* engine) {
    if (!engine) return;
    if (engine->worker_count > 0) {
        engine_drain(engine);
        {
            PlatLock lock(engine->mutex);
            engine->stopping = true;
            plat_condition_wake_all(engine->work_ready);
        }
        for (u32 i = 0; i < engine->worker_count; ++i) {
            plat_thread_join(engine->workers[i].thread);
            worker_free(engine->workers[i]);
        }
    }
    slot_free(engine->walk_slot);
    heap_free(engine->workers);
    heap_free(engine->input_path);
    sink_destroy(engine->walk_sink);
    plat_condition_destroy(engine->turn_moved);
    plat_condition_destroy(engine->slot_done);
    plat_condition_destroy(engine->work_ready);
    plat_mutex_destroy(engine->report_mutex);
    plat_mutex_destroy(engine->mutex);
    engine->~ConversionEngine();
    heap_free(engine);
}

ProgressSink* engine_walk_sink(ConversionEngine* engine) {
    return engine ? engine->walk_sink : nullptr;
}

bool engine_begin_input(ConversionEngine* engine, const char* path, bool inputs_follow) {
    if (!engine || !path) return false;
    engine->inputs_follow = inputs_follow;
    heap_free(engine->input_path);
    engine->input_path = text_duplicate(path);
    return engine->input_path != nullptr;
}

bool engine_dispatch(ConversionEngine* engine, const EntryWork& work, const PathManager* paths,
                     const ErrorRecord* err) {
    if (!engine || !work.run || !work.name || !engine->input_path || !paths || !paths->base_dir)
        return false;
    const char* error_name = error_file_name(err);
    const char* relative_dir = path_manager_relative_dir(paths);
    const char* extra_dir = path_manager_extra_dir(paths);
    const size_t texts = text_size(work.name) + text_size(engine->input_path) +
                         text_size(error_name) + text_size(paths->base_dir) +
                         text_size(relative_dir) + text_size(extra_dir);
    EngineSlot* slot = slot_create(engine, texts);
    if (!slot) return false;
    char* at = reinterpret_cast<char*>(slot + 1);
    slot->is_task = true;
    slot->turn = NamingTurn{turn_wait, turn_done};
    slot->work = work;
    slot->work.name = put_text(at, work.name);
    slot->moment = paths->moment;
    if (work.file_time) {
        slot->time = *work.file_time;
        slot->work.file_time = &slot->time;
    }
    slot->input_path = put_text(at, engine->input_path);
    slot->inputs_follow = engine->inputs_follow;
    slot->error_name = put_text(at, error_name);
    slot->base_dir = put_text(at, paths->base_dir);
    slot->relative_dir = put_text(at, relative_dir);
    slot->extra_dir = put_text(at, extra_dir);

    {
        PlatLock lock(engine->mutex);
        // What the walker reported since the last task comes before this one.
        for (EngineSlot* item : {engine->walk_slot, slot}) {
            if (!item) continue;
            item->complete = item->complete || !item->is_task;
            item->held = sizeof(EngineSlot) + (item == slot ? texts : 0) +
                         (item->is_task ? 0 : item->events.capacity);
            engine->held_reports += item->held;
            if (engine->tail)
                engine->tail->next = item;
            else
                engine->head = item;
            engine->tail = item;
        }
        engine->walk_slot = nullptr;
        // A size that is not known ("the rest of the stream") counts as one of 2^40 bytes.
        const u64 stated = u64_from_pair(work.size_low, work.size_high);
        const u64 size = stated < ENGINE_MEMORY_UNKNOWN ? stated : ENGINE_MEMORY_UNKNOWN;
        if (size > engine->largest_entry) engine->largest_entry = size;
        slot->memory = work.memory < ENGINE_MEMORY_UNKNOWN ? work.memory : ENGINE_MEMORY_UNKNOWN;
        if (!engine->turn) engine->turn = slot;
        if (engine->queue_tail)
            engine->queue_tail->next_queued = slot;
        else
            engine->queue_head = slot;
        engine->queue_tail = slot;
        ++engine->in_flight;
        plat_condition_wake_all(engine->work_ready);
    }
    // Bounded: wait for room (the workers give out what is ready meanwhile).
    deliver_ready(engine);
    PlatLock lock(engine->mutex);
    while (!room_locked(engine)) plat_condition_wait(engine->slot_done, engine->mutex);
    return true;
}

void engine_drain(ConversionEngine* engine) {
    if (!engine) return;
    for (;;) {
        deliver_ready(engine);
        PlatLock lock(engine->mutex);
        if (!engine->head && !engine->delivering) break;
        plat_condition_wait(engine->slot_done, engine->mutex);
    }
    if (engine->walk_slot) {
        bool discarding = false;
        {
            PlatLock lock(engine->mutex);
            discarding = engine->discarding;
        }
        if (!discarding) replay_events(engine, engine->walk_slot->events);
        slot_free(engine->walk_slot);
        engine->walk_slot = nullptr;
    }
}

bool engine_base_failed(ConversionEngine* engine) {
    if (!engine) return false;
    PlatLock lock(engine->mutex);
    // While an entry borrows the record of names, the walker's holds none; halted says it.
    return engine->halted || output_names_base_failed(engine->paths);
}

namespace {

ConversionEngine* engine_of_dispatcher(EntryDispatcher* dispatcher) {
    return reinterpret_cast<ConversionEngine*>(reinterpret_cast<char*>(dispatcher) -
                                               offsetof(ConversionEngine, dispatcher));
}
bool dispatcher_dispatch(EntryDispatcher* dispatcher, const EntryWork& work,
                         const PathManager* paths, const ErrorRecord* err) {
    return engine_dispatch(engine_of_dispatcher(dispatcher), work, paths, err);
}
void dispatcher_drain(EntryDispatcher* dispatcher) { engine_drain(engine_of_dispatcher(dispatcher)); }
bool dispatcher_base_failed(EntryDispatcher* dispatcher) {
    return engine_base_failed(engine_of_dispatcher(dispatcher));
}

}  // namespace

EntryDispatcher* engine_dispatcher(ConversionEngine* engine) {
    if (!engine) return nullptr;
    engine->dispatcher = EntryDispatcher{dispatcher_dispatch, dispatcher_drain, dispatcher_base_failed};
    return &engine->dispatcher;
}
