// The name output naming gives an entry below its output folder: composed here once for
// output_file_reserve (each candidate), --list (the first choice) and the packer (the way
// back from a converted folder to the entries it came from).
#pragma once
#include "base/heap_block.h"
#include "base/types.h"

// A taken name gets leading underscores, tried in turn: none, then 1 ... 9.
inline constexpr u32 NAME_ATTEMPTS = 10;

// An entry name taken apart for composing its output names.
struct EntryNameParts {
    HeapBlock<char> normalized;       // the name, normalized
    HeapBlock<char> folders;          // the extra directory + the name's folder part
    const char* file_part = nullptr;  // in normalized
};
// False when out of memory or when the name cannot be normalized.
bool entry_name_split(const char* extra_dir, const char* name, EntryNameParts* parts);

// folders (the extra directory and the normalized name's folder part, each ending in '\')
// + `underscores` leading underscores + file_part, with the extension replaced (null keeps
// the name's own), into work (room for those texts + 1); then every component made
// portable into dst (null to measure; room for the length returned + 1).
size_t entry_name_compose(const char* folders, const char* file_part, u32 underscores, const char* extension,
                          char* work, char* dst);

// extra_dir (path_manager_extra_dir) + the entry name, taken apart and composed as above. Heap
// text, or null when out of memory.
char* entry_output_name(const char* extra_dir, const char* name, u32 underscores, const char* extension);
