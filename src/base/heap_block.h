// A heap_alloc block owned for one scope: freed with heap_free when the holder goes.
#pragma once
#include "base/heap.h"

template <typename T>
class HeapBlock {
public:
    HeapBlock() = default;
    explicit HeapBlock(size_t count) : ptr_(static_cast<T*>(heap_alloc(count * sizeof(T)))) {}
    // Owns block, a heap_alloc block (a heap text from a helper, say) or null.
    explicit HeapBlock(T* block) : ptr_(block) {}
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock() { heap_free(ptr_); }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T& operator[](size_t i) const { return ptr_[i]; }
    // Frees the current block and allocates count elements; false when that fails.
    bool allocate(size_t count) {
        heap_free(ptr_);
        ptr_ = static_cast<T*>(heap_alloc(count * sizeof(T)));
        return ptr_ != nullptr;
    }
    // Frees the current block and owns block instead (a heap_alloc block or null).
    void reset(T* block) {
        heap_free(ptr_);
        ptr_ = block;
    }
    // Gives up ownership.
    T* release() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T* ptr_ = nullptr;
};
