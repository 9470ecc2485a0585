// The temporaries of outputs in flight, in a fixed table that the exit path of a second
// interrupt walks without locks or allocation, so that it can remove them. A slot is free, being
// filled or emptied by its owner (busy), live, or claimed by the exit path, after which its
// owner never touches the names again. Names is the backend's record of one output's names.
#pragma once
#include <atomic>

template <typename Names>
class UnfinishedOutputs {
public:
    // A busy slot for a new output, or -1 when every slot is in use (that output is then
    // not removed on a second interrupt).
    int claim() {
        for (int i = 0; i < COUNT; ++i) {
            int expected = FREE;
            if (slots_[i].state.compare_exchange_strong(expected, BUSY)) return i;
        }
        return -1;
    }
    // The names of a slot its owner holds busy.
    Names& names(int slot) { return slots_[slot].names; }
    // Hands a busy slot to the exit path.
    void make_live(int slot) {
        if (slot >= 0) slots_[slot].state.store(LIVE);
    }
    // Takes a live slot back to busy; false when the exit path holds it already.
    bool withdraw(int slot) {
        if (slot < 0) return true;
        int expected = LIVE;
        return slots_[slot].state.compare_exchange_strong(expected, BUSY);
    }
    void release(int slot) {
        if (slot >= 0) slots_[slot].state.store(FREE);
    }
    // The exit path: claims every live slot and calls remove(names) for it.
    template <typename Remove>
    void remove_live(Remove remove) {
        for (Slot& slot : slots_) {
            int expected = LIVE;
            if (!slot.state.compare_exchange_strong(expected, CLAIMED)) continue;
            remove(slot.names);
        }
    }

private:
    enum : int { FREE, BUSY, LIVE, CLAIMED };
    static constexpr int COUNT = 256;
    struct Slot {
        std::atomic<int> state;
        Names names;
    };
    static_assert(std::atomic<int>::is_always_lock_free);
    Slot slots_[COUNT];
};
