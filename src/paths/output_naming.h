// Output naming: the components of output paths made plain on every platform. The paths
// themselves are taken by output_file_reserve (paths/output_file.h): base_dir + relative
// directory (possibly numbered) + extra directory + name, with the extension replaced, a
// taken name getting leading underscores and then the relative directory a two-digit suffix.
#pragma once
#include "base/types.h"

// Rewrites every '\'-separated component of text so that Windows takes it as a plain file
// or folder name, the same on every platform: bytes 0x00-0x1F and < > : " | ? * outside
// double-byte characters become '_'; a run of '.' and ' ' ending a component becomes '_'s;
// a component whose part before its first '.' is a device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, any case) gets '_' appended to that part (NUL.png -> NUL_.png).
// Writes the result to dst (which may be null to measure) and returns its length; dst needs
// room for that length + 1. text and dst must not overlap.
size_t make_portable_components(const char* text, char* dst);
