#include "timing/pkg/events/events.h"

#include <mutex>

namespace timing::events {

namespace {
std::string mapKey(const std::string& host, int port, const std::string& eventID) {
    return host + ":" + std::to_string(port) + "_" + eventID;
}
}  // namespace

Events::Events(std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, std::shared_ptr<const event::Clock> clock,
               event::Options options)
    : zvAdminToken_(std::move(zvAdminToken)), clock_(std::move(clock)), options_(std::move(options)) {
    intClose_ = ::lib::helpers::dofrequently::NewDoFrequently([this] { CloseExpiredEvents(); }, kSweepInterval);
}

Events::~Events() { Close(); }

std::shared_ptr<Events> NewEvents(std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, std::shared_ptr<void>,
                                  std::shared_ptr<const event::Clock> clock, event::Options options) {
    return std::make_shared<Events>(std::move(zvAdminToken), std::move(clock), std::move(options));
}

std::shared_ptr<event::Event> Events::Get(const std::string& host, int port, const std::string& eventID) {
    const std::string key = mapKey(host, port, eventID);
    {
        std::shared_lock lock(itemsMux_);
        if (auto it = items_.find(key); it != items_.end()) return it->second;
    }
    std::unique_lock lock(itemsMux_);
    auto& slot = items_[key];
    if (!slot) slot = event::NewEvent(host, port, eventID, zvAdminToken_, clock_, options_);
    return slot;
}

std::vector<std::shared_ptr<event::Event>> Events::GetAll() const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::shared_ptr<event::Event>> all;
    all.reserve(items_.size());
    for (const auto& [k, e] : items_) all.push_back(e);
    return all;
}

std::size_t Events::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

std::size_t Events::ConnectionCount() const {
    std::shared_lock lock(itemsMux_);
    std::size_t n = 0;
    for (const auto& [k, e] : items_) n += e->Connections()->Count();
    return n;
}

std::map<std::string, std::vector<std::shared_ptr<event::connections::Connection>>> Events::ConnectionsAll() const {
    std::shared_lock lock(itemsMux_);
    std::map<std::string, std::vector<std::shared_ptr<event::connections::Connection>>> all;
    for (const auto& [k, e] : items_) all[e->ID()] = e->Connections()->GetAll();
    return all;
}

void Events::CloseEvent(const std::string& host, int port, const std::string& eventID) {
    std::shared_ptr<event::Event> ev;
    {
        std::unique_lock lock(itemsMux_);
        const auto it = items_.find(mapKey(host, port, eventID));
        if (it == items_.end()) return;
        ev = std::move(it->second);
        items_.erase(it);
    }
    // Stopping a decoder stream can take seconds: lookups must not wait for it.
    ev->Close();
}

void Events::CloseExpiredEvents() {
    std::vector<std::pair<std::string, std::shared_ptr<event::Event>>> all;
    {
        std::shared_lock lock(itemsMux_);
        all.assign(items_.begin(), items_.end());
    }
    std::vector<std::pair<std::string, std::shared_ptr<event::Event>>> empty;
    for (auto& item : all) {
        if (item.second->CloseExpired()) empty.push_back(std::move(item));
    }
    if (empty.empty()) return;
    std::unique_lock lock(itemsMux_);
    for (const auto& [key, ev] : empty) {
        // A request may have admitted a user since: such an event stays.
        auto it = items_.find(key);
        if (it != items_.end() && it->second == ev && ev->UserCount() == 0) items_.erase(it);
    }
}

void Events::Close() {
    if (intClose_) intClose_->ShutDown(true);
}

void Events::ShutDown() {
    Close();
    std::map<std::string, std::shared_ptr<event::Event>> all;
    {
        std::unique_lock lock(itemsMux_);
        all.swap(items_);
    }
    for (const auto& [k, e] : all) e->Close();
}

}  // namespace timing::events
