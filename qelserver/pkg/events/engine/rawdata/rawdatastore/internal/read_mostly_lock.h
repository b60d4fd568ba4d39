// ReadMostlyLock: a reader/writer lock for data that many tasks query at once and few change.
//
// Readers count themselves in one of kSlots counters, each on a cache line of its own and picked by
// thread, so that readers on different cores do not pass one line back and forth for every query (a
// full split calculation queries each store per participant from up to eight tasks). A writer raises
// its flag, which keeps new readers out (writers go first, as with the containers' RwLock), and waits
// until every counter is 0; a reader that finds the flag raised steps back out and waits until it is
// lowered. Writers are more costly than with one lock word: they look at every counter.
//
//   ReadMostlyLock mux;
//   { std::shared_lock r(mux); /* read */ }
//   { std::unique_lock w(mux); /* write */ }
//
// Not re-entrant; a shared lock is released on the thread that took it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qelserver::events::engine::rawdata::rawdatastore::internal {

class ReadMostlyLock {
 public:
  ReadMostlyLock() noexcept = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  // Takes the lock exclusively: keeps new readers out, then waits for those inside to leave.
  void lock() {
    writers_.lock();
    writer_.store(1);
    for (Slot& s : slots_) {
      for (std::uint32_t n = s.readers.load(); n != 0; n = s.readers.load()) s.readers.wait(n);
    }
  }
  void unlock() {
    writer_.store(0);
    writer_.notify_all();
    writers_.unlock();
  }

  // Takes the lock shared; waits while a writer holds it or waits for it.
  void lock_shared() {
    std::atomic<std::uint32_t>& mine = slots_[ThisThreadSlot()].readers;
    for (;;) {
      mine.fetch_add(1);
      if (writer_.load() == 0) return;
      leave(mine);
      writer_.wait(1);
    }
  }
  void unlock_shared() noexcept { leave(slots_[ThisThreadSlot()].readers); }

  // Returns the counter the calling thread uses (threads take them in turn at first use).
  static std::size_t ThisThreadSlot() noexcept {
    thread_local const std::size_t slot = nextSlot_.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
  }

  static constexpr std::size_t kSlots = 16;

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> readers{0};
  };

  // Both sides use sequentially consistent operations: a reader's count and a writer's flag are each
  // written before the other side's is read, so one of them always sees the other.
  void leave(std::atomic<std::uint32_t>& mine) noexcept {
    if (mine.fetch_sub(1) == 1 && writer_.load() != 0) mine.notify_all();
  }

  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<std::uint32_t> writer_{0};  // read by every reader, written by writers only
  std::mutex writers_;                                 // one writer at a time
  inline static std::atomic<std::size_t> nextSlot_{0};
};

}  // namespace qelserver::events::engine::rawdata::rawdatastore::internal
