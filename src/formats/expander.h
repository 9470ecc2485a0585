// The conversion's walk: the one container walk (formats/container_walk.h) with a visitor
// that converts every entry through file_output, nested containers included, or hands the
// entries of an archive to the job's engine. An Expander is that walk over one container
// already recognised.
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "formats/container.h"
#include "io/stream.h"

struct PathManager;

// One entry's remaining work, as the walking thread hands it out.
struct EntryWork {
    // Runs on another thread with the entry's own stream (positioned at its first byte), a
    // PathManager holding the walker's folders of the moment, the entry's sink and an
    // ErrorRecord whose file name is the walker's of the moment. Does its own reporting.
    void (*run)(const EntryWork& work, Stream* stream, PathManager* paths, ProgressSink* sink,
                ErrorRecord* err);
    const char* name;  // copied
    u64 position;      // where the entry starts in the current input file
    u32 size_low;
    u32 size_high;
    const FileTime* file_time;  // copied; null: none
    u32 depth;
    const void* format;  // the caller's constant table (a ContainerFormat row), passed through
    // The entry counts one done entry of its own (a container's entry): when it is not run
    // (abort) or cannot be prepared, the dispatcher counts it.
    bool counts_entry;
    u64 memory;  // the most its conversion takes from the heap (entry_memory_need)
};

// Where entries are handed out: the job's engine (core/conversion_engine.h) on several threads.
struct EntryDispatcher {
    // False when the work could not be handed out (out of memory): the caller then calls
    // drain and does the work itself.
    bool (*dispatch)(EntryDispatcher* dispatcher, const EntryWork& work, const PathManager* paths,
                     const ErrorRecord* err);
    // Waits until everything handed out has been reported.
    void (*drain)(EntryDispatcher* dispatcher);
    // In place of output_names_base_failed, whose record the handed-out entries borrow.
    bool (*base_failed)(EntryDispatcher* dispatcher);
};

struct Expander {
    void* decoder;  // the format's decoder record; owned
    // Walks all entries; 0 only for a null argument or when the PathManager or ErrorRecord
    // stacks could not be restored (the message is left in err). Failures of single entries
    // are logged through the sink, one line each, and extraction goes on.
    int (*extract_all)(Expander* expander, PathManager* paths, ProgressSink* sink,
                       ErrorRecord* err);
    // Destroys the decoder (which puts the stream back at the container's start), then
    // zeroes and frees the record; the decoder's result.
    int (*destroy)(Expander* expander, ErrorRecord* err);
    u32 depth;  // nesting level of this container (1: the walk starts at the top)
    // Null: every entry is converted on the calling thread. Otherwise where the entries that
    // are no archives of their own are handed out (not owned; nested archives share it).
    EntryDispatcher* dispatcher;
    const ContainerFormat* format;
};

using ExpanderCreateFn = Expander* (*)(const char* name, Stream* stream, u32 size_low,
                                       u32 size_high, const FileTime* file_time,
                                       ErrorRecord* err);

// The container starts at the stream's position; size (all bits set = the rest of the
// stream) is clipped to the rest. Null with err clear: the data is not of this format.
// Null with err set: a failure to report. The stream is back at its starting position.
Expander* expander_create(const ContainerFormat& format, const char* name, Stream* stream, u64 size,
                          const FileTime* file_time, ErrorRecord* err);
// The same for the rows of PAC, BGM and PGD.
Expander* pac_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);
Expander* bgm_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);
Expander* pgd_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);

// Null-tolerant calls through the record's slots.
int expander_extract_all(Expander* expander, PathManager* paths, ProgressSink* sink,
                         ErrorRecord* err);
int expander_destroy(Expander* expander, ErrorRecord* err);

// Offers the data at the stream's position (the rest of the stream) to the formats of trial
// in the table's order and converts what the first that takes it holds, handing an archive's
// entries out to dispatcher when one is given; 1 when a format took it and its walk ended
// well. 0 when none took it (err clear) or on a failure (err set).
int expander_convert(ContainerTrial trial, const char* name, Stream* stream, PathManager* paths,
                     ProgressSink* sink, ErrorRecord* err, EntryDispatcher* dispatcher);
