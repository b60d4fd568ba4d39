#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qelserver::events::memdb::gen::locked {

namespace {

[[noreturn]] void failRwLock(const char* what, int rc) {
  throw std::system_error(rc, std::generic_category(), what);
}

#ifndef NDEBUG
// Locks held by this thread, to turn a re-entry (a deadlock in waiting) into a panic.
struct HeldLocks {
  std::array<const RwLock*, 32> locks{};
  std::size_t count = 0;

  void add(const RwLock* l) {
    for (std::size_t i = 0; i < count && i < locks.size(); ++i) {
      if (locks[i] == l) {
        throw std::logic_error("RwLock taken twice by one thread: the lock is not re-entrant");
      }
    }
    if (count < locks.size()) locks[count] = l;
    ++count;
  }
  void remove(const RwLock* l) {
    std::size_t n = count < locks.size() ? count : locks.size();
    for (std::size_t i = n; i-- > 0;) {
      if (locks[i] == l) {
        for (std::size_t j = i + 1; j < n; ++j) locks[j - 1] = locks[j];
        --count;
        return;
      }
    }
    if (count > locks.size()) --count;  // an untracked entry beyond the table
  }
};
thread_local HeldLocks heldLocks;
void noteTaking(const RwLock* l) { heldLocks.add(l); }
void noteReleased(const RwLock* l) { heldLocks.remove(l); }
#else
void noteTaking(const RwLock*) {}
void noteReleased(const RwLock*) {}
#endif

}  // namespace

RwLock::RwLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  int rc = pthread_rwlock_init(&rw_, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (rc != 0) failRwLock("pthread_rwlock_init", rc);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&rw_); }

void RwLock::lock() {
  noteTaking(this);
  if (int rc = pthread_rwlock_wrlock(&rw_); rc != 0) {
    noteReleased(this);
    failRwLock("pthread_rwlock_wrlock", rc);
  }
}

bool RwLock::try_lock() {
  noteTaking(this);
  if (pthread_rwlock_trywrlock(&rw_) != 0) {
    noteReleased(this);
    return false;
  }
  return true;
}

void RwLock::unlock() {
  noteReleased(this);
  pthread_rwlock_unlock(&rw_);
}

void RwLock::lock_shared() {
  noteTaking(this);
  if (int rc = pthread_rwlock_rdlock(&rw_); rc != 0) {
    noteReleased(this);
    failRwLock("pthread_rwlock_rdlock", rc);
  }
}

bool RwLock::try_lock_shared() {
  noteTaking(this);
  if (pthread_rwlock_tryrdlock(&rw_) != 0) {
    noteReleased(this);
    return false;
  }
  return true;
}

void RwLock::unlock_shared() {
  noteReleased(this);
  pthread_rwlock_unlock(&rw_);
}

}  // namespace qelserver::events::memdb::gen::locked
