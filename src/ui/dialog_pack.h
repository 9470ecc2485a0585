// Pack in the dialog: the pack library's slots, run on its thread with a DialogContext, as
// the sink's slots are for a conversion. Abort, Pause, the progress bars and the log work as
// in a conversion: each replaced or added entry, every warning and the refusal become log
// lines in the dialog's language, and the job ends with one summary line.
#pragma once
#include "io/types.h"

struct DialogContext;
struct PackResult;

// The pack's summary line in the dialog's language: what was kept, replaced and added and
// where it was written; else why nothing was written (refusal: the refusal's line, may be
// null) or that it was aborted; then the job's original. Heap text or null.
char* dialog_pack_summary(const PackResult& result, const char* refusal, const char* original);

// Starts rebuilding original (a full path) from folder into output_folder (made when
// missing) on the pack's own thread; context (the job's, with its events) then belongs to
// the pack, which ends the job with dialog_end_job. False when it did not start: nothing ran
// and context is still the caller's.
bool dialog_pack_start(DialogContext* context, const char* original, const char* folder,
                       const char* output_folder);
