// Which search entries the Windows backend takes for links.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "platform/win32/win32.h"

namespace {

// Only links lead elsewhere; a folder that merely carries a reparse point (a cloud-file
// placeholder of a synchronised folder, say) holds files of its own and must be listed.
TEST(Win32Find, OnlySymbolicLinksAndJunctionsAreLinks) {
    constexpr DWORD FOLDER = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD REPARSE = FILE_ATTRIBUTE_REPARSE_POINT;
    const struct Row {
        const char* what;
        DWORD attributes;
        DWORD tag;
        bool is_link;
    } rows[] = {
        {"plain folder", FOLDER, 0, false},
        {"folder symbolic link", FOLDER | REPARSE, IO_REPARSE_TAG_SYMLINK, true},
        {"junction", FOLDER | REPARSE, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"file symbolic link", REPARSE, IO_REPARSE_TAG_SYMLINK, true},
        {"cloud-file placeholder folder", FOLDER | REPARSE, 0x9000301Au, false},
        {"deduplicated file", REPARSE, 0x80000013u, false},
        // The tag means nothing without the attribute.
        {"no reparse point", FOLDER, IO_REPARSE_TAG_SYMLINK, false},
    };
    for (const Row& row : rows) EXPECT_EQ(win32_is_link(row.attributes, row.tag), row.is_link) << row.what;
}

}  // namespace
#endif
