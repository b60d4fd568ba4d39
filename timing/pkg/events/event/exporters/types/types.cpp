#include "timing/pkg/events/event/exporters/types/types.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace timing::events::event::exporters::types {

namespace {

std::shared_mutex mu;
std::vector<std::string> allowed;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

void AllowedSenders(const std::vector<std::string>& kinds) {
    std::unique_lock lock(mu);
    for (const auto& k : kinds) {
        std::string l = lower(k);
        if (std::find(allowed.begin(), allowed.end(), l) == allowed.end()) allowed.push_back(std::move(l));
    }
}

::lib::log::errors::Result<void> CheckSenderKind(std::string_view kind) {
    const std::string l = lower(kind);
    std::shared_lock lock(mu);
    if (std::find(allowed.begin(), allowed.end(), l) == allowed.end()) {
        return std::unexpected(::lib::log::errors::New("unknown trigger destination type: " + l));
    }
    return {};
}

std::vector<std::string> AllowedKinds() {
    std::shared_lock lock(mu);
    return allowed;
}

}  // namespace timing::events::event::exporters::types
