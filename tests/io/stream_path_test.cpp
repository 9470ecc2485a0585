// How FileStream (prepare_file_path) and MemoryStream (resolve_stream_name) resolve names.
#include <gtest/gtest.h>

#include <string>

#include "io/file_stream.h"
#include "base/heap.h"
#include "io/memory_stream.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// Returns the executable's path up to and including its last '\': "C:\tools\app.exe" has it at
// index 8, so 9 characters, "C:\tools\", remain. Without any '\', or with a null path, rfind gives
// npos, npos + 1 wraps to 0 and the result is empty, which the tests refuse with an assertion.
std::string executable_folder() {
    char* exe = plat_executable_path();
    std::string folder = exe ? exe : "";
    heap_free(exe);
    return folder.substr(0, folder.rfind('\\') + 1);
}

TEST(StreamPath, BothStreamsResolveNamesAlike) {
    const std::string exe = executable_folder();
    ASSERT_FALSE(exe.empty());
    struct Row {
        const char* name;
        std::string resolved;
    };
    // Rooted names stay as they are; the others get exe put in front. As exe ends in '\', a name
    // that starts with a single one yields two in a row on Windows, such as "C:\tools\\abs\f".
    const Row rows[] = {
        {"C:\\out\\a\\b.png", "C:\\out\\a\\b.png"},
        {"z:\\x", "z:\\x"},
        {"\\\\server\\share\\a.bin", "\\\\server\\share\\a.bin"},
        {"\\\\", "\\\\"},
        {"data\\sys.pac", exe + "data\\sys.pac"},
        {"表\\ソ.bin", exe + "表\\ソ.bin"},
        {"", exe},
        // "C:" without '\' is no drive path.
        {"C:x", exe + "C:x"},
        // A single leading '\' is the root on POSIX; on Windows it is relative.
        {"\\abs\\f", PLAT_BACKSLASH_IS_ROOT ? std::string("\\abs\\f") : exe + "\\abs\\f"},
    };
    // Only the names matter in this test, so one byte that is not read is enough for the memory
    // stream.
    char block[1] = {};
    Stream* file = file_stream_create();
    Stream* memory = memory_stream_create(block, 1, 0, STREAM_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(memory, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(prepare_file_path(file, row.name, 0));
        EXPECT_EQ(std::string(file->name(file)), row.resolved);
        ASSERT_TRUE(resolve_stream_name(memory, row.name));
        EXPECT_EQ(std::string(memory->name(memory)), row.resolved);
    }
    // A null name fails and also drops the name kept from the last row.
    EXPECT_FALSE(prepare_file_path(file, nullptr, 0));
    EXPECT_EQ(file->name(file), nullptr);
    EXPECT_FALSE(resolve_stream_name(memory, nullptr));
    EXPECT_EQ(memory->name(memory), nullptr);
    EXPECT_FALSE(prepare_file_path(nullptr, "a", 0));
    EXPECT_FALSE(resolve_stream_name(nullptr, "a"));
    stream_destroy(file);
    stream_destroy(memory);
}

// A stream reopened under its own name: open frees the stored name on the way, so the
// name given must not be read after that.
TEST(StreamPath, ReopeningUnderTheStreamsOwnName) {
    const std::string exe = executable_folder();
    ASSERT_FALSE(exe.empty());

    Stream* file = file_stream_create();
    ASSERT_NE(file, nullptr);
    const std::string path = test_temp_dir() + "sub\\a.bin";
    ASSERT_TRUE(file->open(file, path.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS));
    ASSERT_TRUE(stream_write_exact(file, "abc", 3));
    // The argument points into the stream's own storage. Reading "abc" back afterwards shows that
    // the reopened stream stands at the start of the same file.
    ASSERT_TRUE(file->open(file, file->name(file), STREAM_READ, STREAM_OPEN_EXISTING));
    EXPECT_EQ(std::string(file->name(file)), path);
    char read[3] = {};
    EXPECT_TRUE(stream_read_exact(file, read, 3));
    EXPECT_EQ(std::string(read, 3), "abc");
    ASSERT_TRUE(prepare_file_path(file, file->name(file), 1));
    EXPECT_EQ(std::string(file->name(file)), path);
    stream_destroy(file);

    char block[1] = {};
    Stream* memory = memory_stream_create(block, 1, 0, STREAM_READ);
    ASSERT_NE(memory, nullptr);
    ASSERT_TRUE(memory->open(memory, "data\\bg.pgd", STREAM_READ, STREAM_OPEN_EXISTING));
    // The stored name is already rooted by now, so resolving it once more must not put the folder
    // in front a second time.
    ASSERT_TRUE(memory->open(memory, memory->name(memory), STREAM_READ, STREAM_OPEN_EXISTING));
    EXPECT_EQ(std::string(memory->name(memory)), exe + "data\\bg.pgd");
    ASSERT_TRUE(resolve_stream_name(memory, memory->name(memory)));
    EXPECT_EQ(std::string(memory->name(memory)), exe + "data\\bg.pgd");
    stream_destroy(memory);
}

}  // namespace
