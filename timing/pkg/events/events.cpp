#include "timing/pkg/events/events.h"

#include <mutex>

namespace timing::events {

namespace {
std::string key(const std::string& host, int port, const std::string& eventID) {
    return host + ":" + std::to_string(port) + "_" + eventID;
}
}  // namespace

std::shared_ptr<event::Event> Events::Open(const std::string& host, int port, const std::string& eventID) {
    std::unique_lock lock(mu_);
    auto& slot = items_[key(host, port, eventID)];
    if (!slot) slot = std::make_shared<event::Event>(host, port, eventID);
    return slot;
}

std::vector<std::shared_ptr<event::Event>> Events::GetAll() const {
    std::shared_lock lock(mu_);
    std::vector<std::shared_ptr<event::Event>> all;
    all.reserve(items_.size());
    for (const auto& [k, e] : items_) all.push_back(e);
    return all;
}

int Events::ConnectionCount() const {
    std::shared_lock lock(mu_);
    int n = 0;
    for (const auto& [k, e] : items_) n += e->ConnectionCount();
    return n;
}

void Events::CloseEvent(const std::string& host, int port, const std::string& eventID) {
    std::unique_lock lock(mu_);
    const auto it = items_.find(key(host, port, eventID));
    if (it == items_.end()) return;
    it->second->Close();
    items_.erase(it);
}

void Events::ShutDown() {
    std::unique_lock lock(mu_);
    for (const auto& [k, e] : items_) e->Close();
    items_.clear();
}

std::shared_ptr<Events> NewEvents() { return std::make_shared<Events>(); }

}  // namespace timing::events
