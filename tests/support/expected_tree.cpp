/*
 * Compares produced files with expected ones and describes the differences as text, where an empty
 * string means a match. tree_difference pairs files by path and leaves each pair to
 * file_difference, which compares either raw bytes or decoded pictures.
 */
#include "support/expected_tree.h"

#include "support/bmp_writer.h"
#include "support/png_reader.h"

std::string file_difference(const std::string& path, const ExpectedFile& expected,
                            const std::string& actual) {
    // The order of the checks sets the precedence: any_content overrides a picture, and a picture
    // overrides bytes.
    if (expected.any_content) return "";
    if (!expected.picture) {
        if (actual == expected.bytes) return "";
        // Only sizes are reported, so files of equal length with different contents give the same
        // number twice, such as "5 bytes differ from the expected 5".
        return path + ": " + std::to_string(actual.size()) + " bytes differ from the expected " +
               std::to_string(expected.bytes.size());
    }
    TestPicture decoded;
    // The extension test is case-sensitive: a name ending in ".PNG" reaches the last branch and is
    // reported as having no image extension.
    if (path.ends_with(".png")) {
        PngDecoded png = png_decode(actual);
        if (!png.ok) return path + ": not a readable PNG: " + png.error;
        decoded = png.picture;
    } else if (path.ends_with(".bmp")) {
        if (!bmp_decode(actual, &decoded)) return path + ": not a readable BMP";
    } else {
        return path + ": an image was expected, but the name has no image extension";
    }
    const std::string difference = picture_difference(*expected.picture, decoded);
    return difference.empty() ? "" : path + ": " + difference;
}

std::string tree_difference(const ExpectedTree& expected,
                            const std::map<std::string, std::string>& actual) {
    std::string report;
    for (const auto& [path, file] : expected) {
        auto found = actual.find(path);
        if (found == actual.end()) {
            report += "missing " + path + "\n";
            continue;
        }
        const std::string difference = file_difference(path, file, found->second);
        if (!difference.empty()) report += difference + "\n";
    }
    // The first pass cannot see files that nobody expected, so this second one looks for them.
    // Their lines follow all the missing and differing ones.
    for (const auto& [path, bytes] : actual)
        if (!expected.count(path)) report += "unexpected " + path + "\n";
    return report;
}
