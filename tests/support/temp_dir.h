// Fresh folders for tests, in internal form (cp932, '\' separators, ending with '\').
#pragma once
#include <string>

// Creates a new, empty, uniquely named folder below the system's temporary folder.
std::string test_temp_dir();
// Reads a whole file (internal path) through a FileStream; empty on failure.
std::string test_read_file(const std::string& path);
// Writes a whole file (internal path) through a FileStream, creating missing folders.
bool test_write_file(const std::string& path, const std::string& bytes);
