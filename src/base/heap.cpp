#include "base/heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The worker thread allocates as well, so the test counters are atomics.
std::atomic<u64> g_alloc_count{0};
// Absolute number of the allocation call that must fail; 0 = none.
std::atomic<u64> g_fail_at{0};
std::atomic<i64> g_live_blocks{0};
std::atomic<u64> g_failures{0};
std::atomic<u64> g_request_limit{0};
std::atomic<u64> g_largest_request{0};
std::atomic<u64> g_largest_zeroed_request{0};
std::atomic<u64> g_bytes_in_use{0};
std::atomic<u64> g_peak_bytes{0};

// The size the system gave a block, which stays the same until it is freed.
u64 block_bytes(void* block) {
#ifdef _WIN32
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

void count_bytes_added(void* block) {
    const u64 bytes = block_bytes(block);
    const u64 in_use = g_bytes_in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    u64 peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (in_use > peak && !g_peak_bytes.compare_exchange_weak(peak, in_use, std::memory_order_relaxed)) {
    }
}

void count_bytes_removed(void* block) {
    g_bytes_in_use.fetch_sub(block_bytes(block), std::memory_order_relaxed);
}

// Counts one allocation call; true when this call is the one chosen to fail.
bool heap_count_and_check_failure() {
    const u64 number = g_alloc_count.fetch_add(1, std::memory_order_relaxed) + 1;
    u64 target = g_fail_at.load(std::memory_order_relaxed);
    if (target == 0 || target != number) return false;
    // Exactly once, even when two threads race for the same number.
    return g_fail_at.compare_exchange_strong(target, 0, std::memory_order_relaxed);
}

// Records the size of one request; true when it is above the test limit.
bool heap_request_over_limit(size_t n, std::atomic<u64>& record = g_largest_request) {
    u64 largest = record.load(std::memory_order_relaxed);
    while (n > largest && !record.compare_exchange_weak(largest, n, std::memory_order_relaxed)) {
    }
    const u64 limit = g_request_limit.load(std::memory_order_relaxed);
    return limit != 0 && n > limit;
}

// A new block is counted as live, a missing one as a failure.
void* heap_counted(void* block) {
    if (block) {
        g_live_blocks.fetch_add(1, std::memory_order_relaxed);
        count_bytes_added(block);
    } else {
        g_failures.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

}  // namespace

void* heap_alloc(size_t n) {
    if (heap_count_and_check_failure() || heap_request_over_limit(n)) return heap_counted(nullptr);
    return heap_counted(std::malloc(n == 0 ? 1 : n));
}

void* heap_alloc_zeroed(size_t n) {
    if (heap_count_and_check_failure() || heap_request_over_limit(n, g_largest_zeroed_request))
        return heap_counted(nullptr);
    // calloc leaves freshly mapped pages alone instead of clearing them.
    return heap_counted(std::calloc(n == 0 ? 1 : n, 1));
}

void* heap_realloc(void* block, size_t n) {
    if (!block) return heap_alloc(n);
    const bool refused = heap_count_and_check_failure() || heap_request_over_limit(n);
    if (refused) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // realloc leaves the old block intact when it fails; until it returns, both may exist.
    const u64 old_bytes = block_bytes(block);
    void* grown = std::realloc(block, n == 0 ? 1 : n);
    if (!grown) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    count_bytes_added(grown);
    g_bytes_in_use.fetch_sub(old_bytes, std::memory_order_relaxed);
    return grown;
}

u64 heap_failure_count() { return g_failures.load(std::memory_order_relaxed); }

void heap_free(void* block) {
    if (!block) return;
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    count_bytes_removed(block);
    std::free(block);
}

u64 heap_grow_count(u64 needed, u64 wanted, size_t element_size) {
    const u64 limit = U32_ALL / (element_size == 0 ? 1 : element_size);
    if (needed > limit) return 0;
    if (wanted < needed || wanted > limit) return needed;
    return wanted;
}

u64 heap_doubled_count(u64 capacity, u64 needed, u64 first) {
    u64 count = capacity < first ? first : capacity;
    if (count == 0) count = 1;
    while (count < needed) {
        // Past 32 bits heap_grow_count falls back to needed anyway.
        if (count > U32_ALL) return needed;
        count *= 2;
    }
    return count;
}

void mem_fill(void* dst, u8 byte, size_t n) {
    if (!dst || n == 0) return;
    std::memset(dst, byte, n);
}

void mem_move(void* dst, const void* src, size_t n) {
    if (!dst || !src || n == 0) return;
    std::memmove(dst, src, n);
}

int mem_compare(const void* a, const void* b, size_t n) {
    if (!a || !b || n == 0) return 0;
    const int r = std::memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void heap_test_fail_nth(u64 n) {
    if (n == 0) {
        g_fail_at.store(0, std::memory_order_relaxed);
        return;
    }
    g_fail_at.store(g_alloc_count.load(std::memory_order_relaxed) + n,
                    std::memory_order_relaxed);
}

u64 heap_test_alloc_count() { return g_alloc_count.load(std::memory_order_relaxed); }

i64 heap_test_live_blocks() { return g_live_blocks.load(std::memory_order_relaxed); }

void heap_test_limit_request(u64 max_bytes) {
    g_request_limit.store(max_bytes, std::memory_order_relaxed);
}

u64 heap_test_largest_request() { return g_largest_request.load(std::memory_order_relaxed); }

u64 heap_test_largest_zeroed_request() { return g_largest_zeroed_request.load(std::memory_order_relaxed); }

void heap_test_reset_largest_request() {
    g_largest_request.store(0, std::memory_order_relaxed);
    g_largest_zeroed_request.store(0, std::memory_order_relaxed);
}

u64 heap_test_bytes_in_use() { return g_bytes_in_use.load(std::memory_order_relaxed); }

u64 heap_test_peak_bytes() { return g_peak_bytes.load(std::memory_order_relaxed); }

void heap_test_reset_peak_bytes() {
    g_peak_bytes.store(g_bytes_in_use.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
