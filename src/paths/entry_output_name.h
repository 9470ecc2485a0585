// The name that output naming gives an entry below its output folder when nothing stands in
// the way: the way back from a converted folder to the entries it came from.
#pragma once
#include "io/types.h"

// extra_dir (path_manager_extra_dir) + the entry name's folders + `underscores` leading
// underscores + its file part, with the extension replaced (null keeps the name's own) and
// every component made portable, exactly as make_output_path composes it. Heap text, or null
// when out of memory.
char* entry_output_name(const char* extra_dir, const char* name, u32 underscores, const char* extension);
