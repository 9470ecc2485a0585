// Hostile names: normalize_path on every part of the input, then the path manager's stacks
// and output_file_reserve with them below a temporary base folder. Input: one flag byte (bits
// 0-1 the extension: none, ".png", ".ogg", ""), then the relative directory, the extra
// directory and the entry name, separated by NUL bytes.
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "base/heap.h"
#include "base/text.h"
#include "paths/output_file.h"
#include "paths/path_manager.h"
#include "platform/platform.h"

namespace {

// The '\'-separated components of text, double-byte aware.
std::vector<std::string> components(const std::string& text) {
    // Starts with one empty part, so back() is valid from the first byte and empty text gives one
    // empty component.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const u8 c = static_cast<u8>(text[i]);
        // A trail byte can be 0x5C, the code of '\': the pair 0x83 0x5C is one character and must
        // not split the name. A lead byte at the very end is taken as a single byte.
        if (sjis_is_lead(c) && i + 1 < text.size() && sjis_is_trail(static_cast<u8>(text[i + 1]))) {
            parts.back() += text.substr(i, 2);
            ++i;
        } else if (c == '\\') {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(c);
        }
    }
    return parts;
}

std::string normalized(const std::string& text, int keep_root) {
    std::string copy = text;
    // Source and destination are the same buffer, so this also exercises normalising in place.
    fuzz_check(normalize_path(copy.data(), copy.c_str(), keep_root) == 1, "normalize_path failed");
    // The string keeps its old size after the call; cutting it at the NUL makes the comparisons
    // see the result alone.
    copy.resize(text_length(copy.c_str()));
    return copy;
}

void check_normalize(const std::string& text) {
    for (int keep_root = 0; keep_root <= 1; ++keep_root) {
        const std::string once = normalized(text, keep_root);
        fuzz_check(once.size() <= text.size(), "normalisation made a path longer");
        fuzz_check(normalized(once, keep_root) == once, "normalisation is not idempotent");
        if (keep_root == 0) {
            for (const std::string& part : components(once))
                fuzz_check(part != "." && part != "..", "a '.' or '..' component survived");
        }
    }
}

// Made on first use and shared by all later inputs, which is why each run has to clean up after
// itself.
FuzzOutputFolder& output() {
    static FuzzOutputFolder folder;
    return folder;
}

const char* const EXTENSIONS[] = {nullptr, ".png", ".ogg", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t n) {
    if (n < 1) return 0;
    const char* extension = EXTENSIONS[input[0] & 3];
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < n; ++i) {
        if (input[i] == 0) parts.emplace_back();
        else parts.back() += static_cast<char>(input[i]);
    }
    // Missing parts become empty and parts after the third are dropped: "a", NUL, "b" gives "a",
    // "b" and an empty name. The references below are taken after this, as resizing can move the
    // strings.
    parts.resize(3);
    const std::string& rel = parts[0];
    const std::string& extra = parts[1];
    const std::string& name = parts[2];
    FuzzOutputFolder& out = output();
    {
        // The inner block ends the watch before the folder is checked and cleaned, and output()
        // has run before it starts.
        FuzzHeapWatch watch(n);
        for (const std::string& part : parts) check_normalize(part);

        PathManager pm;
        fuzz_check(path_manager_init(&pm) == 1, "path manager not initialised");
        fuzz_check(path_manager_set_base(&pm, out.base().c_str()) == 1, "base not set");
        fuzz_check(path_manager_push_relative_dir(&pm, rel.empty() ? "convert" : rel.c_str()) == 1,
                   "relative directory not pushed");
        if (!extra.empty())
            fuzz_check(path_manager_push_extra_dir(&pm, extra.c_str()) == 1, "extra directory not pushed");
        OutputFile* file =
            output_file_reserve(&pm, name.c_str(), extension, nullptr);
        // A refused name is an accepted outcome; the checks apply to a file that was handed out.
        if (file) {
            // Copied because the path is still needed after publishing.
            const std::string path = output_file_path(file);
            out.check_inside(path.c_str());
            Stream* stream = output_file_stream(file);
            fuzz_check(stream->write(stream, "x", 1) == 1, "the output takes no data");
            fuzz_check(output_file_publish(file, nullptr, nullptr), "the output is not published");
            fuzz_check(plat_path_attributes(path.c_str()) == PLAT_ATTR_NORMAL,
                       "no file under the name handed out");
        }
        path_manager_destroy(&pm);
    }
    // Must come before clean, while what this input wrote is still there to be inspected.
    out.check_confined();
    out.clean();
    return 0;
}
