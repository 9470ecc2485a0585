// Manual-reset events, mutexes, sleep and detached threads on Windows.
#include <process.h>

#include "io/heap.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

HANDLE handle_of(PlatEvent* event) { return reinterpret_cast<HANDLE>(event); }

unsigned __stdcall thread_main(void* record) {
    plat_thread_run(record);
    return 0;
}

}  // namespace

PlatEvent* plat_event_create(bool initially_set) {
    // The event is the handle itself; CreateEventW gives null on failure.
    return reinterpret_cast<PlatEvent*>(CreateEventW(nullptr, TRUE, initially_set ? TRUE : FALSE, nullptr));
}

void plat_event_destroy(PlatEvent* event) {
    if (event) CloseHandle(handle_of(event));
}

void plat_event_set(PlatEvent* event) {
    if (event) SetEvent(handle_of(event));
}

void plat_event_reset(PlatEvent* event) {
    if (event) ResetEvent(handle_of(event));
}

bool plat_event_wait(PlatEvent* event, u32 timeout_ms) {
    // U32_ALL is INFINITE.
    return event && WaitForSingleObject(handle_of(event), timeout_ms) == WAIT_OBJECT_0;
}

void plat_sleep(u32 ms) { Sleep(ms); }

bool plat_thread_start(void (*entry)(void* argument), void* argument) {
    if (!entry) return false;
    PlatThreadStart* start = plat_thread_start_record(entry, argument);
    if (!start) return false;
    // The C runtime's thread start, so the runtime is set up for the new thread.
    const uintptr_t thread = _beginthreadex(nullptr, 0, thread_main, start, 0, nullptr);
    if (thread == 0) {
        heap_free(start);
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

struct PlatMutex {
    SRWLOCK lock;
};

PlatMutex* plat_mutex_create() {
    auto* mutex = static_cast<PlatMutex*>(heap_alloc(sizeof(PlatMutex)));
    if (!mutex) return nullptr;
    InitializeSRWLock(&mutex->lock);
    return mutex;
}

void plat_mutex_destroy(PlatMutex* mutex) { heap_free(mutex); }

void plat_mutex_lock(PlatMutex* mutex) {
    if (mutex) AcquireSRWLockExclusive(&mutex->lock);
}

void plat_mutex_unlock(PlatMutex* mutex) {
    if (mutex) ReleaseSRWLockExclusive(&mutex->lock);
}
