// How FileStream and MemoryStream resolve the path or name given to open.
#pragma once
#include "base/types.h"

// Resolves path: a drive path ("C:\...") or a UNC path ("\\server\share\...") is taken
// unchanged, and so is a '\' root path where that is the file system's root (POSIX); any
// other path is appended to the executable's folder. Returns a heap text with 10 spare
// bytes, or null when memory runs out or the executable's path is not available.
// *folder_start receives the index from which a '\' ends a folder that may be created.
char* stream_resolve_path(const char* path, size_t* folder_start);
