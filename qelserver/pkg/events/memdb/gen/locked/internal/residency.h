// Residency: the one lazy-load and eviction protocol of every locked container.
//
// It owns the container's reader/writer lock, its loaded flag and its time of last use. A
// container hands it the steps that differ (load its rows, drop them) as cold-path callables, and
// gets back a lock guard under which the rows are loaded:
//
//   auto guard = residency_.LockLoadedShared(loadStep);   // Read
//   if (!guard) return std::unexpected(guard.error());
//   return callback(reader);
//
// Read and Write stamp the last use from the coarse clock before anything else; a first load runs
// under the exclusive lock with a second test of the flag, so concurrent first readers load once;
// a failed load runs no callback and is tried again next time; ReduceMem drops the rows when the
// idle time reaches the TTL (0 = never), tested before and again under the exclusive lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/function_ref.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

namespace qelserver::events::memdb::gen::locked::internal {

class Residency {
public:
    using LoadStep = FunctionRef<Result<void>()>;
    using DropStep = FunctionRef<void()>;

    Residency(std::chrono::nanoseconds cacheTTL, const Clock& clock) noexcept;
    Residency(const Residency&) = delete;
    Residency& operator=(const Residency&) = delete;

    // Returns true while the rows are loaded.
    bool IsLoaded() const noexcept { return loaded_.load(std::memory_order_acquire); }

    // Returns the shared lock over loaded rows, loading them first when needed, or the load error.
    // A drop that falls between the load and the shared lock is met by loading again.
    Result<std::shared_lock<RwLock>> LockLoadedShared(LoadStep load) {
        stamp();
        if (loaded_.load(std::memory_order_acquire)) {
            std::shared_lock guard(mux_);
            if (loaded_.load(std::memory_order_relaxed)) return guard;
        }
        return lockLoadedSharedSlow(load);
    }

    // Returns the exclusive lock over loaded rows, loading them under it when needed, or the load
    // error (the lock is then released).
    Result<std::unique_lock<RwLock>> LockLoadedExclusive(LoadStep load);

    // Returns the exclusive lock whether the rows are loaded or not; loads nothing.
    std::unique_lock<RwLock> LockExclusive() { return std::unique_lock(mux_); }

    // Drops the rows through drop() when they are loaded, the TTL is not 0 and the idle time is at
    // least the TTL, both before and after the exclusive lock is taken.
    void ReduceMem(DropStep drop);

    // The first-load step of LockLoadedShared: returns the load error, or success once loaded.
    Result<void> EnsureLoaded(LoadStep load);
    // Returns the shared lock when the rows are still loaded under it, else nothing.
    std::optional<std::shared_lock<RwLock>> TryShareLoaded();

private:
    void stamp() noexcept {
        std::int64_t n = clock_->Now();
        // Written only when it changed: readers on many cores keep the line shared.
        if (lastUse_.load(std::memory_order_relaxed) != n) lastUse_.store(n, std::memory_order_relaxed);
    }
    bool idleLongEnough() const;
    Result<std::shared_lock<RwLock>> lockLoadedSharedSlow(LoadStep load);

    RwLock mux_;
    std::atomic<bool> loaded_{false};
    std::atomic<std::int64_t> lastUse_{0};
    std::chrono::nanoseconds cacheTTL_;
    const Clock* clock_;
};

}  // namespace qelserver::events::memdb::gen::locked::internal
