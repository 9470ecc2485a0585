// --pack: the way back from converted files to the game's own. Rebuilding an archive from the
// folder that converting it wrote, a new archive from a folder tree, one PGD from a picture
// and one BGM from an audio file.
#pragma once
#include "cli/options.h"

int cli_pack(const CliOptions& options);
