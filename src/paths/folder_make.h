// Making an output folder and every missing folder above it.
#pragma once
#include "base/types.h"
#include "platform/platform.h"

enum class FolderMakeFault { none, out_of_memory, not_a_folder, cannot_create };
// Why folder_make failed: the folder concerned (heap text, internal; null for out_of_memory)
// and, for cannot_create, the system's code.
struct FolderMakeProblem {
    FolderMakeFault fault = FolderMakeFault::none;
    char* path = nullptr;
    PlatError code = 0;
};
void folder_make_problem_clear(FolderMakeProblem* problem);

// Creates the folder (a full internal path) and every missing folder above it. True when it
// stands as a folder afterwards; false with *problem filled when a part of it is a file or
// cannot be created.
bool folder_make(const char* internal_path, FolderMakeProblem* problem);

// Length of the root a full internal path starts with ("\", "C:\", "\\server\share\"); a
// separator at or before it is never cut off.
size_t path_root_length(const char* path);
