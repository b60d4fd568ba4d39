#include "timing/pkg/events/event/exporters/exporters.h"

#include <mutex>

namespace timing::events::event::exporters {

namespace errors = ::lib::log::errors;

std::shared_ptr<Exporters> NewExporters() { return std::make_shared<Exporters>(); }

void Exporters::Add(std::shared_ptr<Exporter> e) {
    std::unique_lock lock(itemsMux_);
    auto& slot = items_[e->ID()];
    if (slot) slot->Stop();
    slot = std::move(e);
}

void Exporters::Remove(const std::shared_ptr<Exporter>& e) {
    std::unique_lock lock(itemsMux_);
    auto it = items_.find(e->ID());
    if (it != items_.end() && it->second == e) items_.erase(it);
}

Result<std::shared_ptr<Exporter>> Exporters::Get(std::int64_t id) const {
    std::shared_lock lock(itemsMux_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::unexpected(errors::New("id not found", errors::ErrNo{400}));
    return it->second;
}

void Exporters::CloseAll() {
    std::map<std::int64_t, std::shared_ptr<Exporter>> old;
    {
        std::unique_lock lock(itemsMux_);
        old.swap(items_);
    }
    for (auto& [id, e] : old) e->Stop();
}

std::string Exporters::MarshalJSON() const {
    std::shared_lock lock(itemsMux_);
    std::map<std::string, const Exporter*> byText;
    for (const auto& [id, e] : items_) byText.emplace(std::to_string(id), e.get());
    std::string out = "{";
    for (const auto& [key, e] : byText) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += e->MarshalJSON();
    }
    out += '}';
    return out;
}

std::vector<std::shared_ptr<Exporter>> Exporters::GetAll() const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::shared_ptr<Exporter>> out;
    out.reserve(items_.size());
    for (const auto& [id, e] : items_) out.push_back(e);
    return out;
}

std::size_t Exporters::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

}  // namespace timing::events::event::exporters
