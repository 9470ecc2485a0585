// Expected output trees: every file with its exact bytes, or, for a written image, the
// picture it must show (compared after decoding, so encoder details do not matter).
#pragma once
#include <map>
#include <optional>
#include <string>

#include "support/test_picture.h"

struct ExpectedFile {
    ExpectedFile() = default;
    ExpectedFile(std::string file_bytes) : bytes(std::move(file_bytes)) {}  // NOLINT: implicit
    ExpectedFile(const char* file_bytes) : bytes(file_bytes) {}            // NOLINT: implicit
    ExpectedFile(TestPicture image) : picture(std::move(image)) {}          // NOLINT: implicit

    // A file that must exist, whatever it holds (for example one left half-written).
    static ExpectedFile anything() {
        ExpectedFile file;
        file.any_content = true;
        return file;
    }

    std::string bytes;
    std::optional<TestPicture> picture;  // set: decode the file (.png or .bmp) and compare
    bool any_content = false;
};
using ExpectedTree = std::map<std::string, ExpectedFile>;

// "" when the file matches; else what differs. path decides the decoder for images.
std::string file_difference(const std::string& path, const ExpectedFile& expected,
                            const std::string& actual);
// "" when actual (path -> bytes) holds exactly the expected files; else one line per
// missing, unexpected or differing file.
std::string tree_difference(const ExpectedTree& expected,
                            const std::map<std::string, std::string>& actual);
