// Expanders: one per container format, each wrapping the format's decoder and extracting
// every entry through file_output. PAC extraction also offers each entry to the PAC, BGM and
// PGD factories first, so archives nest.
#pragma once
#include "core/error_record.h"
#include "core/progress_sink.h"
#include "io/stream.h"

struct DecoderFormat;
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
    const void* format;  // the caller's constant table, passed through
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
    u32 depth;  // PAC nesting level of this container: 1 unless made for an entry
    // Null: every entry is converted on the calling thread. Otherwise where the entries that
    // are no archives of their own are handed out (not owned; nested archives share it).
    EntryDispatcher* dispatcher;
};

using ExpanderCreateFn = Expander* (*)(const char* name, Stream* stream, u32 size_low,
                                       u32 size_high, const FileTime* file_time,
                                       ErrorRecord* err);

// The container starts at the stream's position; size (all bits set = the rest of the
// stream) is clipped to the rest. Null with err clear: the data is not of this format.
// Null with err set: a failure to report. The stream is back at its starting position.
Expander* pac_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);
Expander* bgm_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);
Expander* pgd_expander_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                              const FileTime* file_time, ErrorRecord* err);

// The game's container formats in one table: the order in which data is offered to them
// (PAC, then BGM, then PGD) and how deep archives nest. The worker, the expanders, --list and
// the fuzz targets all read it.
// Archives nest as deep as the input's size allows; extraction goes no deeper than this
// many PAC levels (the input file being level 1). An entry of a PAC at the last level is
// not opened as an archive: it is logged and then converted or written like any other.
inline constexpr u32 CONTAINER_MAX_DEPTH = 64;

struct ContainerFormat {
    const char* kind;  // "pac", "bgm", "pgd": the listing's kind column
    const DecoderFormat* decoder;
    ExpanderCreateFn create_expander;
    // The archive format: its entries are offered to the container formats again (itself
    // first, one level deeper), and an input of it is extracted into a folder of its own;
    // what the others hold goes below convert\ instead.
    bool nests;
    // For data no format took: 1 with what is damaged in err when the data carries this
    // format's own marks yet breaks its rules (null: the format cannot tell).
    int (*describe_damage)(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err);
};

inline constexpr u32 CONTAINER_FORMAT_COUNT = 3;
// In the order of trial.
extern const ContainerFormat CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT];

// Data at the stream's position that no format took: 1 with the message of the first format
// whose marks it carries and whose rules it breaks (a damaged archive or picture, not
// merely other data); 0 with err untouched otherwise. The stream is put back.
int container_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err);
// Appended to the damage's message when the data was written as it stands.
extern const char CONTAINER_COPIED_UNCONVERTED[];

// Null-tolerant calls through the record's slots.
int expander_extract_all(Expander* expander, PathManager* paths, ProgressSink* sink,
                         ErrorRecord* err);
int expander_destroy(Expander* expander, ErrorRecord* err);
