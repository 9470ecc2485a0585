// rvconv-make-sample: writes the sample game folder.
//
//   rvconv-make-sample [--scale N] [--realistic] FOLDER
//
// --scale N makes N times as many buttons, backgrounds, voices and scenario files and N - 1
// further archives; --realistic uses the benchmark's picture and sound sizes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "paths/path_manager.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/game_folder.h"

namespace {

// Gives back the exit status 2, so that main can print the reason and leave in one statement.
int usage(const char* reason) {
    std::fprintf(stderr, "rvconv-make-sample: %s\nUsage: rvconv-make-sample [--scale N] [--realistic] FOLDER\n",
                 reason);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    u32 scale = 1;
    bool realistic = false;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A "--scale" without a value after it fails this condition and ends up as an unexpected
        // argument below.
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            // For "10x" the parse stops at the x and the value is refused; text without digits
            // gives 0, which is below the range.
            if (!end || *end != '\0' || value < 1 || value > 1000) return usage("--scale must be 1..1000");
            scale = static_cast<u32>(value);
        } else if (std::strcmp(argv[i], "--realistic") == 0) {
            realistic = true;
        } else if (argv[i][0] == '-' || folder) {
            // Catches unknown options and a second folder alike, so a folder name cannot begin
            // with '-'.
            return usage("unexpected argument");
        } else {
            folder = argv[i];
        }
    }
    if (!folder) return usage("no folder given");

    char* internal = plat_path_from_native(folder);
    // A failed conversion skips the full path step, so the single test of full covers both.
    char* full = internal ? console_full_path(internal) : nullptr;
    heap_free(internal);
    if (!full) return usage("the folder name cannot be represented in code page 932");
    normalize_path(full, full, 1);
    std::string path(full);
    heap_free(full);

    GameFolderLayout layout = realistic ? game_folder_realistic(scale) : GameFolderLayout{};
    // Set for both layouts, as the default one knows nothing of the option.
    layout.scale = scale;
    GameFolderSummary summary;
    if (!write_game_folder(path, layout, &summary)) {
        // Shows the folder as it was typed, because path is in the internal form. Status 1
        // separates a failed write from a usage error.
        std::fprintf(stderr, "rvconv-make-sample: cannot write into %s\n", folder);
        return 1;
    }
    std::printf("rvconv-make-sample: wrote %u files (%u archive entries, %llu bytes) into %s\n",
                summary.files, summary.entries, static_cast<unsigned long long>(summary.bytes), folder);
    return 0;
}
