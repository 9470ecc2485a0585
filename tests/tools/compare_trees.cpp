// rvconv-compare-trees: whether two output trees hold the same files with the same bytes.
// PNG files are compared chunk by chunk without their tIME and tEXt chunks, which hold the
// time of writing.
//
//   rvconv-compare-trees FOLDER-A FOLDER-B
//
// Exit status 0 when they match; 1 with one line per difference; 2 on a usage error.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/text.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/png_writer.h"

namespace {

std::string internal_folder(const char* native) {
    char* internal = plat_path_from_native(native);
    char* full = internal ? console_full_path(internal) : nullptr;
    heap_free(internal);
    if (!full) return std::string();
    normalize_path(full, full, 1);
    std::string folder(full);
    heap_free(full);
    // A trail byte 0x5C (表) at the end is no separator.
    if (sjis_find_last(folder.c_str(), '\\') != static_cast<i32>(folder.size()) - 1) folder += '\\';
    return folder;
}

std::string shown(const std::string& internal) {
    char* text = plat_path_for_display(internal.c_str());
    std::string out = text ? text : "?";
    heap_free(text);
    return out;
}

bool is_png_name(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".png";
}

// The chunks that describe the image: everything but the time stamps.
std::vector<PngChunk> image_chunks(const std::string& png) {
    std::vector<PngChunk> kept;
    if (png.compare(0, 8, png_signature()) != 0) return kept;
    for (const PngChunk& chunk : png_split_chunks(png))
        if (chunk.type != "tIME" && chunk.type != "tEXt") kept.push_back(chunk);
    return kept;
}

bool same_png(const std::string& a, const std::string& b) {
    const std::vector<PngChunk> x = image_chunks(a);
    const std::vector<PngChunk> y = image_chunks(b);
    if (x.empty() || x.size() != y.size() || x.back().type != "IEND") return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].type != y[i].type || x[i].data != y[i].data) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: rvconv-compare-trees FOLDER-A FOLDER-B\n");
        return 2;
    }
    const std::string a = internal_folder(argv[1]);
    const std::string b = internal_folder(argv[2]);
    if (a.empty() || b.empty()) {
        std::fprintf(stderr, "rvconv-compare-trees: a folder name cannot be represented in code page 932\n");
        return 2;
    }
    const std::map<std::string, std::string> left = test_read_tree(a);
    const std::map<std::string, std::string> right = test_read_tree(b);
    u32 differences = 0;
    for (const auto& [path, bytes] : left) {
        const auto other = right.find(path);
        if (other == right.end()) {
            std::printf("only in %s: %s\n", argv[1], shown(path).c_str());
        } else if (bytes != other->second && !(is_png_name(path) && same_png(bytes, other->second))) {
            std::printf("differs: %s (%zu and %zu bytes)\n", shown(path).c_str(), bytes.size(),
                        other->second.size());
        } else {
            continue;
        }
        ++differences;
    }
    for (const auto& [path, bytes] : right) {
        if (left.count(path)) continue;
        std::printf("only in %s: %s\n", argv[2], shown(path).c_str());
        ++differences;
    }
    if (left.empty()) {
        std::printf("no files in %s\n", argv[1]);
        ++differences;
    }
    if (differences == 0) std::printf("%zu files match\n", left.size());
    return differences == 0 ? 0 : 1;
}
