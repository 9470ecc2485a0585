// Manual-reset events, sleep, threads, locks and condition variables on Windows.
#include <process.h>

#include "base/heap.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

HANDLE handle_of(PlatEvent* event) { return reinterpret_cast<HANDLE>(event); }

unsigned __stdcall thread_main(void* record) {
    plat_thread_run(record);
    return 0;
}

// The handles of detached threads not yet seen to have ended (the program runs one job at a
// time, so a few suffice; beyond them a thread is not waited for).
constexpr int DETACHED_MAX = 16;
SRWLOCK g_detached_lock = SRWLOCK_INIT;
HANDLE g_detached[DETACHED_MAX];
int g_detached_count = 0;

// Keeps the handle of a new detached thread, after closing those of ended ones.
void keep_detached(HANDLE thread) {
    AcquireSRWLockExclusive(&g_detached_lock);
    int kept = 0;
    for (int i = 0; i < g_detached_count; ++i) {
        if (WaitForSingleObject(g_detached[i], 0) == WAIT_OBJECT_0)
            CloseHandle(g_detached[i]);
        else
            g_detached[kept++] = g_detached[i];
    }
    g_detached_count = kept;
    if (g_detached_count < DETACHED_MAX)
        g_detached[g_detached_count++] = thread;
    else
        CloseHandle(thread);
    ReleaseSRWLockExclusive(&g_detached_lock);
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
    keep_detached(reinterpret_cast<HANDLE>(thread));
    return true;
}

// The thread's handle is signalled only once the system has ended the thread.
void plat_thread_wait_detached() {
    HANDLE waiting[DETACHED_MAX];
    AcquireSRWLockExclusive(&g_detached_lock);
    const int count = g_detached_count;
    for (int i = 0; i < count; ++i) waiting[i] = g_detached[i];
    g_detached_count = 0;
    ReleaseSRWLockExclusive(&g_detached_lock);
    for (int i = 0; i < count; ++i) {
        WaitForSingleObject(waiting[i], INFINITE);
        CloseHandle(waiting[i]);
    }
}

struct PlatThread {
    HANDLE handle;
};

PlatThread* plat_thread_create(void (*entry)(void* argument), void* argument) {
    if (!entry) return nullptr;
    auto* thread = static_cast<PlatThread*>(heap_alloc(sizeof(PlatThread)));
    PlatThreadStart* start = thread ? plat_thread_start_record(entry, argument) : nullptr;
    const uintptr_t handle = start ? _beginthreadex(nullptr, 0, thread_main, start, 0, nullptr) : 0;
    if (handle == 0) {
        heap_free(start);
        heap_free(thread);
        return nullptr;
    }
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

void plat_thread_join(PlatThread* thread) {
    if (!thread) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    heap_free(thread);
}

u32 plat_cpu_count() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n >= 1 ? static_cast<u32>(n) : 1;
}

// A slim reader/writer lock taken exclusively: it needs no clean-up and never fails.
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

struct PlatCondition {
    CONDITION_VARIABLE cond;
};

PlatCondition* plat_condition_create() {
    auto* condition = static_cast<PlatCondition*>(heap_alloc(sizeof(PlatCondition)));
    if (condition) InitializeConditionVariable(&condition->cond);
    return condition;
}

void plat_condition_destroy(PlatCondition* condition) { heap_free(condition); }

void plat_condition_wait(PlatCondition* condition, PlatMutex* mutex) {
    if (condition && mutex) SleepConditionVariableSRW(&condition->cond, &mutex->lock, INFINITE, 0);
}

void plat_condition_wake_all(PlatCondition* condition) {
    if (condition) WakeAllConditionVariable(&condition->cond);
}

UtcTime plat_utc_now() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return UtcTime{static_cast<u16>(now.wYear), static_cast<u8>(now.wMonth),
                   static_cast<u8>(now.wDay), static_cast<u8>(now.wHour),
                   static_cast<u8>(now.wMinute), static_cast<u8>(now.wSecond)};
}
