// The four forms of the pack, each run to its end on a PackRun: the exit status.
#pragma once
#include "pack/pack_run.h"

// The original rebuilt from the folder its conversion wrote.
int pack_rebuild(PackRun* run);
// A new archive of every file below the folder.
int pack_new_archive(PackRun* run);
// One PGD from a picture, or one BGM from an audio file.
int pack_single(PackRun* run);
