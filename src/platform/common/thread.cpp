// The record a new thread starts from, the same on both backends.
#include "base/heap.h"
#include "platform/common/boundary.h"

PlatThreadStart* plat_thread_start_record(void (*entry)(void* argument), void* argument) {
    auto* start = static_cast<PlatThreadStart*>(heap_alloc(sizeof(PlatThreadStart)));
    if (!start) return nullptr;
    start->entry = entry;
    start->argument = argument;
    return start;
}

void plat_thread_run(void* record) {
    const PlatThreadStart start = *static_cast<PlatThreadStart*>(record);
    heap_free(record);
    start.entry(start.argument);
}
