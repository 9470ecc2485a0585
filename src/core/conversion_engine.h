// ConversionEngine: the entries of one job converted on several worker threads with exactly
// the result of one thread. The job's thread walks the inputs and containers as before (the
// walker) and hands each entry's remaining work out in entry order; workers probe, decode,
// encode and write. Three orders are kept:
//   - names: an entry takes its output name only in its turn (entry order, see NamingTurn),
//     and the turn passes on once the name is reserved, so every name is the one-thread name
//     (the job's one record of names, where a discarded name stays taken, is lent to the
//     entry holding the turn);
//   - reports: every log line and counter change of an entry is held in the entry's slot and
//     given to the job's sink in entry order, together with the walker's own reports (and
//     the inputs it shows as sources), so lines come whole and in one-thread order and
//     counters only grow;
//   - memory: the entries handed out and not yet reported are at most
//     ENGINE_SLOTS_PER_WORKER x workers, or as many as fit into ENGINE_REPORT_MEMORY (their
//     records, texts and held reports); the walker waits for room. A slow entry next in
//     turn thus does not stop the hand-out of the quick ones behind it. Only running
//     entries hold their data, and an entry converting holds at most what its dispatcher
//     said it takes (EntryWork::memory, entry_memory_need: told from the entry's headers,
//     the PGD buffers, the picture, its filtered rows and output): entries start, in
//     order, only while the running ones are counted to hold at most ENGINE_MEMORY_BASE +
//     (workers + 2) x the largest entry, so that a job of many large entries stays within
//     64 MiB + (workers + 2) x its largest entry at any number of workers. One entry always
//     runs: an entry that needs more than the bound waits only until the ones before it are
//     done.
//
// Threads and the job's sink: its report slots (counters, log, source, destination, output)
// are called by one thread at a time (whichever completed the entry whose turn it is, or the
// walker); its questions (abort, pause, format, level) by every worker, so they must be safe
// to call from several threads at once. Before a worker starts an entry it waits while
// paused and checks for abort, in entry order: an abort starts no new entry, and the reports
// end at the first entry not started as the one-thread job's do when it sees the abort
// there (every announced entry counts as done, the aborted line where one thread gives it),
// however far the walker has gone on meanwhile. The image format and the PNG level are
// asked when an entry starts and hold for the whole entry.
#pragma once
#include "report/error_record.h"
#include "report/progress_sink.h"
#include "formats/expander.h"
#include "io/stream.h"

struct PathManager;
struct ConversionEngine;

inline constexpr u32 ENGINE_SLOTS_PER_WORKER = 4;
// What the entries waiting for their turn to report may hold beyond that count: some
// thousand entries (a record of 264 bytes, its paths and its lines each).
inline constexpr u64 ENGINE_REPORT_MEMORY = 1ull << 20;
// The rest of the 64 MiB is the process's own and the walker's: the program, its libraries
// and threads (under 4 MiB resident with 15 workers), an archive's index (at most 2.5 MiB)
// and the held reports (ENGINE_REPORT_MEMORY). 15 bitmaps of 1280 x 720 RGBA to PNG
// (7.78 MiB each) still run at once beside their largest entry's 17 x 3.52 MiB.
inline constexpr u64 ENGINE_MEMORY_BASE = 57ull << 20;
// A size or need beyond this (a size not known) counts as this.
inline constexpr u64 ENGINE_MEMORY_UNKNOWN = 1ull << 40;

// Starts workers threads (>= 1) reporting to sink. paths is the walker's PathManager: its
// OutputNames (the job's memory of names) serve every entry, lent to the one holding the
// naming turn; the walker itself takes names only after engine_drain. Null when memory or
// threads run out; the job then converts on its own thread.
ConversionEngine* engine_create(u32 workers, ProgressSink* sink, PathManager* paths);
// Waits for every entry handed out, reports everything, ends the threads and frees all.
void engine_destroy(ConversionEngine* engine);

// The sink the walker uses in place of the job's: its reports take their place in entry
// order; its questions go to the job's sink.
ProgressSink* engine_walk_sink(ConversionEngine* engine);
// The input file whose entries are handed out next (copied); inputs_follow: more files come
// after it (an abort before one of its entries ends the job with a line, as with one
// thread). False when out of memory.
bool engine_begin_input(ConversionEngine* engine, const char* path, bool inputs_follow);
// Hands out work on the current input with the walker's folders (paths) and error file
// name (err) of the moment. May wait for room. False when it could not be handed out (out
// of memory): the caller then calls engine_drain and does the work itself.
bool engine_dispatch(ConversionEngine* engine, const EntryWork& work, const PathManager* paths,
                     const ErrorRecord* err);
// Waits until everything handed out has been reported.
void engine_drain(ConversionEngine* engine);
// True once the base output folder refused an output (output_names_base_failed): the job
// ends as with one thread after that entry. Its line is the last one reported; what was
// handed out after it is dropped, and the entries announced count as done. The walker asks
// this in place of output_names_base_failed, whose record the entries borrow.
bool engine_base_failed(ConversionEngine* engine);
// The engine as the expanders see it (dispatch, drain, base_failed above).
EntryDispatcher* engine_dispatcher(ConversionEngine* engine);
