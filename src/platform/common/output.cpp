// The output stage's test hook, the same on both backends.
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
