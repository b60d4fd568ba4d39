#include "qelserver/pkg/events/memdb/gen/locked/internal/residency.h"

#include <utility>

namespace qelserver::events::memdb::gen::locked::internal {

Residency::Residency(std::chrono::nanoseconds cacheTTL, const Clock& clock) noexcept
    : cacheTTL_(cacheTTL), clock_(&clock) {}

Result<void> Residency::EnsureLoaded(LoadStep load) {
    if (loaded_.load(std::memory_order_acquire)) return {};
    std::unique_lock guard(mux_);
    if (loaded_.load(std::memory_order_relaxed)) return {};
    if (auto r = load(); !r) return r;
    stamp();
    loaded_.store(true, std::memory_order_release);
    return {};
}

std::optional<std::shared_lock<RwLock>> Residency::TryShareLoaded() {
    std::shared_lock guard(mux_);
    if (!loaded_.load(std::memory_order_relaxed)) return std::nullopt;
    return guard;
}

Result<std::shared_lock<RwLock>> Residency::lockLoadedSharedSlow(LoadStep load) {
    for (;;) {
        if (auto r = EnsureLoaded(load); !r) return std::unexpected(std::move(r).error());
        if (auto guard = TryShareLoaded()) return std::move(*guard);
    }
}

Result<std::unique_lock<RwLock>> Residency::LockLoadedExclusive(LoadStep load) {
    stamp();
    std::unique_lock guard(mux_);
    if (!loaded_.load(std::memory_order_relaxed)) {
        if (auto r = load(); !r) return std::unexpected(std::move(r).error());
        loaded_.store(true, std::memory_order_release);
    }
    return guard;
}

bool Residency::idleLongEnough() const {
    std::int64_t last = lastUse_.load(std::memory_order_relaxed);
    auto lastUse = std::chrono::system_clock::time_point(std::chrono::seconds(last));
    return clock_->Wall() - lastUse >= cacheTTL_;
}

void Residency::ReduceMem(DropStep drop) {
    if (!loaded_.load(std::memory_order_acquire) || cacheTTL_.count() == 0) return;
    if (!idleLongEnough()) return;
    std::unique_lock guard(mux_);
    if (!loaded_.load(std::memory_order_relaxed) || !idleLongEnough()) return;
    // The flag goes down after the rows: a reader that saw it up waits on the lock and then finds
    // it down under the shared lock, which sends it back to load.
    drop();
    loaded_.store(false, std::memory_order_release);
}

}  // namespace qelserver::events::memdb::gen::locked::internal
