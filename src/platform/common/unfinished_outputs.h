// The outputs in flight, in a fixed table that the exit path of a second interrupt walks
// without locks or allocation: it removes their temporaries and makes sure that none of them
// gets its final name afterwards. A slot is free, being filled or emptied by its owner
// (busy), live, being published, or claimed by the exit path, after which its owner never
// touches the output again. Names is the backend's record of one output's temporary.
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
    // The owner is about to give the output its final name; false when the exit path holds
    // the slot already (the output must then never get it).
    bool begin_publish(int slot) {
        if (exiting_.load()) return false;
        if (slot < 0) return true;
        int expected = LIVE;
        if (!slots_[slot].state.compare_exchange_strong(expected, PUBLISHING)) return false;
        // The exit path may have started its walk just before: then it is not waited for.
        if (!exiting_.load()) return true;
        slots_[slot].state.store(CLAIMED);
        return false;
    }
    // The name is given (or was refused): the slot is busy again.
    void end_publish(int slot) {
        if (slot >= 0) slots_[slot].state.store(BUSY);
    }
    // The exit path: claims every live slot and calls remove(names) for it, then waits
    // (calling pause, up to pauses times) until no output is being published, so that what
    // stands under final names no longer changes.
    template <typename Remove, typename Pause>
    void remove_live(Remove remove, Pause pause, int pauses) {
        exiting_.store(true);
        for (Slot& slot : slots_) {
            int expected = LIVE;
            if (!slot.state.compare_exchange_strong(expected, CLAIMED)) continue;
            remove(slot.names);
        }
        for (int i = 0; i < pauses; ++i) {
            bool publishing = false;
            for (const Slot& slot : slots_) publishing = publishing || slot.state.load() == PUBLISHING;
            if (!publishing) return;
            pause();
        }
    }

private:
    enum : int { FREE, BUSY, LIVE, PUBLISHING, CLAIMED };
    static constexpr int COUNT = 256;
    struct Slot {
        std::atomic<int> state;
        Names names;
    };
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    Slot slots_[COUNT];
    std::atomic<bool> exiting_{false};
};
