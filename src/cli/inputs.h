// The inputs of one rvconv command as selection buffers: the files of the command line,
// grouped by folder as the open-file dialog would give them, or every file of a --batch
// folder as the directory listing gives them.
#pragma once
#include "io/text_buffer.h"
#include "base/types.h"

class Reporter;
struct CliOptions;

// A path argument (UTF-8 in the platform's own form) as a full, normalised internal path
// without a trailing separator (a root keeps its own). Null with a one-line reason in error
// when it cannot be represented in code page 932 or memory runs out.
char* cli_resolve_path(const char* utf8, TextBuffer* error);

struct Selection {
    char* buffer;    // selection buffer (heap)
    u32 file_count;  // texts after the folder, or 1 for a single full path
    u64* sizes;      // each file's size in bytes, in the buffer's order (heap); 0 if unknown
    u32* arguments;  // FILE...: each file's index among the inputs (heap); --batch: null
};

class SelectionList {
public:
    SelectionList() = default;
    ~SelectionList();
    SelectionList(const SelectionList&) = delete;
    SelectionList& operator=(const SelectionList&) = delete;

    // Takes the buffer, the sizes (may be null: measured here) and the argument indices (may
    // be null); false (all freed) when
    // memory runs out.
    bool add(char* buffer, u32 file_count, u64* sizes = nullptr, u32* arguments = nullptr);
    u32 count() const { return count_; }
    const Selection& operator[](u32 i) const { return items_[i]; }
    u32 file_total() const;
    u64 byte_total() const;

private:
    Selection* items_ = nullptr;
    u32 count_ = 0;
    u32 capacity_ = 0;
};

// One selection per run of consecutive files in the same folder, in argument order: one
// file gives its full path, several give the folder and then their names. A file that is
// missing, cannot be opened or is no plain file (a folder: those go with --batch) is
// reported to the reporter in one line and left out; the others are converted.
bool cli_select_files(const char* const* inputs, u32 count, Reporter* reporter,
                      SelectionList* out, TextBuffer* error);
// Every file below the folder (only those directly in it unless recursive), in the
// listing's order. Names that cannot be represented in code page 932 are reported to the
// reporter as warnings and left out.
bool cli_select_folder(const char* folder_utf8, bool recursive, Reporter* reporter,
                       SelectionList* out, TextBuffer* error);

// Creates the folder and every missing folder above it (internal path). False with a
// reason when a part of it is a file or cannot be created.
bool cli_make_folder(const char* internal_path, TextBuffer* error);

// Whether two full internal paths name the same file: the same text (letter case ignored on
// Windows) or, when both exist, the same file.
bool cli_same_path(const char* a, const char* b);
// Whether the full internal path lies below folder, at any depth.
bool cli_path_below(const char* folder, const char* path);


// What both commands do first: open the --log file and collect the inputs. False after the
// reason has been reported.
bool cli_prepare(const CliOptions& options, Reporter* reporter, SelectionList* selections);
