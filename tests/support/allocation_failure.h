// Runs an operation once for every allocation it makes, with exactly that allocation
// failing, and a last time with none failing.
#pragma once
#include "base/heap.h"

// Handed to each attempt. Call hit() right after the operation: it tells whether the chosen
// allocation was reached (so the operation must have failed) and switches the injection
// off, so that the attempt's checks may allocate freely.
class AllocationFailure {
public:
    explicit AllocationFailure(u64 number) : number(number), first_call_(heap_test_alloc_count()) {}
    bool hit() const {
        if (!decided_) {
            hit_ = heap_test_alloc_count() >= first_call_ + number;
            decided_ = true;
            heap_test_fail_nth(0);
        }
        return hit_;
    }
    const u64 number;  // 1-based allocation of the attempt that fails

private:
    u64 first_call_;
    mutable bool decided_ = false;
    mutable bool hit_ = false;
};

// attempt(const AllocationFailure&) is called for n = 1, 2, ... until an attempt makes
// fewer than n allocations. Returns the number of attempts in which an allocation failed.
template <typename Attempt>
u64 for_each_allocation_failure(Attempt attempt) {
    for (u64 n = 1;; ++n) {
        const AllocationFailure failure(n);
        heap_test_fail_nth(n);
        attempt(failure);
        const bool hit = failure.hit();
        heap_test_fail_nth(0);
        if (!hit) return n - 1;
    }
}
