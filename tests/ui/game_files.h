// A small game folder for the dialog tests: a PAC archive, a BGM file and a file no
// container takes, each named after the test's prefix so that the outputs of different
// tests never meet below the test program's folder.
#pragma once
#include <string>
#include <vector>

struct GameFiles {
    std::string folder;  // ends with '\'
    std::string pac;     // names inside folder
    std::string bgm;
    std::string other;
};

// Writes the three files into folder (created when missing).
GameFiles write_game_files(const std::string& folder, const std::string& prefix);

// A folder with an archive and a subfolder "サブ" holding a BGM file, below folder.
struct BatchFolder {
    std::string root;  // ends with '\'
    std::string prefix;
};
BatchFolder write_batch_folder(const std::string& folder, const std::string& prefix);

// What converting pac gives: its folder below the program's folder, and the tree inside it.
std::string pac_output_folder(const std::string& prefix);
std::vector<std::string> pac_output_tree();
// What converting bgm gives: the audio below the program's "convert" folder. relative_folder
// is the BGM's folder relative to the job's folder ("" or ending with '\').
std::string bgm_output_file(const std::string& prefix, const std::string& relative_folder = "");
// The log line for the file that no container takes.
std::string unsupported_line(const std::string& path);

// A selection buffer: the folder, each name and an empty text.
std::string selection_of(const std::string& folder, const std::vector<std::string>& names);
