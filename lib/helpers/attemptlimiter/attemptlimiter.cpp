#include "lib/helpers/attemptlimiter/attemptlimiter.h"

#include <algorithm>

namespace lib::helpers::attemptlimiter {

AttemptLimiter::AttemptLimiter(Options opt, Clock now) : opt_(opt), now_(std::move(now)) {}

void AttemptLimiter::sweep(TimePoint now, std::size_t limit) {
    while (!order_.empty() && (order_.front().second + opt_.window <= now || windows_.size() > limit)) {
        windows_.erase(order_.front().first);
        order_.pop_front();
    }
}

std::chrono::seconds AttemptLimiter::Attempt(std::string_view key) { return Attempt(key, 1); }

std::chrono::seconds AttemptLimiter::Attempt(std::string_view key, std::size_t weight) {
    const std::lock_guard lock(mu_);
    const TimePoint now = now_();
    sweep(now, opt_.keys);
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        // Room for the new key: the oldest window goes first.
        sweep(now, std::max<std::size_t>(opt_.keys, 1) - 1);
        it = windows_.emplace(std::string(key), Window{now, 0}).first;
        order_.emplace_back(it->first, now);
    }
    if (weight <= opt_.attempts && it->second.count <= opt_.attempts - weight) {
        it->second.count += weight;
        return std::chrono::seconds(0);
    }
    const auto left = it->second.start + opt_.window - now;
    return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(1));
}

std::chrono::seconds AttemptLimiter::Refused(std::string_view key) const {
    const std::lock_guard lock(mu_);
    const auto it = windows_.find(key);
    if (it == windows_.end() || it->second.count < opt_.attempts) return std::chrono::seconds(0);
    const auto left = it->second.start + opt_.window - now_();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
    return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(1));
}

std::size_t AttemptLimiter::Size() const {
    const std::lock_guard lock(mu_);
    return windows_.size();
}

}  // namespace lib::helpers::attemptlimiter
