// The slot store of computed times.
#include <mutex>
#include <optional>
#include <utility>

#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

TimeStore::TimeStore() { items_.emplace_back(); }

const Time* TimeStore::get(Slot slot, bool format, const Reference& reference) const {
    if (slot == 0 || slot >= items_.size()) return nullptr;
    Entry& e = items_[slot];
    if (format && !e.formatted.load(std::memory_order_acquire)) {
        // Readers share mux_, so the one change a reader makes is serialised here; once published, the
        // text stays as it is until a writer takes mux_ exclusively.
        std::lock_guard lock(formatMux_);
        if (!e.record.isFormatted) {
            e.record.TimeText = FormatTime(e.record.RoundedTime, e.record.TimeText, reference);
            e.record.isFormatted = true;
        }
        e.formatted.store(true, std::memory_order_release);
    }
    return &e.record;
}

const Time* TimeStoreReader::GetItem(Slot slot, bool format, const Reference& reference) const {
    return store_->get(slot, format, reference);
}

Slot TimeStoreWriter::AddItem(Time record) {
    auto& s = *store_;
    if (!s.freeIndexes_.empty()) {
        const Slot slot = s.freeIndexes_.back();
        s.freeIndexes_.pop_back();
        s.items_[slot] = TimeStore::Entry(std::move(record));
        return slot;
    }
    s.items_.emplace_back(std::move(record));
    return static_cast<Slot>(s.items_.size() - 1);
}

Slot TimeStoreWriter::UpdateItem(Slot slot, Time record) {
    auto& s = *store_;
    if (slot == 0 || slot >= s.items_.size()) return AddItem(std::move(record));
    s.items_[slot] = TimeStore::Entry(std::move(record));
    return slot;
}

Slot TimeStoreWriter::RemoveItem(Slot slot) {
    auto& s = *store_;
    if (slot != 0 && slot < s.items_.size()) {
        s.items_[slot] = TimeStore::Entry();
        s.freeIndexes_.push_back(slot);
    }
    return 0;
}

void TimeStoreWriter::RemoveAll() {
    auto& s = *store_;
    s.items_.clear();
    s.items_.emplace_back();
    s.freeIndexes_.clear();
}

void TimeStoreWriter::Reserve(std::size_t slots) { store_->items_.reserve(slots); }

Slot TimeStore::AddItem(Time record) {
    return Write([&](TimeStoreWriter& w) { return w.AddItem(std::move(record)); });
}

Slot TimeStore::UpdateItem(Slot slot, Time record) {
    return Write([&](TimeStoreWriter& w) { return w.UpdateItem(slot, std::move(record)); });
}

Slot TimeStore::RemoveItem(Slot slot) {
    return Write([&](TimeStoreWriter& w) { return w.RemoveItem(slot); });
}

void TimeStore::RemoveAll() {
    Write([](TimeStoreWriter& w) { w.RemoveAll(); });
}

std::optional<Time> TimeStoreReader::CopyItem(Slot slot, bool format, const Reference& reference) const {
    return store_->copy(slot, format, reference);
}

std::optional<Time> TimeStore::GetItem(Slot slot, bool format, const Reference& reference) const {
    std::shared_lock lock(mux_);
    return copy(slot, format, reference);
}

std::optional<Time> TimeStore::copy(Slot slot, bool format, const Reference& reference) const {
    if (slot == 0 || slot >= items_.size()) return std::nullopt;
    if (format || items_[slot].formatted.load(std::memory_order_acquire)) return *get(slot, format, reference);
    // Not formatted: another reader may be formatting it, so the copy is taken under its lock.
    std::lock_guard formatLock(formatMux_);
    return items_[slot].record;
}

}  // namespace qelserver::events::engine::times
