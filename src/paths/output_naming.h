// Output naming: the full path of every output file. Never overwrites anything: a taken
// name gets leading underscores, then the relative directory a two-digit suffix; a path is
// only handed out after a probe file has been created there (and deleted again).
#pragma once
#include "io/types.h"

struct PathManager;

// base_dir + relative directory (possibly numbered) + extra directory + name, with the
// extension replaced (null keeps the name's own). The extra directory and the name are made
// safe to write on every platform (see make_portable_components). Heap text owned by the
// caller, or null when no path could be made.
char* make_output_path(PathManager* paths, const char* name, const char* extension);

// How make_output_path_choice ended.
enum class OutputNameOutcome {
    first_choice,  // the path is the first candidate: no underscores, no folder number
    renamed,       // the path is a later candidate
    skipped,       // null: skip_existing is set and the first candidate is taken
    failed,        // null: no path could be made
};
// make_output_path that also tells which candidate it took. With paths->skip_existing only
// the first candidate is tried: when something stands there the result is null with the
// outcome skipped, and nothing is created.
char* make_output_path_choice(PathManager* paths, const char* name, const char* extension,
                              OutputNameOutcome* outcome);

// Rewrites every '\'-separated component of text so that Windows takes it as a plain file
// or folder name, the same on every platform: bytes 0x00-0x1F and < > : " | ? * outside
// double-byte characters become '_'; a run of '.' and ' ' ending a component becomes '_'s;
// a component whose part before its first '.' is a device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, any case) gets '_' appended to that part (NUL.png -> NUL_.png).
// Writes the result to dst (which may be null to measure) and returns its length; dst needs
// room for that length + 1. text and dst must not overlap.
size_t make_portable_components(const char* text, char* dst);
