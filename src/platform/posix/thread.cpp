// Manual-reset events, mutexes, sleep and detached threads on POSIX (pthreads).
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "io/heap.h"
#include "platform/common/boundary.h"
#include "platform/platform.h"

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

}  // namespace

PlatEvent* plat_event_create(bool initially_set) {
    auto* event = static_cast<PlatEvent*>(heap_alloc(sizeof(PlatEvent)));
    if (!event) return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        heap_free(event);
        return nullptr;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const bool cond_ok = pthread_cond_init(&event->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!cond_ok) {
        heap_free(event);
        return nullptr;
    }
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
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
    if (timeout_ms == U32_ALL) {
        while (!event->set) pthread_cond_wait(&event->cond, &event->mutex);
    } else {
        const timespec deadline = deadline_after(timeout_ms);
        while (!event->set) {
            if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    const bool set = event->set;
    pthread_mutex_unlock(&event->mutex);
    return set;
}

void plat_sleep(u32 ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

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
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, thread_main, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started) heap_free(start);
    return started;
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
