#include "timing/pkg/devices/list/list.h"

#include <mutex>

namespace timing::devices::list {

List::List(Options options) {
    if (options.sweepInterval > std::chrono::nanoseconds::zero()) {
        intRemove_ = ::lib::helpers::dofrequently::NewDoFrequently([this] { RemoveExpired(); }, options.sweepInterval);
    }
}

List::~List() { Close(); }

void List::AddItem(std::shared_ptr<types::Device> device) {
    {
        std::unique_lock lock(itemsMux_);
        if (!closed_) {
            items_[device->Name()] = std::move(device);
            return;
        }
    }
    // Its user is gone: nobody else would ever close it.
    device->Close();
}

void List::RemoveItem(std::string_view name) {
    std::unique_lock lock(itemsMux_);
    if (auto it = items_.find(name); it != items_.end()) items_.erase(it);
}

std::vector<std::shared_ptr<types::Device>> List::Get() const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::shared_ptr<types::Device>> out;
    out.reserve(items_.size());
    for (const auto& [name, device] : items_) {
        if (!device->IsExpired()) out.push_back(device);
    }
    return out;
}

std::shared_ptr<types::Device> List::GetByName(std::string_view name) const {
    std::shared_lock lock(itemsMux_);
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

std::size_t List::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

bool List::HasStreams() const {
    std::shared_lock lock(itemsMux_);
    for (const auto& [name, device] : items_) {
        if (device->StreamCount() != 0) return true;
    }
    return false;
}

void List::RemoveExpired() {
    std::vector<std::string> names;
    {
        std::shared_lock lock(itemsMux_);
        for (const auto& [name, device] : items_) {
            if (device->IsExpired()) names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        std::shared_ptr<types::Device> gone;
        {
            std::unique_lock lock(itemsMux_);
            auto it = items_.find(name);
            // Looked at again: a stream may have started, or another device taken the name, meanwhile.
            if (it == items_.end() || !it->second->IsExpired()) continue;
            gone = std::move(it->second);
            items_.erase(it);
        }
        gone->Close();
    }
}

void List::Close() {
    if (intRemove_) intRemove_->ShutDown(true);
    std::map<std::string, std::shared_ptr<types::Device>, std::less<>> all;
    {
        std::unique_lock lock(itemsMux_);
        closed_ = true;
        all.swap(items_);
    }
    for (auto& [name, device] : all) device->Close();
}

}  // namespace timing::devices::list
