/*
 * Sets up file-system states for tests by going around the platform layer and calling the
 * operating system directly. A path from a test first passes through the platform's own conversion
 * to native form and loses its trailing separators, then reaches a Win32 or POSIX call; Windows
 * needs one more step, to UTF-16. What a system has no counterpart for here returns false, so a
 * test can tell that the set-up did not happen. Listing a tree goes the other way and uses the
 * platform layer's search, so it shows the names as that layer reports them.
 */
#include "support/native_files.h"

#include "base/heap.h"
#include "platform/platform.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

// Native form of an internal path, without a trailing separator.
std::string native(const std::string& internal) {
    // The loop below stops at one character, so "/a/b/" becomes "/a/b" while the root "/" stays
    // whole.
    std::string path = test_native_path(internal);
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

#ifdef _WIN32
// Length -1 makes the first call count the terminator too: "ab" gives n = 3, and the final resize
// cuts the string back to 2. A failed conversion gives n = 0 and ends as an empty string.
std::wstring widen(const std::string& text, UINT code_page) {
    const int n = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(code_page, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}
// The two parts are widened separately because they differ in encoding: the folder is cp932, the
// name UTF-8. Joining them as bytes first would garble one of them.
std::wstring native_child(const std::string& folder, const char* utf8_name) {
    return widen(native(folder), 932) + L"\\" + widen(utf8_name, CP_UTF8);
}
#else
std::string native_child(const std::string& folder, const char* utf8_name) {
    return native(folder) + "/" + utf8_name;
}
#endif

}  // namespace

std::string test_native_path(const std::string& internal) {
    char* text = plat_path_to_native(internal.c_str());
    std::string out = text ? text : "";
    heap_free(text);
    return out;
}

#ifdef _WIN32
// Some systems accept the call without making a link: only a reparse point counts.
bool make_link(const std::string& link, const std::string& target, DWORD flags) {
    const std::wstring wide_link = widen(native(link), 932);
    if (!CreateSymbolicLinkW(wide_link.c_str(), widen(native(target), 932).c_str(),
                             flags | 0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */))
        return false;
    // These are the attributes of the link itself, not of its target, so the check also works for
    // a link whose target does not exist.
    const DWORD attributes = GetFileAttributesW(wide_link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
bool test_make_folder_link(const std::string& link, const std::string& target) {
    return make_link(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY);
}
bool test_make_file_link(const std::string& link, const std::string& target) {
    return make_link(link, target, 0);
}
bool test_create_native_file(const std::string& folder, const char* utf8_name) {
    // CREATE_NEW fails when the name already exists, so true means that this call made the file.
    HANDLE h = CreateFileW(native_child(folder, utf8_name).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}
bool test_create_native_folder(const std::string& folder, const char* utf8_name) {
    return CreateDirectoryW(native_child(folder, utf8_name).c_str(), nullptr) != 0;
}
void test_remove_native_entry(const std::string& folder, const char* utf8_name) {
    const std::wstring path = native_child(folder, utf8_name);
    // DeleteFileW refuses folders, and RemoveDirectoryW then takes an empty one.
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
}
bool test_set_folder_readable(const std::string&, bool) { return false; }
#else
bool test_make_folder_link(const std::string& link, const std::string& target) {
    // symlink takes the target first, the reverse of this function's order. It does not check that
    // the target exists, so dangling links can be made too.
    return symlink(native(target).c_str(), native(link).c_str()) == 0;
}
bool test_make_file_link(const std::string& link, const std::string& target) {
    return symlink(native(target).c_str(), native(link).c_str()) == 0;
}
bool test_create_native_file(const std::string& folder, const char* utf8_name) {
    const int fd = open(native_child(folder, utf8_name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}
bool test_create_native_folder(const std::string& folder, const char* utf8_name) {
    return mkdir(native_child(folder, utf8_name).c_str(), 0755) == 0;
}
void test_remove_native_entry(const std::string& folder, const char* utf8_name) {
    const std::string path = native_child(folder, utf8_name);
    // unlink removes a link itself rather than what it points to; rmdir is reached when unlink
    // fails, as for a folder, and removes only empty ones.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}
bool test_set_folder_readable(const std::string& folder, bool readable) {
    return chmod(native(folder).c_str(), readable ? 0755 : 0) == 0;
}
#endif

namespace {

// folder must end with a separator, since the search pattern is plain concatenation: "t\" with
// relative "a\" searches "t\a\*".
void collect_tree(const std::string& folder, const std::string& relative,
                  std::vector<std::string>& out) {
    PlatFindData data;
    PlatFind* find = plat_find_first((folder + relative + "*").c_str(), &data);
    std::vector<std::string> folders;
    for (bool more = find != nullptr; more; more = plat_find_next(find, &data)) {
        const std::string name = data.name;
        if (data.unusable) {
            out.push_back(relative + "?" + data.display_name);
        } else if (name != "." && name != "..") {
            // Links to folders are not entered, so a link pointing back up the tree cannot cause
            // endless recursion.
            const bool descend = data.is_directory && !data.is_link;
            out.push_back(relative + name + (descend ? "\\" : ""));
            if (descend) folders.push_back(relative + name + "\\");
        }
    }
    plat_find_close(find);
    // Subfolders wait until the search is closed, so only one search is open at a time however
    // deep the tree is.
    for (const std::string& sub : folders) collect_tree(folder, sub, out);
}

}  // namespace

std::vector<std::string> test_tree(const std::string& folder) {
    std::vector<std::string> out;
    collect_tree(folder, "", out);
    // Search order depends on the file system; sorting by bytes lets tests compare against a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

#ifdef _WIN32
bool test_rename(const std::string& from, const std::string& to) {
    return MoveFileW(widen(native(from), 932).c_str(), widen(native(to), 932).c_str()) != 0;
}
bool test_make_fifo(const std::string&) { return false; }
bool test_make_socket(const std::string&) { return false; }
#else
bool test_rename(const std::string& from, const std::string& to) {
    // An existing file at the new name is replaced here, whereas MoveFileW in the Windows version
    // refuses.
    return std::rename(native(from).c_str(), native(to).c_str()) == 0;
}
bool test_make_fifo(const std::string& path) { return mkfifo(native(path).c_str(), 0666) == 0; }
bool test_make_socket(const std::string& path) {
    const std::string name = native(path);
    sockaddr_un address{};
    // A name as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (name.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // bind has created the entry in the file system, and closing the descriptor leaves it there.
    close(fd);
    return bound;
}
#endif

#ifdef _WIN32
bool test_set_modified_time(const std::string& path, i64 unix_seconds) {
    const HANDLE file = CreateFileW(widen(native(path), 932).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // FILETIME counts 100 ns steps from 1601, so the seconds between 1601 and 1970 are added
    // before scaling: Unix time 0 becomes 116444736000000000. The result is then split into two
    // 32-bit halves.
    const u64 ticks = static_cast<u64>(unix_seconds + 11644473600) * 10000000u;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    return ok;
}
void test_set_environment(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value);
}
#else
bool test_set_modified_time(const std::string& path, i64 unix_seconds) {
    // The first element is the access time, the second the modification time; both get the same
    // value.
    const timespec times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
    return utimensat(AT_FDCWD, native(path).c_str(), times, 0) == 0;
}
void test_set_environment(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
#endif

#ifdef _WIN32
TestMount::TestMount(const std::string&, const char*) {}
TestMount::~TestMount() {}
bool TestMount::make_read_only() { return false; }
#else
TestMount::TestMount(const std::string& internal_folder, const char* options)
    : folder_(native(internal_folder)) {
    // Unless the process is root and the folder could be created, mounted_ stays false, and the
    // destructor and make_read_only then run no command.
    if (geteuid() != 0 || !plat_create_directory(internal_folder.c_str())) return;
    const std::string command =
        "mount -t tmpfs -o " + std::string(options) + " tmpfs '" + folder_ + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
}
TestMount::~TestMount() {
    if (mounted_) std::system(("umount '" + folder_ + "'").c_str());
}
bool TestMount::make_read_only() {
    // mounted_ is left as it is, so the destructor still unmounts after a remount, whether or not
    // that succeeded.
    return mounted_ &&
           std::system(("mount -o remount,ro '" + folder_ + "' 2>/dev/null").c_str()) == 0;
}
#endif
