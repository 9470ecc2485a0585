/*
 * Walks a folder tree recursively and returns either relative file paths with their bytes or
 * relative subfolder paths. One walker serves both: a caller passes one collector and null for the
 * other. PNG time chunks are removed in a pass over the finished map.
 */
#include "support/file_tree.h"

#include <vector>

#include "platform/platform.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

void walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>* files, std::set<std::string>* folders) {
    // Visited only after plat_find_close, so a deep tree does not keep one search open per level.
    std::vector<std::string> subfolders;
    PlatFindData data;
    PlatFind* find = plat_find_first((root + rel + "*").c_str(), &data);
    for (bool more = find != nullptr; more; more = plat_find_next(find, &data)) {
        const std::string name = data.unusable ? "?" + std::string(data.native_name) : data.name;
        if (name == "." || name == "..") continue;
        // Links are not descended into, so one pointing back up the tree cannot make the recursion
        // endless.
        if (data.is_directory && !data.is_link)
            subfolders.push_back(rel + name + "\\");
        else if (files)
            (*files)[rel + name] = test_read_file(root + rel + name);
    }
    plat_find_close(find);
    for (const std::string& sub : subfolders) {
        if (folders) folders->insert(sub);
        walk(root, sub, files, folders);
    }
}

}  // namespace

std::map<std::string, std::string> test_read_tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    walk(folder, "", &files, nullptr);
    return files;
}

std::set<std::string> test_list_folders(const std::string& folder) {
    std::set<std::string> folders;
    walk(folder, "", nullptr, &folders);
    return folders;
}

std::map<std::string, std::string> test_read_tree_without_png_times(const std::string& folder) {
    std::map<std::string, std::string> tree = test_read_tree(folder);
    for (auto& [path, bytes] : tree) bytes = png_without_time_chunks(bytes);
    return tree;
}
