#include "timing/pkg/events/event/connections/connections.h"

#include <algorithm>

#include "lib/log/log.h"

namespace timing::events::event::connections {

namespace errors = ::lib::log::errors;

std::shared_ptr<Connections> NewConnections() { return std::make_shared<Connections>(); }

std::int64_t Connections::NextID() { return maxConnID_.fetch_add(1) + 1; }

void Connections::Add(std::int64_t id, std::shared_ptr<Connection> c) {
    std::unique_lock lock(itemsMux_);
    items_[id] = std::move(c);
    std::int32_t cur = maxConnID_.load();
    while (id > cur && !maxConnID_.compare_exchange_weak(cur, static_cast<std::int32_t>(id))) {
    }
}

Result<std::shared_ptr<Connection>> Connections::Get(std::int64_t id) const {
    std::shared_lock lock(itemsMux_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::unexpected(errors::New("id not found", errors::ErrNo{400}));
    return it->second;
}

void Connections::Remove(std::int64_t id) {
    std::unique_lock lock(itemsMux_);
    items_.erase(id);
}

void Connections::CloseAll() const {
    std::shared_lock lock(itemsMux_);
    for (const auto& [id, c] : items_) {
        if (auto err = c->Stop()) lib::log::Error().Err(err, "error closing connection");
    }
}

Error Connections::CloseByUser(std::int64_t custNo) const {
    Error last;
    std::shared_lock lock(itemsMux_);
    for (const auto& [id, c] : items_) {
        if (c->DeviceCustNo() != custNo) continue;
        if (auto err = c->Stop()) last = err;
    }
    return last;
}

std::vector<std::int64_t> Connections::CloseByDevice(const std::string& name) const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::int64_t> stopped;
    for (const auto& [id, c] : items_) {
        if (c->DeviceName() != name) continue;
        if (auto err = c->Stop()) lib::log::Warn().Err(err, "error stopping connection in CloseByDevice");
        stopped.push_back(id);
    }
    return stopped;
}

bool Connections::HasDevice(const std::string& name) const {
    std::shared_lock lock(itemsMux_);
    return std::any_of(items_.begin(), items_.end(), [&](const auto& e) { return e.second->DeviceName() == name; });
}

std::vector<std::shared_ptr<Connection>> Connections::GetAll() const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::shared_ptr<Connection>> out;
    out.reserve(items_.size());
    for (const auto& [id, c] : items_) out.push_back(c);
    return out;
}

std::size_t Connections::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

void Connections::AppendJSON(std::string& out) const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::pair<std::string, const Connection*>> named;
    named.reserve(items_.size());
    for (const auto& [id, c] : items_) named.emplace_back(std::to_string(id), c.get());
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i) out.push_back(',');
        out.append("\"").append(named[i].first).append("\":");
        named[i].second->AppendJSON(out);
    }
    out.push_back('}');
}

std::string Connections::MarshalJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

}  // namespace timing::events::event::connections
