// Helpers shared by the POSIX backend's files.
#pragma once
#include <errno.h>

#include "base/heap_block.h"
#include "platform/common/boundary.h"

// The exact UTF-8 -> cp932 mapping of this backend.
PlatEncodeCp932 posix_cp932_encoder();
// Drive ("C:...") and UNC ("\\server...") paths: they name nothing on POSIX.
bool posix_has_no_native_form(const char* path);

// Holds a native path (plat_path_to_native) for the duration of one call; get() is null when
// there is none.
class NativePath : public HeapBlock<char> {
public:
    explicit NativePath(const char* internal) : HeapBlock<char>(plat_path_to_native(internal)) {}
};

// Opens through open_call (open or openat), again while a signal interrupts it: the
// descriptor, or -1 with errno set.
template <typename OpenCall>
int posix_open(OpenCall open_call) {
    int fd;
    do {
        fd = open_call();
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An open file: its descriptor.
struct PlatFile {
    int fd;
};

// An open folder: its descriptor.
struct PlatDir {
    int fd;
};
