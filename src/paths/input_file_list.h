// InputFileList: the files one conversion job works through, filled from a selection
// buffer. A selection buffer is a run of NUL-terminated cp932 texts ended by an empty
// text: either a folder followed by paths relative to it, or one full path.
#pragma once
#include "base/types.h"

struct InputFileList {
    u32 count;
    char* folder;  // ends with '\' unless empty
    char** names;  // count texts, relative to folder
};

void file_list_init(InputFileList* list);
void file_list_clear(InputFileList* list);
// 1 on success; on failure (null argument, no memory, overflow) the list is empty.
int file_list_set(InputFileList* list, const char* selection);
u32 file_list_count(const InputFileList* list);
// Length of the folder; -1 when the list or its folder is null.
i32 file_list_folder_length(const InputFileList* list);
// New heap text folder + names[index], or null.
char* file_list_path(const InputFileList* list, u32 index);
