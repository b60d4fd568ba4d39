#include "timing/pkg/devices/types/streamcheck/streamcheck.h"

#include <cstdlib>

namespace timing::devices::types::streamcheck {

void Received::Add(std::int64_t no) {
    {
        std::lock_guard lock(mu_);
        ++count_[no];
    }
    cv_.notify_all();
}

std::vector<std::int64_t> Received::WaitFor(const std::set<std::int64_t>& want, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    std::vector<std::int64_t> missing;
    cv_.wait_for(lock, limit, [&] {
        missing.clear();
        for (std::int64_t n : want) {
            if (!count_.contains(n)) missing.push_back(n);
        }
        return missing.empty();
    });
    return missing;
}

std::map<std::int64_t, int> Received::Counts() const {
    std::lock_guard lock(mu_);
    return count_;
}

namespace {
std::uint32_t envOr(const std::string& name, std::uint32_t fallback) {
    const char* v = std::getenv(name.c_str());
    return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}
}  // namespace

std::vector<std::uint32_t> Seeds(const std::string& prefix, std::uint32_t first) {
    const std::uint32_t from = envOr(prefix + "_SEED", first);
    const std::uint32_t n = envOr(prefix + "_SEEDS", 1);
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = from; s < from + n; ++s) out.push_back(s);
    return out;
}

}  // namespace timing::devices::types::streamcheck
