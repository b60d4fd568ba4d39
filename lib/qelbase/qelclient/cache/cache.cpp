#include "lib/qelbase/qelclient/cache/cache.h"

#include <array>
#include <cstring>

namespace lib::qelbase::qelclient::cache {

namespace {

// The full key prefix "_" key, built on the stack when it is short (a hit allocates nothing).
class FullKey {
 public:
  FullKey(std::string_view prefix, std::string_view key) {
    const std::size_t n = prefix.size() + 1 + key.size();
    char* out = n <= small_.size() ? small_.data() : (large_.resize(n), large_.data());
    std::memcpy(out, prefix.data(), prefix.size());
    out[prefix.size()] = '_';
    std::memcpy(out + prefix.size() + 1, key.data(), key.size());
    view_ = std::string_view(out, n);
  }
  std::string_view View() const { return view_; }

 private:
  std::array<char, 128> small_;
  std::string large_;
  std::string_view view_;
};

}  // namespace

std::shared_ptr<Cache> NewCache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock) {
  return std::shared_ptr<Cache>(new Cache(midGetter, std::move(clock)));
}

Cache::Cache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock)
    : midGetter_(midGetter), clock_(std::move(clock)) {
  reducer_ = std::thread([this] { reduce(); });
}

Cache::~Cache() { Close(); }

void Cache::Close() {
  {
    std::lock_guard l(closeMu_);
    isClosed_ = true;
  }
  closed_.notify_all();
  // Close may come from several tasks at once: one of them joins.
  std::lock_guard j(joinMu_);
  if (reducer_.joinable() && reducer_.get_id() != std::this_thread::get_id()) reducer_.join();
}

std::shared_ptr<const void> Cache::get(std::string_view prefix, std::string_view key, std::int64_t modID,
                                       const std::type_info& type) {
  const FullKey full(prefix, key);
  const auto now = clock_->CoarseNow();
  std::lock_guard l(mu_);
  const auto it = items_.find(full.View());
  if (it == items_.end() || it->second.modID != modID) return nullptr;
  // Written only when the tick moved: hits of many tasks then leave the entry unwritten.
  if (it->second.lastUse != now) it->second.lastUse = now;
  if (*it->second.type != type) return nullptr;
  return it->second.value;
}

void Cache::add(std::string_view prefix, std::string_view key, std::shared_ptr<const void> value,
                const std::type_info& type, std::int64_t modID) {
  const FullKey full(prefix, key);
  Item item{.value = std::move(value), .type = &type, .modID = modID, .lastUse = clock_->CoarseNow()};
  std::shared_ptr<const void> old;  // released outside the lock
  std::lock_guard l(mu_);
  auto [it, made] = items_.try_emplace(std::string(full.View()));
  old = std::move(it->second.value);
  it->second = std::move(item);
}

void Cache::Delete(std::string_view prefix, std::string_view key) {
  const FullKey full(prefix, key);
  std::unique_lock l(mu_);
  if (auto it = items_.find(full.View()); it != items_.end()) {
    auto old = std::move(it->second.value);
    items_.erase(it);
    l.unlock();
  }
}

void Cache::reduce() {
  for (;;) {
    {
      const auto deadline = clock_->At(clock_->Now() + kSweepEvery);
      std::unique_lock l(closeMu_);
      if (closed_.wait_until(l, deadline.Passed, deadline.Real, [&] { return isClosed_; })) return;
    }
    const auto oldest = clock_->CoarseNow() - kIdleLimit;
    std::vector<std::shared_ptr<const void>> dropped;  // released outside the lock
    std::lock_guard l(mu_);
    std::erase_if(items_, [&](auto& entry) {
      if (entry.second.lastUse >= oldest) return false;
      dropped.push_back(std::move(entry.second.value));
      return true;
    });
  }
}

}  // namespace lib::qelbase::qelclient::cache
