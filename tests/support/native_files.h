// File-system set-ups the platform layer does not offer: links, names that have no cp932
// form, unreadable folders. Paths are internal (cp932, '\'); names given as UTF-8 are native.
#pragma once
#include <string>

#include "base/types.h"

// The native form of an internal path (POSIX: UTF-8 with '/'), a final separator kept.
std::string test_native_path(const std::string& internal);

// A folder link at link pointing to target (a symbolic link; on Windows a directory symbolic
// link). False when the system does not allow it.
bool test_make_folder_link(const std::string& link, const std::string& target);
// A symbolic link to a file. False when the system does not allow it.
bool test_make_file_link(const std::string& link, const std::string& target);
// Creates an empty file or a folder whose native name is utf8_name inside folder (utf8_name
// may itself hold "/"-separated folders).
bool test_create_native_file(const std::string& folder, const char* utf8_name);
bool test_create_native_folder(const std::string& folder, const char* utf8_name);
// Removes such a file or (empty) folder again; the temporary folders' clean-up cannot see it.
void test_remove_native_entry(const std::string& folder, const char* utf8_name);
// Renames a file or folder (internal paths); false when the system refuses.
bool test_rename(const std::string& from, const std::string& to);
// Sets the modification time of the file at path (internal form).
bool test_set_modified_time(const std::string& path, i64 unix_seconds);
// Sets (value null: removes) a variable of this process's environment; ASCII only.
void test_set_environment(const char* name, const char* value);
// Makes a FIFO, or a socket bound and closed, at path (POSIX). False where not possible.
bool test_make_fifo(const std::string& path);
bool test_make_socket(const std::string& path);
// Takes every permission away from a folder, or gives them back. False when not possible.
bool test_set_folder_readable(const std::string& folder, bool readable);
// Every entry below folder as a sorted list of relative paths, folders ending with '\'.
// Links are listed, not followed; unusable names appear as "?" + their display name.
#include <vector>
std::vector<std::string> test_tree(const std::string& folder);

// A tmpfs mounted on a new folder for one test (root on Linux only), unmounted at the end.
// options as for mount -o ("size=1m", "ro,size=1m").
class TestMount {
public:
    TestMount(const std::string& internal_folder, const char* options);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    bool mounted() const { return mounted_; }
    // Remounts it read-only; false when that fails.
    bool make_read_only();

private:
    std::string folder_;
    bool mounted_ = false;
};
