#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"

#include <algorithm>

namespace qelserver::events::engine::dependencies::dependency {

namespace {
constexpr std::size_t kLinearSearchLimit = 10;
constexpr std::int64_t kCacheSpare = 100;
}  // namespace

Dependency::Dependency() { entityIDs_.reserve(kLinearSearchLimit); }

bool Dependency::existing(std::int64_t id) {
    // Entity IDs are slots and never negative; a negative one is still answered, by searching.
    if (id < 0) return HasEntityID(id);
    if (id > maxEntityID_) {
        maxEntityID_ = id;
        // Every held ID was tested before, so one above them all is new.
        if (existingCache_.empty()) return false;
    }
    if (!existingCache_.empty()) {
        const auto at = static_cast<std::size_t>(id);
        if (at < existingCache_.size()) {
            const bool was = existingCache_[at];
            existingCache_[at] = true;
            return was;
        }
        existingCache_.resize(at + kCacheSpare, false);
        existingCache_[at] = true;
        return false;
    }
    if (entityIDs_.size() > kLinearSearchLimit) {
        existingCache_.assign(static_cast<std::size_t>(maxEntityID_ + kCacheSpare), false);
        for (const auto e : entityIDs_) {
            if (e >= 0) existingCache_[static_cast<std::size_t>(e)] = true;
        }
        const bool was = existingCache_[static_cast<std::size_t>(id)];
        existingCache_[static_cast<std::size_t>(id)] = true;
        return was;
    }
    return HasEntityID(id);
}

bool Dependency::AddEntity(std::int64_t id) {
    if (existing(id)) return false;
    entityIDs_.push_back(id);
    return true;
}

void Dependency::AddEntities(std::span<const std::int64_t> ids) {
    for (const auto id : ids) AddEntity(id);
}

bool Dependency::HasEntityID(std::int64_t id) const noexcept {
    return std::find(entityIDs_.begin(), entityIDs_.end(), id) != entityIDs_.end();
}

}  // namespace qelserver::events::engine::dependencies::dependency
