// The command line's paths: a lack of memory is said as such, not as a name without a
// cp932 form.
#include <gtest/gtest.h>

#include <string>

#include "cli/inputs.h"
#include "cli/messages.h"
#include "base/heap.h"
#include "io/text_buffer.h"
#include "support/allocation_failure.h"

namespace {

bool says(const TextBuffer& text, const char* part) {
    return std::string(text.text()).find(part) != std::string::npos;
}

TEST(CliPaths, AFailedAllocationIsNoNameWithoutACp932Form) {
    const CliLanguage saved = cli_language();
    cli_set_language(CliLanguage::english);
    const u64 failures = for_each_allocation_failure([](const AllocationFailure& failure) {
        TextBuffer error;
        char* path = cli_resolve_path("\xE8\xA1\xA8/x.pac", &error);  // 表/x.pac
        const bool hit = failure.hit();
        if (!hit) {
            EXPECT_NE(path, nullptr);
        }
        if (!path) {
            EXPECT_TRUE(says(error, "out of memory")) << error.text();
            EXPECT_FALSE(says(error, "code page 932")) << error.text();
        }
        heap_free(path);
    });
    EXPECT_GT(failures, 0u);
    // U+1F600 has no cp932 form.
    TextBuffer error;
    EXPECT_EQ(cli_resolve_path("\xF0\x9F\x98\x80.pac", &error), nullptr);
    EXPECT_TRUE(says(error, "code page 932")) << error.text();
    cli_set_language(saved);
}

}  // namespace
