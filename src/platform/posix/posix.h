// Helpers shared by the POSIX backend's files.
#pragma once
#include "platform/common/boundary.h"

// The exact UTF-8 -> cp932 mapping of this backend.
PlatEncodeCp932 posix_cp932_encoder();
// Drive ("C:...") and UNC ("\\server...") paths: they name nothing on POSIX.
bool posix_has_no_native_form(const char* path);

// An open file: its descriptor.
struct PlatFile {
    int fd;
};

// An open folder: its descriptor.
struct PlatDir {
    int fd;
};
