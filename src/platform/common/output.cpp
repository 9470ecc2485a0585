// The output stage's test hook and the names of its temporaries, the same on both backends.
#include "platform/common/boundary.h"

namespace {

PlatOutputHook g_hook = nullptr;
void* g_hook_data = nullptr;

}  // namespace

void plat_output_set_test_hook(PlatOutputHook hook, void* user_data) {
    g_hook_data = user_data;
    g_hook = hook;
}

void plat_output_call_test_hook(const char* component) {
    if (g_hook) g_hook(component, g_hook_data);
}

size_t plat_temp_stem(char* out, u64 bits) {
    static const char HEX[] = "0123456789abcdef";
    size_t at = 0;
    for (const char* p = PLAT_TEMP_PREFIX; *p; ++p) out[at++] = *p;
    for (int i = 15; i >= 0; --i) out[at++] = HEX[(bits >> (4 * i)) & 15];
    out[at] = '\0';
    return at;
}
