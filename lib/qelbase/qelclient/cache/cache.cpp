#include "lib/qelbase/qelclient/cache/cache.h"

#include <algorithm>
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

// The full key prefix "_" key seen in its two parts, so that a hit on a recent entry builds nothing.
struct KeyParts {
    std::string_view prefix, key;

    std::size_t Size() const { return prefix.size() + 1 + key.size(); }
    std::size_t At(std::size_t i) const {
        if (i < prefix.size()) return static_cast<unsigned char>(prefix[i]);
        if (i == prefix.size()) return '_';
        return static_cast<unsigned char>(key[i - prefix.size() - 1]);
    }
    bool Equals(std::string_view full) const {
        return full.size() == Size() && full[prefix.size()] == '_' && sameBytes(full.data(), prefix) &&
               sameBytes(full.data() + prefix.size() + 1, key);
    }
    // Compares in words, the last ones overlapping, without a library call: keys are short.
    static bool sameBytes(const char* p, std::string_view s) {
        const char* q = s.data();
        const std::size_t n = s.size();
        const auto word = [](const char* at, auto w) {
            std::memcpy(&w, at, sizeof w);
            return w;
        };
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 < n; i += 8)
                if (word(p + i, std::uint64_t{}) != word(q + i, std::uint64_t{})) return false;
            return word(p + n - 8, std::uint64_t{}) == word(q + n - 8, std::uint64_t{});
        }
        if (n >= 4) {
            return word(p, std::uint32_t{}) == word(q, std::uint32_t{}) &&
                   word(p + n - 4, std::uint32_t{}) == word(q + n - 4, std::uint32_t{});
        }
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    }
    // Returns the place among n recent entries (n a power of two): length, end and inner bytes mixed,
    // without a division; they tell the usual keys apart.
    std::size_t Slot(std::size_t n) const {
        const std::size_t size = Size();
        return (size * 7 + At(size - 1) * 3 + At(size / 2) + At(size * 3 / 4)) & (n - 1);
    }
};

}  // namespace

std::shared_ptr<Cache> NewCache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock) {
    return std::shared_ptr<Cache>(new Cache(midGetter, std::move(clock)));
}

Cache::Cache(ModJobIDs& midGetter, std::shared_ptr<const Clock> clock)
    : midGetter_(midGetter), clock_(std::move(clock)), steady_(clock_ == SystemClock()) {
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
    const KeyParts parts{prefix, key};
    const auto now = steady_ ? CoarseSteadyNow() : clock_->CoarseNow();
    std::lock_guard l(mu_);
    Entry*& recent = recent_[parts.Slot(kRecent)];
    Entry* entry = recent;
    if (entry == nullptr || !parts.Equals(entry->first)) {
        const FullKey full(prefix, key);
        const auto it = items_.find(full.View());
        if (it == items_.end()) return nullptr;
        entry = recent = &*it;
    }
    Item& item = entry->second;
    if (item.modID != modID) return nullptr;
    // Written only when the tick moved: hits of many tasks then leave the entry unwritten.
    if (item.lastUse != now) item.lastUse = now;
    if (*item.type != type) return nullptr;
    return item.value;
}

void Cache::add(std::string_view prefix, std::string_view key, std::shared_ptr<const void> value,
                const std::type_info& type, std::int64_t modID, std::size_t bytes) {
    const FullKey full(prefix, key);
    Item item{.value = std::move(value), .type = &type, .modID = modID, .lastUse = clock_->CoarseNow(), .bytes = bytes};
    std::shared_ptr<const void> old;  // released outside the lock
    std::vector<std::shared_ptr<const void>> dropped;
    std::lock_guard l(mu_);
    auto [it, made] = items_.try_emplace(std::string(full.View()));
    old = std::move(it->second.value);
    bytes_ = bytes_ - it->second.bytes + bytes;
    it->second = std::move(item);
    if ((made && items_.size() > kMaxEntries) || bytes_ > kMaxBytes) {
        dropLeastUsed(&*it, dropped);
        return;
    }
    recent_[KeyParts{prefix, key}.Slot(kRecent)] = &*it;
}

void Cache::dropLeastUsed(const Entry* newest, std::vector<std::shared_ptr<const void>>& dropped) {
    constexpr std::size_t kKeepEntries = kMaxEntries - kMaxEntries / 8, kKeepBytes = kMaxBytes - kMaxBytes / 8;
    const auto over = [&] { return items_.size() > kKeepEntries || bytes_ > kKeepBytes; };
    const auto drop = [&](decltype(items_)::iterator it) {
        bytes_ -= it->second.bytes;
        dropped.push_back(std::move(it->second.value));
        items_.erase(it);
    };
    // Oldest use first, the newest entry (just stored) last of all: it goes only if it alone is past
    // the bytes kept.
    std::vector<std::pair<Clock::TimePoint, decltype(items_)::iterator>> byUse;
    byUse.reserve(items_.size());
    auto newestAt = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (&*it == newest)
            newestAt = it;
        else
            byUse.emplace_back(it->second.lastUse, it);
    }
    std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [use, it] : byUse) {
        if (!over()) break;
        drop(it);
    }
    if (newestAt != items_.end() && over()) drop(newestAt);
    recent_.fill(nullptr);
}

void Cache::Delete(std::string_view prefix, std::string_view key) {
    const FullKey full(prefix, key);
    std::unique_lock l(mu_);
    if (auto it = items_.find(full.View()); it != items_.end()) {
        auto old = std::move(it->second.value);
        bytes_ -= it->second.bytes;
        for (Entry*& r : recent_)
            if (r == &*it) r = nullptr;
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
        recent_.fill(nullptr);
        std::erase_if(items_, [&](auto& entry) {
            if (entry.second.lastUse >= oldest) return false;
            bytes_ -= entry.second.bytes;
            dropped.push_back(std::move(entry.second.value));
            return true;
        });
    }
}

}  // namespace lib::qelbase::qelclient::cache
