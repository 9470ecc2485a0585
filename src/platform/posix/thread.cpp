// Manual-reset events, sleep, threads, mutexes and condition variables on POSIX (pthreads).
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "base/heap.h"
#include "platform/common/boundary.h"
#include "platform/platform.h"

// Wraps pthread primitives in small heap records, which the create functions hand out and the
// matching destroy or join functions free. An event pairs a flag with a mutex and a condition
// variable; setters change the flag under the mutex and waiters recheck it there, so no wake-up is
// lost. A joinable thread is owned through its record until the join. A detached one is known only
// by a shared count, raised before its start and lowered after its entry returns, which the wait
// for detached threads watches. Both kinds start through one helper that keeps interrupt signals
// off them.
struct PlatEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool set;
};

namespace {

// The condition variable waits on the monotonic clock, so a change of the wall clock does
// not stretch or cut a timed wait.
timespec deadline_after(u32 ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both addends are below one second, so a single carry is enough. At 10 s + 600000000 ns, 1500
    // ms gives 11 s + 1100000000 ns, which becomes 12 s + 100000000 ns; pthread_cond_timedwait
    // rejects a nanosecond field of 1000000000 or more.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void* thread_main(void* record) {
    plat_thread_run(record);
    return nullptr;
}

// The detached threads whose entry has not returned yet.
pthread_mutex_t g_detached_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_detached_ended = PTHREAD_COND_INITIALIZER;
// Guarded by g_detached_mutex. It is unsigned, so each decrement must match an earlier increment.
u32 g_detached_running = 0;

// Only the step to zero wakes the waiters, since that is the one state they wait for.
void count_detached(bool running) {
    pthread_mutex_lock(&g_detached_mutex);
    if (running)
        ++g_detached_running;
    else if (--g_detached_running == 0)
        pthread_cond_broadcast(&g_detached_ended);
    pthread_mutex_unlock(&g_detached_mutex);
}

void* detached_main(void* record) {
    plat_thread_run(record);
    // Lowered only after the entry has returned, so a count of zero means that no detached entry
    // is still running.
    count_detached(false);
    return nullptr;
}

}  // namespace

PlatEvent* plat_event_create(bool initially_set) {
    auto* event = static_cast<PlatEvent*>(heap_alloc(sizeof(PlatEvent)));
    if (!event) return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        heap_free(event);
        return nullptr;
    }
    // Must be the clock that deadline_after reads; a deadline taken from another clock would end
    // timed waits at the wrong moment.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const bool cond_ok = pthread_cond_init(&event->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!cond_ok) {
        heap_free(event);
        return nullptr;
    }
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
        // Undoes the steps in reverse: the condition variable already exists here, the mutex does
        // not.
        pthread_cond_destroy(&event->cond);
        heap_free(event);
        return nullptr;
    }
    event->set = initially_set;
    return event;
}

void plat_event_destroy(PlatEvent* event) {
    if (!event) return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    heap_free(event);
}

void plat_event_set(PlatEvent* event) {
    if (!event) return;
    pthread_mutex_lock(&event->mutex);
    event->set = true;
    // Wakes every waiter, and the flag stays set, so later waits return at once until
    // plat_event_reset clears it.
    pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
}

void plat_event_reset(PlatEvent* event) {
    if (!event) return;
    pthread_mutex_lock(&event->mutex);
    event->set = false;
    pthread_mutex_unlock(&event->mutex);
}

bool plat_event_wait(PlatEvent* event, u32 timeout_ms) {
    if (!event) return false;
    pthread_mutex_lock(&event->mutex);
    // U32_ALL means no time limit. A timeout of 0 works as a poll: the deadline has passed by the
    // time the flag is found clear.
    if (timeout_ms == U32_ALL) {
        while (!event->set) pthread_cond_wait(&event->cond, &event->mutex);
    } else {
        const timespec deadline = deadline_after(timeout_ms);
        while (!event->set) {
            // A wake-up without the flag set goes round again with the same absolute deadline, so
            // spurious wake-ups do not lengthen the wait.
            if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    // Read after the loop and still under the mutex, so an event set just as the time ran out
    // counts as set.
    const bool set = event->set;
    pthread_mutex_unlock(&event->mutex);
    return set;
}

void plat_sleep(u32 ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in the same variable, so the next round sleeps
    // only the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// Starts a thread with the interrupt signals blocked, so that their handler runs on the
// program's first thread, never on one that is in the middle of publishing an output (the
// exit path waits for those).
int create_thread(pthread_t* thread, const pthread_attr_t* attr, void* (*main)(void*), void* start) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // A new thread inherits its creator's mask, so the signals must be blocked before
    // pthread_create. The caller's own mask is put back afterwards, whether or not the start
    // succeeded.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int result = pthread_create(thread, attr, main, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

}  // namespace

bool plat_thread_start(void (*entry)(void* argument), void* argument) {
    if (!entry) return false;
    PlatThreadStart* start = plat_thread_start_record(entry, argument);
    if (!start) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        heap_free(start);
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Counted before the thread exists: a short entry could otherwise finish and lower the count
    // first, and a wait begun right after the start could miss the thread.
    count_detached(true);
    pthread_t thread;
    const bool started = create_thread(&thread, &attr, detached_main, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        // No thread will run detached_main, so the count and the start record are given back here.
        count_detached(false);
        heap_free(start);
    }
    return started;
}

// POSIX exit is safe while a thread ends, so the end of the entry is what counts here.
void plat_thread_wait_detached() {
    // Has no time limit, and threads started meanwhile prolong it. A detached entry must not call
    // this, since its own count would never reach zero.
    pthread_mutex_lock(&g_detached_mutex);
    while (g_detached_running > 0) pthread_cond_wait(&g_detached_ended, &g_detached_mutex);
    pthread_mutex_unlock(&g_detached_mutex);
}

// Handle of a joinable thread; it is not part of the detached count.
struct PlatThread {
    pthread_t thread;
};

PlatThread* plat_thread_create(void (*entry)(void* argument), void* argument) {
    if (!entry) return nullptr;
    auto* thread = static_cast<PlatThread*>(heap_alloc(sizeof(PlatThread)));
    PlatThreadStart* start = thread ? plat_thread_start_record(entry, argument) : nullptr;
    // A failed allocation leaves start null, so one branch cleans up after all three failures.
    if (!start || create_thread(&thread->thread, nullptr, thread_main, start) != 0) {
        heap_free(start);
        heap_free(thread);
        return nullptr;
    }
    return thread;
}

// Blocks until the entry returns, then frees the record; the pointer must not be used or joined
// again.
void plat_thread_join(PlatThread* thread) {
    if (!thread) return;
    pthread_join(thread->thread, nullptr);
    heap_free(thread);
}

u32 plat_cpu_count() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; that, 0 and anything above 4096 become 1, so the result is
    // never zero.
    return n >= 1 && n <= 4096 ? static_cast<u32>(n) : 1;
}

struct PlatMutex {
    pthread_mutex_t mutex;
};

PlatMutex* plat_mutex_create() {
    auto* mutex = static_cast<PlatMutex*>(heap_alloc(sizeof(PlatMutex)));
    if (!mutex) return nullptr;
    if (pthread_mutex_init(&mutex->mutex, nullptr) != 0) {
        heap_free(mutex);
        return nullptr;
    }
    return mutex;
}

void plat_mutex_destroy(PlatMutex* mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    heap_free(mutex);
}

void plat_mutex_lock(PlatMutex* mutex) {
    if (mutex) pthread_mutex_lock(&mutex->mutex);
}

void plat_mutex_unlock(PlatMutex* mutex) {
    if (mutex) pthread_mutex_unlock(&mutex->mutex);
}

struct PlatCondition {
    pthread_cond_t cond;
};

PlatCondition* plat_condition_create() {
    auto* condition = static_cast<PlatCondition*>(heap_alloc(sizeof(PlatCondition)));
    // A failed allocation skips the init and falls through to return null. The default clock will
    // do because waits on this type have no deadline.
    if (condition && pthread_cond_init(&condition->cond, nullptr) != 0) {
        heap_free(condition);
        return nullptr;
    }
    return condition;
}

void plat_condition_destroy(PlatCondition* condition) {
    if (!condition) return;
    pthread_cond_destroy(&condition->cond);
    heap_free(condition);
}

// The caller must hold the mutex: it is released during the wait and held again on return.
// Wake-ups can be spurious, so callers recheck their condition in a loop.
void plat_condition_wait(PlatCondition* condition, PlatMutex* mutex) {
    if (condition && mutex) pthread_cond_wait(&condition->cond, &mutex->mutex);
}

void plat_condition_wake_all(PlatCondition* condition) {
    if (condition) pthread_cond_broadcast(&condition->cond);
}

UtcTime plat_utc_now() {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    // tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 give year 2024, month
    // 3.
    return UtcTime{static_cast<u16>(parts.tm_year + 1900), static_cast<u8>(parts.tm_mon + 1),
                   static_cast<u8>(parts.tm_mday), static_cast<u8>(parts.tm_hour),
                   static_cast<u8>(parts.tm_min), static_cast<u8>(parts.tm_sec)};
}
