// Reads a folder tree back for comparing a job's output with the expected one.
#pragma once
#include <map>
#include <set>
#include <string>

// Every file below folder (internal form, ending with '\'): path relative to folder ('\'
// separators, cp932) -> its bytes.
std::map<std::string, std::string> test_read_tree(const std::string& folder);
// The same with every PNG file's time chunks left out (png_without_time_chunks), for trees
// written at different moments.
std::map<std::string, std::string> test_read_tree_without_png_times(const std::string& folder);
// Every folder below folder, relative, each ending with '\'.
std::set<std::string> test_list_folders(const std::string& folder);
