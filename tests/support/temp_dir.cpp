/*
 * Creates uniquely named folders for tests and deletes them when the process ends, and reads and
 * writes whole files through a FileStream. Each folder that test_temp_dir makes is entered in one
 * process-wide registry, whose destructor removes the trees. Folder paths carry a trailing '\'
 * throughout, because names are appended to them directly.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <random>
#include <vector>

#include "io/file_stream.h"
#include "base/heap.h"
#include "platform/platform.h"

namespace {

// Removes a folder and everything in it; links are removed, never followed.
void remove_tree(const std::string& folder) {
    // The listing is gathered completely and the search closed before anything is deleted, so the
    // folder does not change while it is being enumerated.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> links;
    PlatFindData data;
    PlatFind* find = plat_find_first((folder + "*").c_str(), &data);
    for (bool more = find != nullptr; more; more = plat_find_next(find, &data)) {
        const std::string name = data.name;
        // Without the test for "." and ".." the recursion would re-enter this folder or climb into
        // its parent.
        if (data.unusable || name == "." || name == "..") continue;
        const std::string path = folder + name;
        // Links are sorted out before the directory test: a link that also counts as a directory
        // would otherwise be entered and its target emptied.
        if (data.is_link) links.push_back(path);
        else if (data.is_directory) folders.push_back(path + "\\");
        else files.push_back(path);
    }
    plat_find_close(find);
    for (const std::string& file : files) plat_file_delete(file.c_str());
    for (const std::string& link : links) {
        // A link that cannot be removed as a directory is tried as a file.
        if (!plat_remove_directory(link.c_str())) plat_file_delete(link.c_str());
    }
    for (const std::string& sub : folders) remove_tree(sub);
    // Works only once the folder is empty, hence last. Results are ignored, so an entry that
    // cannot be deleted stays behind.
    plat_remove_directory(folder.c_str());
}

// The folders made by this process, removed when it ends.
class TempDirRegistry {
public:
    ~TempDirRegistry() {
        for (const std::string& folder : folders_) remove_tree(folder);
    }
    void add(const std::string& folder) { folders_.push_back(folder); }

private:
    std::vector<std::string> folders_;
};

TempDirRegistry& registry() {
    // Constructed at the first call and destroyed at normal process exit, which is what triggers
    // the removal.
    static TempDirRegistry instance;
    return instance;
}

}  // namespace

std::string test_temp_dir() {
    char* temp = plat_temp_directory();
    if (!temp) return std::string();
    const std::string base = temp;
    heap_free(temp);
    // <chrono> cannot be included: its micro sign has no cp932 form.
    static std::mt19937_64 random((static_cast<u64>(std::random_device{}()) << 32) ^
                                  std::random_device{}());
    // Creation can also fail for reasons a new name does not cure, so the attempts are limited and
    // an empty string reports the failure.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name takes 12 characters of prefix, 16 hex digits and the terminator, 29 bytes in
        // all.
        char name[40];
        std::snprintf(name, sizeof name, "rvconv_test_%016llx",
                      static_cast<unsigned long long>(random()));
        const std::string folder = base + name;
        // Creation fails when the name is taken, so a folder is never shared.
        if (plat_create_directory(folder.c_str())) {
            registry().add(folder + "\\");
            return folder + "\\";
        }
    }
    return std::string();
}

std::string test_read_file(const std::string& path) {
    Stream* stream = file_stream_create();
    std::string bytes;
    if (stream && stream->open(stream, path.c_str(), STREAM_READ, STREAM_OPEN_EXISTING)) {
        char block[65536];
        // A read of 0 bytes ends the loop. An empty result therefore stands for an empty file as
        // well as for one that did not open.
        for (u32 n; (n = stream->read(stream, block, sizeof block)) > 0;) bytes.append(block, n);
    }
    stream_destroy(stream);
    return bytes;
}

bool test_write_file(const std::string& path, const std::string& bytes) {
    Stream* stream = file_stream_create();
    bool ok = stream && stream->open(stream, path.c_str(), STREAM_WRITE, STREAM_CREATE_ALWAYS);
    // For empty content, opening with STREAM_CREATE_ALWAYS is all that is needed, so no write is
    // made.
    if (ok && !bytes.empty())
        ok = stream_write_exact(stream, bytes.data(), static_cast<u32>(bytes.size()));
    stream_destroy(stream);
    return ok;
}
