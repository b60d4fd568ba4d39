// BuildOnce: the lazy build of a key map, shared by the list keys and the map index key.
//
// A key map is read by many reader callbacks at once (all under the shared side of their
// container's lock) and changed only under its exclusive side. So a built map can be read without
// a lock of its own; only the first build among concurrent readers needs one, and the flag tells
// the others, after it is set, that the map is complete.
#pragma once

#include <atomic>
#include <mutex>

namespace qelserver::events::memdb::gen::locked::internal {

class BuildOnce {
 public:
  // Runs build() unless the map is built; concurrent callers wait for one build.
  template <class F>
  void Ensure(F&& build) {
    if (built_.load(std::memory_order_acquire)) return;
    std::lock_guard g(mux_);
    if (built_.load(std::memory_order_relaxed)) return;
    build();
    built_.store(true, std::memory_order_release);
  }
  // Returns true when the map is built. Callers hold the container's exclusive lock.
  bool Built() const noexcept { return built_.load(std::memory_order_relaxed); }
  // Marks the map absent. Callers hold the container's exclusive lock and free the map.
  void Reset() noexcept { built_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> built_{false};
  std::mutex mux_;
};

}  // namespace qelserver::events::memdb::gen::locked::internal
