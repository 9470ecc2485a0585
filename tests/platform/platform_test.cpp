/*
 * Runs the platform layer against the real system: searches, lookups, files and folders, process
 * folders, events, threads, text conversion and opening files below a folder. Paths go in and come
 * out as cp932 with backslashes on both Windows and POSIX, so Japanese literals here have to be
 * compiled as cp932, while UTF-8 is spelled out in hex. Texts the layer returns are heap blocks
 * that the caller frees; searches, files and events have their own closing calls. Several tests
 * repeat a call with one allocation failing at a time and expect a plain failure, with as many
 * live blocks as before.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/native_files.h"
#include "support/temp_dir.h"

namespace {

// Ordering by name alone is enough, because names within one folder are unique; equality also
// checks the kind of entry.
struct Entry {
    std::string name;
    bool is_directory;
    bool operator<(const Entry& other) const { return name < other.name; }
    bool operator==(const Entry& other) const {
        return name == other.name && is_directory == other.is_directory;
    }
};

// Every entry of a search, sorted, and the status it ended with.
std::vector<Entry> find_all(const std::string& pattern, PlatFindStatus* status) {
    std::vector<Entry> entries;
    PlatFindData data;
    // The first call already delivers an entry, so the loop stores before it asks for the next.
    // The status call takes no handle, so it is read right after the last step, before the close.
    // A search that found nothing passes null to the close.
    PlatFind* find = plat_find_first(pattern.c_str(), &data);
    for (bool more = find != nullptr; more; more = plat_find_next(find, &data))
        entries.push_back({data.name, data.is_directory});
    *status = plat_find_status();
    plat_find_close(find);
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool take_ok(char* text) {
    const bool ok = text != nullptr;
    heap_free(text);
    return ok;
}

// The text is copied before its block is freed. "<null>" keeps a failed call apart from a valid
// empty text.
std::string take(char* text) {
    std::string copy = text ? text : "<null>";
    heap_free(text);
    return copy;
}

TEST(PlatformFind, PatternsFoldersAndStatus) {
    const std::string dir = test_temp_dir();
    for (const char* name : {"a.pac", "B.PAC", "c.txt", "noext", "表.pac"})
        ASSERT_TRUE(test_write_file(dir + name, "x"));
    ASSERT_TRUE(plat_create_directory((dir + "sub").c_str()));

    struct Row {
        const char* pattern;
        std::vector<Entry> entries;
        PlatFindStatus end;
    };
    // Entries are listed as std::string sorts them, by unsigned byte: capitals before small
    // letters, and 表 last because its lead byte is above ASCII. A search that found files also
    // ends with no_match, once there are no more. no_folder is for a missing folder, even if the
    // last part has no wildcard.
    const Row rows[] = {
        {"*.pac", {{"B.PAC", false}, {"a.pac", false}, {"表.pac", false}}, PlatFindStatus::no_match},
        {"*.PaC", {{"B.PAC", false}, {"a.pac", false}, {"表.pac", false}}, PlatFindStatus::no_match},
        {"*", {{".", true}, {"..", true}, {"B.PAC", false}, {"a.pac", false}, {"c.txt", false},
               {"noext", false}, {"sub", true}, {"表.pac", false}}, PlatFindStatus::no_match},
        {"?.txt", {{"c.txt", false}}, PlatFindStatus::no_match},
        {"c.txt", {{"c.txt", false}}, PlatFindStatus::no_match},
        {"sub", {{"sub", true}}, PlatFindStatus::no_match},
        {"*.bmp", {}, PlatFindStatus::no_match},
        {"missing.bmp", {}, PlatFindStatus::no_match},
        {"nofolder\\*", {}, PlatFindStatus::no_folder},
        {"nofolder\\a.pac", {}, PlatFindStatus::no_folder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        // No row ends with found, so a status that was not written would be noticed.
        PlatFindStatus status = PlatFindStatus::found;
        EXPECT_EQ(find_all(dir + row.pattern, &status), row.entries);
        EXPECT_EQ(status, row.end);
    }
    PlatFindData data;
    EXPECT_EQ(plat_find_first(nullptr, &data), nullptr);
    EXPECT_FALSE(plat_find_next(nullptr, &data));
    plat_find_close(nullptr);
}

// A search that runs out of memory ends with the status failed; it never hands out a
// damaged entry.
TEST(PlatformFind, AllocationFailuresFailTheSearch) {
    const std::string dir = test_temp_dir();
    for (const char* name : {"a.pac", "表.pac"}) ASSERT_TRUE(test_write_file(dir + name, "x"));
    const std::vector<Entry> all = {{"a.pac", false}, {"表.pac", false}};
    // A pattern with a wildcard and a plain name are both tried, since each must report running
    // out of memory.
    for (const char* pattern : {"*.pac", "a.pac"}) {
        SCOPED_TRACE(pattern);
        const i64 live = heap_test_live_blocks();
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            PlatFindStatus status = PlatFindStatus::found;
            const std::vector<Entry> entries = find_all(dir + pattern, &status);
            if (failure.hit()) {
                // The entries before the failure are intact; then the search ends failed.
                for (const Entry& entry : entries)
                    EXPECT_NE(std::find(all.begin(), all.end(), entry), all.end()) << entry.name;
                // A failed run may not look like a complete one: of the two files that *.pac
                // matches, at most one may have been delivered.
                EXPECT_LT(entries.size(), all.size());
                EXPECT_EQ(status, PlatFindStatus::failed);
            } else if (std::string(pattern) == "a.pac") {
                EXPECT_EQ(entries, std::vector<Entry>{all[0]});
            } else {
                EXPECT_EQ(entries, all);
            }
            EXPECT_EQ(heap_test_live_blocks(), live);
        });
        EXPECT_GE(failures, 1u);
    }
}

// A lookup that cannot be made says so; it never passes for a missing file.
TEST(PlatformPath, LookupTellsAFailureFromAMissingFile) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "表.dat", "x"));
    const struct {
        std::string path;
        bool missing;
        bool folder;
    } rows[] = {{dir + "表.dat", false, false}, {dir, false, true}, {dir + "missing", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            u32 attributes = 0x12345;
            // The return value says whether the question could be answered at all. A missing file
            // is an answer: the call returns true and the attributes are PLAT_ATTR_MISSING.
            const bool looked_up = plat_path_lookup(row.path.c_str(), &attributes);
            if (failure.hit()) {
                EXPECT_FALSE(looked_up);
            } else {
                ASSERT_TRUE(looked_up);
                EXPECT_EQ(attributes == PLAT_ATTR_MISSING, row.missing);
                if (!row.missing) {
                    EXPECT_EQ((attributes & PLAT_ATTR_DIRECTORY) != 0, row.folder);
                }
                EXPECT_EQ(plat_path_attributes(row.path.c_str()), attributes);
            }
        });
        // Without this bound, a sweep in which no allocation failed would pass unnoticed.
        EXPECT_GE(failures, 1u);
    }
}

TEST(PlatformFind, InvalidCp932IsEscapedSoEveryEntryCanBeWritten) {
    const std::string dir = test_temp_dir();
    // 0xFF is no cp932 byte; 0x85 0x5C is a lead and a trail byte without a character.
    ASSERT_TRUE(test_write_file(dir + "x\xFF.bin", "1"));
    ASSERT_TRUE(test_write_file(dir + "y\x85\x5C.bin", "2"));
    // The escaping works the same way for writing and reading, so the raw name finds its file
    // again.
    EXPECT_EQ(test_read_file(dir + "x\xFF.bin"), "1");
    EXPECT_EQ(test_read_file(dir + "y\x85\x5C.bin"), "2");
    PlatFindStatus status;
    // Each byte without a character becomes % and two hex digits, so 0x85 0x5C turns into %85%5C.
    // The 0x5C belongs to the pair and is not taken for a separator, which would have put the file
    // into a subfolder.
    const std::vector<Entry> expected = {{"x%FF.bin", false}, {"y%85%5C.bin", false}};
    EXPECT_EQ(find_all(dir + "?*.bin", &status), expected);
}

TEST(PlatformFiles, AttributesAndFolders) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "f", "x"));
    EXPECT_EQ(plat_path_attributes((dir + "f").c_str()) & PLAT_ATTR_DIRECTORY, 0u);
    EXPECT_NE(plat_path_attributes((dir + "f").c_str()), PLAT_ATTR_MISSING);
    EXPECT_EQ(plat_path_attributes((dir + "missing").c_str()), PLAT_ATTR_MISSING);
    EXPECT_EQ(plat_path_attributes(nullptr), PLAT_ATTR_MISSING);

    ASSERT_TRUE(plat_create_directory((dir + "d").c_str()));
    // An existing folder counts as a failure, so a caller that only needs the folder to be there
    // must check for it separately.
    EXPECT_FALSE(plat_create_directory((dir + "d").c_str()));
    EXPECT_FALSE(plat_create_directory((dir + "x\\y").c_str()));  // one level only
    EXPECT_NE(plat_path_attributes((dir + "d").c_str()) & PLAT_ATTR_DIRECTORY, 0u);
    // Folders never open as files.
    EXPECT_EQ(plat_file_open((dir + "d").c_str(), true, false, PlatDisposition::open_existing), nullptr);
    EXPECT_TRUE(plat_remove_directory((dir + "d").c_str()));
    EXPECT_EQ(plat_path_attributes((dir + "d").c_str()), PLAT_ATTR_MISSING);

    EXPECT_TRUE(plat_file_delete((dir + "f").c_str()));
    EXPECT_FALSE(plat_file_delete((dir + "f").c_str()));
}

TEST(PlatformFiles, CreationTimeCanBeSetOnAnOpenFile) {
    const std::string path = test_temp_dir() + "t.bin";
    PlatFile* file = plat_file_open(path.c_str(), false, true, PlatDisposition::create_always);
    ASSERT_NE(file, nullptr);
    // 2001-01-01 00:00 UTC; on POSIX nothing is stored, but the call still succeeds.
    EXPECT_TRUE(plat_file_set_creation_time(file, FileTime{0xB7B0C000u, 0x01C07385u}));
    plat_file_close(file);
    EXPECT_FALSE(plat_file_set_creation_time(nullptr, FileTime{0, 0}));
}

TEST(PlatformProcess, ExecutableCurrentAndTemporaryFolders) {
    const std::string exe = take(plat_executable_path());
    // The name is that of the test program, so renaming its build target means changing this text
    // too.
    EXPECT_NE(exe.find("rvconv_tests"), std::string::npos) << exe;
    EXPECT_NE(plat_path_attributes(exe.c_str()), PLAT_ATTR_MISSING);

    const std::string temp = take(plat_temp_directory());
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');

    // The current folder belongs to the whole process. It is remembered here and put back at the
    // end, so that later tests do not run in this test's folder.
    const std::string before = take(plat_current_directory());
    const std::string dir = test_temp_dir();
    // The current folder is reported without a final separator, unlike the temporary folder above,
    // so the expected text drops it.
    const std::string dir_no_slash = dir.substr(0, dir.size() - 1);
    ASSERT_TRUE(plat_set_current_directory(dir.c_str()));
    EXPECT_EQ(take(plat_current_directory()), dir_no_slash);
    // Relative paths of the platform layer are relative to the current folder.
    ASSERT_TRUE(test_write_file(dir + "here.bin", "h"));
    EXPECT_NE(plat_path_attributes("here.bin"), PLAT_ATTR_MISSING);
    EXPECT_FALSE(plat_set_current_directory((dir + "missing").c_str()));
    ASSERT_TRUE(plat_set_current_directory(before.c_str()));
    EXPECT_EQ(take(plat_current_directory()), before);
}

TEST(PlatformEvents, ManualResetWithTimedWait) {
    PlatEvent* event = plat_event_create(false);
    ASSERT_NE(event, nullptr);
    // A timeout of 0 only polls; the next call really waits and must come back by itself, with
    // false.
    EXPECT_FALSE(plat_event_wait(event, 0));
    EXPECT_FALSE(plat_event_wait(event, 20));
    plat_event_set(event);
    // Manual reset: it stays set for every waiter until reset.
    EXPECT_TRUE(plat_event_wait(event, 0));
    // U32_ML would be wrong here in name only: U32_ALL waits without a limit, so this returns only
    // because the event is still set after the earlier wait.
    EXPECT_TRUE(plat_event_wait(event, U32_ALL));
    plat_event_reset(event);
    EXPECT_FALSE(plat_event_wait(event, 0));
    plat_event_destroy(event);

    PlatEvent* initially_set = plat_event_create(true);
    ASSERT_NE(initially_set, nullptr);
    EXPECT_TRUE(plat_event_wait(initially_set, 0));
    plat_event_destroy(initially_set);

    // A null event is never set, so waiting on it fails at once, and the other calls accept null
    // without effect.
    EXPECT_FALSE(plat_event_wait(nullptr, 0));
    plat_event_set(nullptr);
    plat_event_reset(nullptr);
    plat_event_destroy(nullptr);
}

// The task lives on the test's stack and both threads use it, so the test may not return before
// the thread has finished. The value is atomic because one thread writes it and the other reads
// it.
struct ThreadTask {
    PlatEvent* go;
    PlatEvent* done;
    std::atomic<int> value{0};
};

TEST(PlatformThreads, ThreadRunsAndWakesAWaiter) {
    ThreadTask task;
    task.go = plat_event_create(false);
    task.done = plat_event_create(false);
    ASSERT_NE(task.go, nullptr);
    ASSERT_NE(task.done, nullptr);
    ASSERT_TRUE(plat_thread_start(
        [](void* argument) {
            auto* t = static_cast<ThreadTask*>(argument);
            // Blocks until the test lets it go, so the wait below really waits.
            plat_event_wait(t->go, U32_ALL);
            plat_sleep(1);
            // The value is stored before the event is set, so a waiter that has been woken sees
            // 42.
            t->value = 42;
            plat_event_set(t->done);
        },
        &task));
    // The thread is still held at go, so this timeout does not depend on how fast it runs.
    EXPECT_FALSE(plat_event_wait(task.done, 10));
    plat_event_set(task.go);
    // The long limit turns a thread that never runs into a failed test instead of a hang.
    EXPECT_TRUE(plat_event_wait(task.done, 30000));
    EXPECT_EQ(task.value.load(), 42);
    // The waiter can wake while the thread is still inside plat_event_set, so the events may be
    // destroyed only after the thread has ended.
    plat_thread_wait_detached();
    plat_event_destroy(task.go);
    plat_event_destroy(task.done);
    EXPECT_FALSE(plat_thread_start(nullptr, nullptr));
}

// A program about to exit waits for every detached thread, also one that is still running,
// and then for none (nothing is waited for twice).
TEST(PlatformThreads, DetachedThreadsAreWaitedForAtTheEnd) {
    // A lambda used as a plain function pointer cannot capture, so the counter is static. It is
    // set to 0 again for the case that the test is repeated in one process.
    static std::atomic<int> ended{0};
    ended = 0;
    constexpr int THREADS = 6;
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_TRUE(plat_thread_start(
            [](void* argument) {
                // The pointer argument carries the sleep time itself: 0 for even threads and 60
                // for odd ones. Some are therefore likely to have ended when the wait begins,
                // while others are still running.
                plat_sleep(static_cast<u32>(reinterpret_cast<uintptr_t>(argument)));
                ended.fetch_add(1);
            },
            reinterpret_cast<void*>(static_cast<uintptr_t>(i % 2 == 0 ? 0 : 60))));
    }
    plat_thread_wait_detached();
    // An exact count shows that the wait did not return while a thread was still due to add
    // itself.
    EXPECT_EQ(ended.load(), THREADS);
    plat_thread_wait_detached();
}

// Each service that allocates gives null (or false) when an allocation fails, and leaks
// nothing.
TEST(PlatformMemory, EveryAllocationFailureIsReportedWithoutLeaks) {
    struct Row {
        const char* name;
        // Each call frees what it made before returning, so the number of live blocks must be the
        // same after success and after failure.
        bool (*call)();  // true when the service succeeded (and released what it made)
    };
    const Row rows[] = {
        {"executable path", [] { return take_ok(plat_executable_path()); }},
        {"current folder", [] { return take_ok(plat_current_directory()); }},
        {"temporary folder", [] { return take_ok(plat_temp_directory()); }},
        {"cp932 to UTF-8", [] { return take_ok(plat_cp932_to_utf8("表ソ\\x\xFF")); }},
        {"UTF-8 to cp932", [] { return take_ok(plat_utf8_to_cp932("\xE8\xA1\xA8/x")); }},
        {"native path", [] { return take_ok(plat_path_to_native("表\\ソ")); }},
        {"event", [] {
             PlatEvent* event = plat_event_create(true);
             const bool ok = event && plat_event_wait(event, 0);
             plat_event_destroy(event);
             return ok;
         }},
        {"thread", [] {
             PlatEvent* done = plat_event_create(false);
             if (!done) return false;
             const bool started = plat_thread_start(
                 [](void* argument) { plat_event_set(static_cast<PlatEvent*>(argument)); }, done);
             // If the thread did not start, nobody sets the event; the && then skips a wait that
             // would last its full limit.
             const bool ok = started && plat_event_wait(done, 30000);
             // The thread still uses the event, and blocks it holds would upset the count of live
             // blocks, so it has to end first.
             plat_thread_wait_detached();
             plat_event_destroy(done);
             return ok;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const i64 live = heap_test_live_blocks();
        for_each_allocation_failure([&](const AllocationFailure& failure) {
            const bool ok = row.call();
            // Success and a failed allocation exclude each other: a service may neither hide the
            // failure nor fail without one.
            EXPECT_NE(ok, failure.hit());
            EXPECT_EQ(heap_test_live_blocks(), live);
        });
    }
}

// Both 表 and ソ end in the byte 0x5C in cp932, so text must be read in pairs before a backslash is
// recognised. The two directions treat bad input differently: cp932 bytes without a character are
// escaped, whereas UTF-8 that has no exact cp932 form gives null.
TEST(PlatformText, ConversionsAtTheBoundary) {
    // 表 U+8868, ソ U+30BD, and the separator and tilde stay ASCII.
    EXPECT_EQ(take(plat_cp932_to_utf8("表ソ\\~")), "\xE8\xA1\xA8\xE3\x82\xBD\\~");
    EXPECT_EQ(take(plat_utf8_to_cp932("\xE8\xA1\xA8\xE3\x82\xBD\\~")), "表ソ\\~");
    // Invalid cp932: a stray byte, an unassigned pair, a lead byte at the end.
    EXPECT_EQ(take(plat_cp932_to_utf8("a\xFF" "b")), "a%FFb");
    EXPECT_EQ(take(plat_cp932_to_utf8("\x85\x5C")), "%85%5C");
    EXPECT_EQ(take(plat_cp932_to_utf8("z\x95")), "z%95");
    // Half-width katakana is a single byte.
    EXPECT_EQ(take(plat_cp932_to_utf8("\xB1")), "\xEF\xBD\xB1");
    // No best fit: the yen sign and é have no exact cp932 form; broken UTF-8 is refused.
    EXPECT_EQ(take(plat_utf8_to_cp932("\xC2\xA5")), "<null>");
    // One character without a cp932 form refuses the whole text; the convertible "caf" is not
    // handed back.
    EXPECT_EQ(take(plat_utf8_to_cp932("caf\xC3\xA9")), "<null>");
    EXPECT_EQ(take(plat_utf8_to_cp932("\xC3")), "<null>");
    EXPECT_EQ(take(plat_utf8_to_cp932("\xC0\xAF")), "<null>");  // overlong '/'
    // An empty text converts to an empty text, which is a success and not null.
    EXPECT_EQ(take(plat_utf8_to_cp932("")), "");
    EXPECT_EQ(take(plat_cp932_to_utf8(nullptr)), "<null>");
    // The path form also turns the slash into a backslash, which the plain text conversion is not
    // asked to do here.
    EXPECT_EQ(take(plat_path_from_native("dir/\xE8\xA1\xA8")), "dir\\表");
}

}  // namespace

// Reading below a folder opens plain files only and nothing through a link: each kind of name
// gives its own answer, and a link on the way or at the name is never followed.
TEST(PlatformReadBelow, OpensOnlyPlainFilesAndFollowsNoLink) {
    const std::string dir = test_temp_dir();
    ASSERT_TRUE(test_write_file(dir + "a.txt", "plain"));
    ASSERT_TRUE(test_write_file(dir + "sub\\b.txt", "inner"));
    ASSERT_TRUE(test_write_file(dir + "表\\ソ.txt", "japanese"));
    // The links lead to a second folder outside the first, so following one would return content
    // from elsewhere.
    const std::string elsewhere = test_temp_dir();
    ASSERT_TRUE(test_write_file(elsewhere + "b.txt", "secret"));
    // Windows links need a privilege Wine does not give: their rows run where links can be made.
    const bool links = test_make_file_link(dir + "file-link", elsewhere + "b.txt") &&
                       test_make_folder_link(dir + "folder-link", elsewhere);
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer appears, so the answer special
    // must come without such a wait.
    ASSERT_EQ(mkfifo(test_native_path(dir + "fifo").c_str(), 0600), 0);
#endif
    struct Row {
        const char* relative;
        PlatReadOpen expected;
        const char* content;
        bool needs_links;
    };
    // "." and ".." are refused as components even where the path would lead to a plain file, as in
    // sub\..\a.txt. A link gives the answer link both as the last name and as a folder on the way.
    const Row rows[] = {
        {"a.txt", PlatReadOpen::opened, "plain", false},
        {"sub\\b.txt", PlatReadOpen::opened, "inner", false},
        {"表\\ソ.txt", PlatReadOpen::opened, "japanese", false},
        {"missing.txt", PlatReadOpen::missing, nullptr, false},
        {"sub\\missing.txt", PlatReadOpen::missing, nullptr, false},
        {"a.txt\\x", PlatReadOpen::missing, nullptr, false},  // a file where a folder would be
        {"sub", PlatReadOpen::folder, nullptr, false},
        {"sub\\..\\a.txt", PlatReadOpen::failed, nullptr, false},
        {".\\a.txt", PlatReadOpen::failed, nullptr, false},
        {"file-link", PlatReadOpen::link, nullptr, true},
        {"folder-link", PlatReadOpen::link, nullptr, true},
        {"folder-link\\b.txt", PlatReadOpen::link, nullptr, true},
#ifndef _WIN32
        {"fifo", PlatReadOpen::special, nullptr, false},
#endif
    };
    PlatError error = 0;
    PlatDir* base = plat_dir_open(dir.c_str(), &error);
    ASSERT_NE(base, nullptr) << error;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.relative);
        if (row.needs_links && !links) continue;
        PlatFile* file = nullptr;
        EXPECT_EQ(plat_file_open_below(base, row.relative, &file, &error), row.expected);
        // A file comes back only with the answer opened; the pointer is reset for each row so that
        // an old one cannot pass for it.
        EXPECT_EQ(file != nullptr, row.expected == PlatReadOpen::opened);
        // Rows that expect no file have a null content, which must not reach the string comparison
        // below.
        if (!file) continue;
        char buffer[64] = {};
        u32 done = 0;
        // The read asks for 63 bytes, more than any of these files holds. A short read is still a
        // success, and done gives the real length.
        EXPECT_TRUE(plat_file_read(file, buffer, sizeof buffer - 1, &done));
        EXPECT_EQ(std::string(buffer, done), row.content);
        plat_file_close(file);
    }
    plat_dir_close(base);
}
