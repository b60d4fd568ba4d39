// readmostly: a reader/writer lock for data that every request reads and few change, such as the
// web server's session and connection maps. Readers lock one of several slots, chosen by their thread,
// so that readers on different cores do not fight over one lock word; a writer locks every slot.
// Use it as std::shared_mutex (std::shared_lock, std::unique_lock); a read lock is released by the
// thread that took it.
//
//   lib::helpers::ReadMostlyMutex<> mu;
//   { std::shared_lock l(mu); lookup(); }       // one slot
//   { std::unique_lock l(mu); insert(); }       // all slots
#pragma once

#include <array>
#include <cstddef>
#include <shared_mutex>

namespace lib::helpers {

// Returns a small number fixed for the calling thread, handed out to threads in turn.
std::size_t ThreadSlot();

// Slots: how many readers' cores are kept apart (memory: 64 bytes each).
template <std::size_t Slots = 16>
class ReadMostlyMutex {
public:
    void lock_shared() { slots_[ThreadSlot() % kSlots].m.lock_shared(); }
    void unlock_shared() { slots_[ThreadSlot() % kSlots].m.unlock_shared(); }
    void lock() {
        for (auto& s : slots_) s.m.lock();
    }
    void unlock() {
        for (auto& s : slots_) s.m.unlock();
    }

private:
    static constexpr std::size_t kSlots = Slots;
    struct alignas(64) Slot {
        std::shared_mutex m;
    };
    std::array<Slot, kSlots> slots_;
};

}  // namespace lib::helpers
