// Runs an operation once for every allocation it makes, with exactly that allocation
// failing, and a last time with none failing.
#pragma once
#include "io/heap.h"

// Handed to each attempt: tells whether the chosen allocation has been reached (so the
// operation must have failed) and which one it was.
struct AllocationFailure {
    u64 number;      // 1-based allocation of the attempt that fails
    u64 first_call;  // allocation counter before the attempt
    bool hit() const { return heap_test_alloc_count() >= first_call + number; }
};

// attempt(const AllocationFailure&) is called for n = 1, 2, ... until an attempt makes
// fewer than n allocations. Returns the number of attempts in which an allocation failed.
template <typename Attempt>
u64 for_each_allocation_failure(Attempt attempt) {
    for (u64 n = 1;; ++n) {
        const AllocationFailure failure{n, heap_test_alloc_count()};
        heap_test_fail_nth(n);
        attempt(failure);
        heap_test_fail_nth(0);
        if (!failure.hit()) return n - 1;
    }
}
