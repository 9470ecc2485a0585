// rvconv's two commands: converting (FILE... or --batch DIR) and listing (--list).
#pragma once
#include "cli/options.h"

// Exit statuses.
inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_LOGGED = 1;     // the job ran to its end but logged something
inline constexpr int CLI_EXIT_USAGE = 2;      // nothing converted
inline constexpr int CLI_EXIT_ENDED_EARLY = 3;  // a failure ended the job before its last file

int cli_convert(const CliOptions& options);
int cli_list(const CliOptions& options);
