// Pack in the dialog: the pack library's slots, run on its thread with a DialogContext, as
// the sink's slots are for a conversion. Abort, Pause, the progress bars and the log work as
// in a conversion: each replaced or added entry, every warning and the refusal become log
// lines in the dialog's language, and the job ends with one summary line.
#pragma once
#include "base/types.h"

struct DialogContext;

// The folder converting the file original on its own writes below output (the output
// folder, a full path): an archive sys.pac goes into sys_pac, named by the pack library as
// the conversion names it; a PGD or BGM into convert. Heap text without a final separator,
// or null when out of memory.
char* dialog_pack_converted_folder(const char* output, const char* original);
// Whether the folder is named as converting the archive file writes it (sys_pac for sys.pac,
// ASCII letters in either case), or so with the two digits a taken folder name gets.
bool dialog_pack_folder_named_for(const char* folder, const char* file);
// Whether the file's extension is one of the game's: .pac, .pgd or .bgm.
bool dialog_pack_is_game_file(const char* path);

// Starts rebuilding original (a full path) from folder into output_folder (made when
// missing) on the pack's own thread; context (the job's, with its events) then belongs to
// the pack, which ends the job with dialog_end_job. False when it did not start: nothing ran
// and context is still the caller's.
bool dialog_pack_start(DialogContext* context, const char* original, const char* folder,
                       const char* output_folder);
