// Process heap and memory helpers. Every allocation in the conversion path goes through
// heap_alloc / heap_realloc so the test-only failure injection reaches it.
#pragma once
#include "base/types.h"

// A size of 0 allocates 1 byte. Returns null on failure.
void* heap_alloc(size_t n);
// n bytes that read as zero, for blocks that are mostly left as they are: large blocks come
// straight from the system's zeroed pages, which cost no memory until they are written, so
// nothing fills them. Freed with heap_free; counted and limited like heap_alloc.
void* heap_alloc_zeroed(size_t n);
// A null block is allocated; size 0 is taken as 1; on failure null is returned and the
// old block stays valid.
void* heap_realloc(void* block, size_t n);
// A null block is ignored.
void heap_free(void* block);
// Allocations refused so far, on every thread. A caller that gets a plain failure from a
// lower layer tells by it whether the reason was a lack of memory.
u64 heap_failure_count();

// The element count a growing array takes: wanted (at least needed) while that many elements
// of element_size bytes stay within 32 bits, else needed alone; 0 when even needed does not
// fit. Sizes in this system are 32-bit, so no block grows past U32_ALL bytes.
u64 heap_grow_count(u64 needed, u64 wanted, size_t element_size);
// first, doubled until it reaches needed (the usual wanted count of a buffer that grows by
// doubling from first elements; capacity when that is larger than first).
u64 heap_doubled_count(u64 capacity, u64 needed, u64 first);

// Makes the array *block (heap_alloc'ed, or null) of *capacity elements hold at least needed:
// nothing to do when it does already, else heap_realloc to heap_grow_count(needed, wanted)
// elements. False when that count is 0 or memory runs out; the old block and capacity then
// stay as they were. The new elements are not initialised.
template <typename T, typename Count>
bool heap_grow(T** block, Count* capacity, u64 needed, u64 wanted) {
    static_assert(sizeof(Count) >= sizeof(u32), "a capacity holds a 32-bit count");
    if (*block && *capacity >= needed) return true;
    const u64 count = heap_grow_count(needed, wanted, sizeof(T));
    if (count == 0) return false;
    T* grown = static_cast<T*>(heap_realloc(*block, static_cast<size_t>(count * sizeof(T))));
    if (!grown) return false;
    *block = grown;
    *capacity = static_cast<Count>(count);
    return true;
}

void mem_fill(void* dst, u8 byte, size_t n);
// Safe for overlapping ranges.
void mem_move(void* dst, const void* src, size_t n);
// -1, 0 or 1 comparing unsigned bytes; 0 when a or b is null or n is 0.
int mem_compare(const void* a, const void* b, size_t n);

// Test support: make the n-th allocation from now fail (1 = the next one); 0 switches the
// injection off. Counts every heap_alloc / heap_realloc call (successful or not).
void heap_test_fail_nth(u64 n);
u64 heap_test_alloc_count();
// Number of blocks currently allocated through heap_alloc/heap_realloc and not freed.
i64 heap_test_live_blocks();
// A request of more than max_bytes fails as if memory had run out (0 = no limit), so that
// inputs asking for gigabytes can be followed down their failure paths.
void heap_test_limit_request(u64 max_bytes);
// The largest size asked of heap_alloc / heap_realloc since the last reset, granted or not,
// and apart from it the largest asked of heap_alloc_zeroed. Both reset together.
u64 heap_test_largest_request();
u64 heap_test_largest_zeroed_request();
void heap_test_reset_largest_request();
// Bytes in blocks of heap_alloc / heap_alloc_zeroed / heap_realloc not yet freed (each as
// large as the system made it), and the most there were since the last reset (which starts
// it from the bytes in use then): what an operation costs at its peak.
u64 heap_test_bytes_in_use();
u64 heap_test_peak_bytes();
void heap_test_reset_peak_bytes();
