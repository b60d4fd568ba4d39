// BuildOnce: the lazy build of a key map, shared by the list keys and the map index key; BuiltView:
// a whole read layout built once that way and dropped on a change (the map views).
//
// A key map is read by many reader callbacks at once (all under the shared side of their
// container's lock) and changed only under its exclusive side. So a built map can be read without
// a lock of its own; only the first build among concurrent readers needs one, and the flag tells
// the others, after it is set, that the map is complete.
#pragma once

#include <atomic>
#include <memory>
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

// A layout of type V built by the first Get after a Drop; holders of a dropped layout keep it.
template <class V>
class BuiltView {
public:
    // Returns the layout, built by build() if absent. The reference is valid until the next Drop.
    template <class F>
    const std::shared_ptr<const V>& Get(F&& build) const {
        once_.Ensure([&] { view_ = std::make_shared<const V>(build()); });
        return view_;
    }
    // Forgets the layout; callers hold the exclusive lock of every container the layout is made of.
    void Drop() {
        if (!once_.Built()) return;
        once_.Reset();
        view_.reset();
    }

private:
    mutable BuildOnce once_;
    mutable std::shared_ptr<const V> view_;
};

}  // namespace qelserver::events::memdb::gen::locked::internal
