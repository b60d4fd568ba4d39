// RwLock: a reader/writer lock that prefers writers.
//
// A writer that waits keeps new readers out until it has had its turn, so a constant stream of
// readers can neither starve a write nor the eviction of an idle table. glibc's default rwlock
// (and with it std::shared_mutex) prefers readers, which is why the containers use this one.
// It meets the SharedLockable requirements, so std::unique_lock and std::shared_lock work:
//
//   RwLock mux;
//   { std::shared_lock r(mux); /* read */ }
//   { std::unique_lock w(mux); /* write */ }
//
// The lock is not re-entrant. Builds without NDEBUG throw std::logic_error when a thread takes a
// lock it already holds (in either mode) instead of deadlocking.
#pragma once

#include <pthread.h>

namespace qelserver::events::memdb::gen::locked {

class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Takes the lock exclusively; waits for readers and writers to leave.
  void lock();
  // Returns true when the lock was taken exclusively without waiting.
  bool try_lock();
  void unlock();

  // Takes the lock shared; waits while a writer holds it or waits for it.
  void lock_shared();
  // Returns true when the lock was taken shared without waiting.
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

}  // namespace qelserver::events::memdb::gen::locked
