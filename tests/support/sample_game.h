// A small game folder with every kind of input the converter handles, written by the
// test-support writers, together with what a conversion job must make of it: the output tree
// for each image format choice, the counters and the log. For end-to-end tests of the worker
// and the front ends.
//
// Contents: data\sys.pac (PGD images of every form, BGM with WAVE and Ogg payloads, PNG, Ogg,
// WAVE, TGA, BMP and plain entries, a Shift-JIS name whose bytes include 0x5C, a bitmap whose
// run-length data is corrupt, and a nested PAC three levels deep), standalone bgm\*.bgm and cg\*.pgd files (one named in Shift-JIS),
// 表.pac, and an unsupported readme.txt.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/types.h"
#include "support/expected_tree.h"
#include "support/recording_sink.h"

struct SampleGame {
    std::string folder;               // where the game was written, ending with '\'
    std::vector<std::string> inputs;  // input names relative to folder, in job order
    // The selection buffer's texts: the folder, then the input names.
    std::vector<std::string> selection() const;

    // What the job makes of it below the base folder, per ImageFormatChoice 0, 1, 2.
    ExpectedTree expected[3];
    u32 entry_total = 0;  // every container's entries, nested ones included
    u32 images = 0;       // bitmaps re-encoded: the image format is asked once for each
    u32 png_images[3] = {};  // of which are written as PNG, per choice
    // Inputs that no expander takes: each gives "対応していないファイルです" with its path.
    std::vector<std::string> unsupported;
    // Bitmap entries that cannot be decoded: nothing is left of the output, and one log line
    // names the output path, says so, and gives the entry as detail.
    struct FailedImage {
        std::string stem;   // output path without extension, relative to the base
        std::string chain;  // error-file-name chain, relative to folder
    };
    std::vector<FailedImage> failed_images;

    // The log of a job over the whole game into base, in order. where (if given) maps an
    // output path relative to the base to the one actually used (a second run, a numbered
    // folder).
    std::vector<LogLine> expected_log(
        int choice, const std::string& base,
        const std::function<std::string(const std::string&)>& where = {}) const;
    // Output files completely written (the expected tree less the failed images).
    u32 files_written(int choice) const;
};

// Writes the game below folder (ending with '\'). Empty folder on failure.
SampleGame write_sample_game(const std::string& folder);

// Converts a TestPicture into the top-down blue, green, red, alpha bytes of C_11 planes.
std::string picture_bgra(const TestPicture& picture);

// `levels` archives, each holding the next as its only entry "n.pac"; the innermost holds
// the plain entry "leaf.txt" with the bytes leaf. Built in one pass, so thousands of levels
// cost no more than their bytes.
std::string nested_pacs(u32 levels, const std::string& leaf);
// Header and index size of each level of nested_pacs.
u32 nested_pac_level_size();
// An RLE8 bitmap whose first run is longer than a row: recognised as a bitmap, but its
// output fails half-way.
std::string broken_bitmap();
