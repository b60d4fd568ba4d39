#include "qelserver/pkg/server/connections/internal/bodybudget.h"

#include <algorithm>

namespace qelserver::server::connections::internal {

bool BodyBudget::Take(std::int64_t id, std::uint64_t bytes, std::function<void()> wake) {
    std::lock_guard lock(mu_);
    const auto mine = std::find_if(line_.begin(), line_.end(), [&](const Waiter& w) { return w.id == id; });
    const bool first = line_.empty() || mine == line_.begin();
    if (first && (held_ == 0 || held_ + bytes <= total_)) {
        held_ += bytes;
        if (mine != line_.end()) line_.erase(mine);
        return true;
    }
    if (mine == line_.end()) {
        line_.push_back({id, std::move(wake)});
    } else {
        mine->wake = std::move(wake);
    }
    return false;
}

std::function<void()> BodyBudget::frontWake() const { return line_.empty() ? nullptr : line_.front().wake; }

void BodyBudget::Release(std::uint64_t bytes) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        held_ -= std::min(bytes, held_);
        wake = frontWake();
    }
    if (wake) wake();
}

void BodyBudget::Leave(std::int64_t id) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        const auto it = std::find_if(line_.begin(), line_.end(), [&](const Waiter& w) { return w.id == id; });
        if (it == line_.end()) return;
        const bool wasFirst = it == line_.begin();
        line_.erase(it);
        if (wasFirst) wake = frontWake();
    }
    if (wake) wake();
}

std::uint64_t BodyBudget::Held() const {
    std::lock_guard lock(mu_);
    return held_;
}

}  // namespace qelserver::server::connections::internal
