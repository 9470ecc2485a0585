/*
 * Drives file streams through their function pointers on real files and checks what opening,
 * closing and failing leave on disk. The usual course is to make a folder, open a stream on a path
 * below it with access and flag bits, use and close it, then look at the folder. One stream object
 * can be opened repeatedly, so position, size, name and delete_on_close must belong to the current
 * file only. Further tests make allocations fail one by one or give paths that must be refused.
 */
#include "io/file_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/heap.h"
#include "platform/platform.h"
#include "support/allocation_failure.h"
#include "support/owners.h"
#include "support/temp_dir.h"

namespace {

bool exists(const std::string& path) { return plat_path_attributes(path.c_str()) != PLAT_ATTR_MISSING; }

// Keeps the trailing backslash, so a file name can be appended directly. Without a path or a
// backslash, rfind gives npos, npos + 1 wraps to 0 and the result is empty, which the caller has
// to check.
std::string executable_folder() {
    char* exe = plat_executable_path();
    std::string folder = exe ? exe : "";
    heap_free(exe);
    return folder.substr(0, folder.rfind('\\') + 1);  // the name part is ASCII
}

// A marker recognised by its address: the table rows and the comparison use this one pointer, so
// its text is never compared with a file's content.
constexpr const char* MISSING = "<missing>";

TEST(FileStream, AccessAndFlagsDecideHowTheFileOpens) {
    struct Row {
        const char* name;
        bool file_exists;  // f.bin holds "abc" beforehand
        const char* path;  // below the test folder
        u32 access;
        u32 flags;
        bool opens;
        bool readable;
        bool writable;           // then "X" is written at the start
        const char* content;     // of path after destroy, or MISSING
        bool new_folder_exists;  // "new" below the test folder afterwards
    };
    const u32 R = STREAM_READ, W = STREAM_WRITE;
    // The flags are bits: 1 open_existing, 2 create_always, 4 open_always, 8 delete_on_close. Of
    // the first three the lowest set bit wins, so 1 | 2 creates nothing and 2 | 4 truncates. With
    // none of them set only an existing file opens, as for 0, 8 and 16. readable means that a byte
    // comes back: a file truncated with R | W has none to give.
    const Row rows[] = {
        {"access 0, flags 0: read an existing file", true, "f.bin", 0, 0, true, true, false, "abc", false},
        {"flags 0 never creates", false, "new\\sub\\f.bin", W, 0, false, false, false, MISSING, false},
        {"flags 8 alone is open_existing + delete_on_close", true, "f.bin", W, 8, true, false, true, MISSING, false},
        {"flags 8 alone on a missing file creates nothing", false, "new\\f.bin", W, 8, false, false, false, MISSING, false},
        {"bits above the low four are ignored", true, "f.bin", R, 16, true, true, false, "abc", false},
        {"create_always makes the missing folders", false, "new\\sub\\f.bin", W, 2, true, false, true, "X", true},
        {"create_always truncates", true, "f.bin", R | W, 2, true, false, true, "X", false},
        {"open_always keeps the content", true, "f.bin", R | W, 4, true, true, true, "Xbc", false},
        {"open_always creates file and folders", false, "new\\sub\\f.bin", W, 4, true, false, true, "X", true},
        {"open_existing wins over create_always", false, "new\\sub\\f.bin", W, 1 | 2, false, false, false, MISSING, false},
        {"create_always wins over open_always", true, "f.bin", W, 2 | 4, true, false, true, "X", false},
        {"delete_on_close removes the file, not the folders", false, "new\\sub\\f.bin", W, 2 | 8, true, false, true, MISSING, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Requested for each row, because a file or a new folder left by an earlier row would
        // spoil file_exists and new_folder_exists.
        const std::string dir = test_temp_dir();
        ASSERT_FALSE(dir.empty());
        if (row.file_exists) {
            ASSERT_TRUE(test_write_file(dir + "f.bin", "abc"));
        }
        const std::string path = dir + row.path;
        StreamPtr h(file_stream_create());
        ASSERT_NE(h.get(), nullptr);
        EXPECT_EQ(h.get()->open(h.get(), path.c_str(), row.access, row.flags), row.opens ? 1 : 0);
        if (row.opens) {
            char byte = 0;
            EXPECT_EQ(h.get()->read(h.get(), &byte, 1), row.readable ? 1u : 0u);
            if (row.readable) {
                EXPECT_EQ(byte, 'a');
            }
            // A successful read has moved the position to 1. Without going back, open_always on
            // abc would leave aXc instead of Xbc.
            EXPECT_TRUE(stream_seek64(h.get(), 0, STREAM_SEEK_BEGIN));
            EXPECT_EQ(h.get()->write(h.get(), "X", 1), row.writable ? 1u : 0u);
        } else {
            EXPECT_EQ(h.get()->name(h.get()), nullptr);
        }
        // Called after failed opens too. The disk is examined only afterwards because
        // delete_on_close takes effect here.
        h.get()->close(h.get());
        if (row.content == MISSING) EXPECT_FALSE(exists(path));
        else EXPECT_EQ(test_read_file(path), row.content);
        EXPECT_EQ(exists(dir + "new"), row.new_folder_exists);
    }
}

TEST(FileStream, NameIsTheResolvedPathWhileOpen) {
    const std::string dir = test_temp_dir();
    const std::string path = dir + "a.bin";
    StreamPtr h(file_stream_create());
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS));
    EXPECT_STREQ(h.get()->name(h.get()), path.c_str());
    h.get()->close(h.get());
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    h.get()->close(h.get());  // closing a closed stream does nothing
    EXPECT_FALSE(h.get()->open(h.get(), (dir + "missing.bin").c_str(), STREAM_READ, STREAM_OPEN_EXISTING));
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    EXPECT_TRUE(exists(path));
}

TEST(FileStream, ReopeningClosesThePreviousFileWithItsDeleteOnClose) {
    const std::string dir = test_temp_dir();
    StreamPtr h(file_stream_create());
    // Not closed explicitly: the second open has to close probe.bin and carry out its
    // delete_on_close.
    ASSERT_TRUE(h.get()->open(h.get(), (dir + "probe.bin").c_str(), STREAM_WRITE,
                          STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE));
    ASSERT_TRUE(test_write_file(dir + "b.bin", "b"));
    ASSERT_TRUE(h.get()->open(h.get(), (dir + "b.bin").c_str(), STREAM_READ, STREAM_OPEN_EXISTING));
    EXPECT_FALSE(exists(dir + "probe.bin"));
    h.get()->close(h.get());
    EXPECT_EQ(test_read_file(dir + "b.bin"), "b");  // its own flags had no delete_on_close
}

TEST(FileStream, ReopeningStartsAtTheNewFilesPositionAndSize) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "a.bin", "abcdef"));
    ASSERT_TRUE(test_write_file(dir + "b.bin", "xy"));
    StreamPtr h(file_stream_create());
    ASSERT_TRUE(h.get()->open(h.get(), (dir + "a.bin").c_str(), STREAM_READ, STREAM_OPEN_EXISTING));
    char buffer[8] = {};
    // Reading 4 of 6 bytes and asking for the size gives the stream a position and a size from
    // a.bin, which would show up in the checks on b.bin if they were kept.
    ASSERT_EQ(h.get()->read(h.get(), buffer, 4), 4u);
    u64 value = 0;
    ASSERT_TRUE(stream_size64(h.get(), &value));
    EXPECT_EQ(value, 6u);
    ASSERT_TRUE(h.get()->open(h.get(), (dir + "b.bin").c_str(), STREAM_READ, STREAM_OPEN_EXISTING));
    ASSERT_TRUE(stream_tell64(h.get(), &value));
    EXPECT_EQ(value, 0u);
    ASSERT_TRUE(stream_size64(h.get(), &value));
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(h.get()->read(h.get(), buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    ASSERT_TRUE(stream_tell64(h.get(), &value));
    EXPECT_EQ(value, 2u);
}

// On Windows the share mode (read only) keeps any other handle from writing a file that a
// FileStream holds. Elsewhere another writer is possible: a stream with write access sees
// its growth at every request, a read-only stream at its first request for the size (later
// ones repeat that answer; an input file changed during a job is not supported).
TEST(FileStream, SizeWhileAnotherHandleWritesTheFile) {
    const u32 accesses[] = {STREAM_READ, STREAM_READ | STREAM_WRITE};
    for (const u32 access : accesses) {
        SCOPED_TRACE(access);
        const std::string path = test_temp_dir() + "f.bin";
        ASSERT_TRUE(test_write_file(path, "abc"));
        StreamPtr h(file_stream_create());
        ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), access, STREAM_OPEN_EXISTING));
        char byte = 0;
        ASSERT_EQ(h.get()->read(h.get(), &byte, 1), 1u);
        StreamPtr other(file_stream_create());
        const int opened = other.get()->open(other.get(), path.c_str(), STREAM_WRITE, STREAM_OPEN_EXISTING);
#ifdef _WIN32
        EXPECT_EQ(opened, 0);
#else
        ASSERT_EQ(opened, 1);
        ASSERT_TRUE(stream_seek64(other.get(), 0, STREAM_SEEK_END));
        ASSERT_EQ(other.get()->write(other.get(), "de", 2), 2u);
        u64 value = 0;
        // This is the first size request of h, made after de was appended, so both access modes
        // report 3 + 2 = 5.
        ASSERT_TRUE(stream_size64(h.get(), &value));
        EXPECT_EQ(value, 5u);
        // The file grows to 6 bytes here. A read-only stream would go on answering 5, so this step
        // is left to the one with write access.
        if (access & STREAM_WRITE) {
            ASSERT_EQ(other.get()->write(other.get(), "f", 1), 1u);
            ASSERT_TRUE(stream_size64(h.get(), &value));
            EXPECT_EQ(value, 6u);
        }
        ASSERT_TRUE(stream_tell64(h.get(), &value));
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(h.get()->read(h.get(), &byte, 1), 1u);
        EXPECT_EQ(byte, 'b');
#endif
    }
}

// Transfers report 0 bytes and the other calls return 0, so a caller can tell the failure from the
// result alone.
TEST(FileStream, ClosedStreamRefusesEveryOperation) {
    StreamPtr h(file_stream_create());
    ASSERT_NE(h.get(), nullptr);
    char buffer[4] = {};
    u32 low = 1, high = 1;
    EXPECT_EQ(h.get()->read(h.get(), buffer, 4), 0u);
    EXPECT_EQ(h.get()->write(h.get(), buffer, 4), 0u);
    EXPECT_EQ(h.get()->tell(h.get(), &low, &high), 0);
    EXPECT_EQ(h.get()->seek(h.get(), 0, 0, STREAM_SEEK_BEGIN), 0);
    EXPECT_EQ(h.get()->size(h.get(), &low, &high), 0);
    EXPECT_EQ(h.get()->flush(h.get()), 0);
    EXPECT_EQ(h.get()->open(h.get(), nullptr, STREAM_READ, 0), 0);
}

TEST(FileStream, FolderCreationStopsAtAFileInTheWay) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "blocker", "x"));
    StreamPtr h(file_stream_create());
    // blocker is a file, so the folder sub can't be made below it. The open has to fail as a whole
    // and leave the content of the blocking file alone.
    EXPECT_FALSE(h.get()->open(h.get(), (dir + "blocker\\sub\\f.bin").c_str(), STREAM_WRITE,
                           STREAM_CREATE_ALWAYS));
    EXPECT_EQ(h.get()->name(h.get()), nullptr);
    EXPECT_EQ(test_read_file(dir + "blocker"), "x");
}

TEST(FileStream, RelativePathResolvesAgainstTheExecutablesFolder) {
    const std::string folder = executable_folder();
    ASSERT_FALSE(folder.empty());
    // Unique, and removed again by delete_on_close.
    const std::string dir = test_temp_dir();
    // The search for the last underscore starts in front of the final separator of dir, and up to
    // eight characters behind it make the name unique. The file lands beside the executable, where
    // a fixed name could collide with another run.
    const std::string name = "rvconv_relative_" + dir.substr(dir.rfind('_', dir.size() - 2) + 1,
                                                             8) + ".tmp";
    StreamPtr h(file_stream_create());
    ASSERT_TRUE(h.get()->open(h.get(), name.c_str(), STREAM_WRITE,
                          STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE));
    EXPECT_EQ(std::string(h.get()->name(h.get())), folder + name);
    EXPECT_TRUE(exists(folder + name));
    h.get()->close(h.get());
    EXPECT_FALSE(exists(folder + name));
}

// 表 and ソ end with the byte 0x5C, which is no separator inside them.
TEST(FileStream, DoubleByteNamesWithTrailByte5CAreCreatedAndReopened) {
    const std::string dir = test_temp_dir();
    const std::string path = dir + "表\\ソ\\表ソ.txt";
    {
        StreamPtr h(file_stream_create());
        ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS));
        EXPECT_EQ(h.get()->write(h.get(), "data", 4), 4u);
    }
    EXPECT_EQ(plat_path_attributes((dir + "表").c_str()) & PLAT_ATTR_DIRECTORY, PLAT_ATTR_DIRECTORY);
    EXPECT_EQ(plat_path_attributes((dir + "表\\ソ").c_str()) & PLAT_ATTR_DIRECTORY, PLAT_ATTR_DIRECTORY);
    StreamPtr h(file_stream_create());
    ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), STREAM_READ, STREAM_OPEN_EXISTING));
    EXPECT_STREQ(h.get()->name(h.get()), path.c_str());
    char buffer[8] = {};
    EXPECT_EQ(h.get()->read(h.get(), buffer, 8), 4u);
    EXPECT_STREQ(buffer, "data");

    PlatFindData data;
    PlatFind* find = plat_find_first((dir + "表\\ソ\\*.txt").c_str(), &data);
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(data.name, "表ソ.txt");
    EXPECT_FALSE(data.unusable);
    plat_find_close(find);
}

TEST(FileStream, SizeOfAFileOfFourGibibytesMinusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "a sparse file of 4 GiB is not made under Wine";
#endif
    const std::string path = test_temp_dir() + "big.bin";
    StreamPtr h(file_stream_create());
    ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), STREAM_READ | STREAM_WRITE,
                          STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE));
    // Seeking beyond the end and writing the last byte leaves a sparse file.
    ASSERT_TRUE(h.get()->seek(h.get(), 0xFFFFFFFE, 0, STREAM_SEEK_BEGIN));
    // One byte at position 0xFFFFFFFE makes the size 0xFFFFFFFF, the largest that fits in the low
    // half alone.
    ASSERT_EQ(h.get()->write(h.get(), "z", 1), 1u);
    u32 low = 0, high = 1;
    ASSERT_TRUE(h.get()->size(h.get(), &low, &high));
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(h.get()->tell(h.get(), &low, &high));
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, 0u);
    // Positions travel as 64-bit pairs both ways.
    ASSERT_TRUE(h.get()->seek(h.get(), 0, 1, STREAM_SEEK_BEGIN));
    // Low 0 and high 1 are position 2^32, one byte past the end of the file. Seeking there is
    // allowed and doesn't change the size.
    ASSERT_TRUE(h.get()->tell(h.get(), &low, &high));
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 1u);
    // Two halves of all ones are the 64-bit value -1, so the offset from the end lands on the last
    // byte, the z written above.
    ASSERT_TRUE(h.get()->seek(h.get(), 0xFFFFFFFF, 0xFFFFFFFF, STREAM_SEEK_END));
    char last = 0;
    EXPECT_EQ(h.get()->read(h.get(), &last, 1), 1u);
    EXPECT_EQ(last, 'z');
}

TEST(FileStream, CreateFailsCleanlyWithoutMemory) {
    const i64 live = heap_test_live_blocks();
    const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
        Stream* s = file_stream_create();
        EXPECT_EQ(s == nullptr, failure.hit());
        stream_destroy(s);
        EXPECT_EQ(heap_test_live_blocks(), live);
    });
    EXPECT_EQ(failures, 1u);
}

// Every allocation of open (the path copies, the executable's path, the platform's
// conversions) fails in turn: open reports 0, the stream stays closed, nothing leaks. The
// folders exist beforehand: a failed existence test of a missing folder only means that
// creating it is tried, which may well succeed.
TEST(FileStream, OpenFailsCleanlyAtEveryAllocation) {
    const std::string dir = test_temp_dir();
    struct Row {
        const char* path;  // below the test folder, or relative when no folder is used
        bool relative;
        u32 flags;
    };
    // The relative row adds the step that asks for the executable's path; the other goes through
    // folder names. Both delete the file on close, so every round starts without it.
    const Row rows[] = {
        {"new\\sub\\f.bin", false, STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE},
        {"rvconv_alloc_probe.tmp", true, STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string path = row.relative ? std::string(row.path) : dir + row.path;
        StreamPtr h(file_stream_create());
        ASSERT_NE(h.get(), nullptr);
        // This first open makes the folders new and sub, which stay when close deletes the file,
        // so later rounds find them present.
        ASSERT_TRUE(h.get()->open(h.get(), path.c_str(), STREAM_WRITE, row.flags));
        h.get()->close(h.get());
        // Counted while the closed stream exists, so its own memory belongs to the baseline and
        // each round must return to the same number.
        const i64 live = heap_test_live_blocks();
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            // The same stream serves all rounds of a row, so a failed open also has to leave it
            // fit for the next one.
            const int opened = h.get()->open(h.get(), path.c_str(), STREAM_WRITE, row.flags);
            if (failure.hit()) {
                EXPECT_EQ(opened, 0) << "allocation " << failure.number;
                EXPECT_EQ(h.get()->name(h.get()), nullptr);
                EXPECT_EQ(h.get()->write(h.get(), "x", 1), 0u);
            } else {
                EXPECT_EQ(opened, 1);
            }
            h.get()->close(h.get());
            EXPECT_EQ(heap_test_live_blocks(), live);
        });
        EXPECT_GE(failures, 2u);
    }
}

#ifndef _WIN32
TEST(FileStream, DriveAndUncPathsFailOnPosixAndCreateNothing) {
    // A drive path, a share path and a server name with no share behind it. create_always makes
    // missing folders, so a path wrongly taken as relative could leave traces.
    const char* paths[] = {"C:\\rvconv\\x.bin", "\\\\server\\share\\x.bin", "\\\\server"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        StreamPtr h(file_stream_create());
        EXPECT_FALSE(h.get()->open(h.get(), path, STREAM_WRITE, STREAM_CREATE_ALWAYS));
        EXPECT_EQ(h.get()->name(h.get()), nullptr);
    }
    // Had the drive path been joined to the executable's folder, a folder named C: could now stand
    // there.
    EXPECT_FALSE(exists(executable_folder() + "C:"));
}
#endif

}  // namespace
