// The slot store of computed times.
#include <mutex>
#include <optional>
#include <utility>

#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

TimeStore::TimeStore() {
    segments_.emplace_back();
    segments_.front().emplace_back();
}

std::size_t TimeStore::newSegment() {
    if (spare_.empty()) {
        segments_.emplace_back();
    } else {
        segments_.push_back(std::move(spare_.back()));
        spare_.pop_back();
    }
    return segments_.size() - 1;
}


const Time* TimeStore::get(Slot slot, bool format, const Reference& reference) const {
    Entry* found = entry(slot);
    if (!found) return nullptr;
    Entry& e = *found;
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
        *s.entry(slot) = TimeStore::Entry(std::move(record));
        return slot;
    }
    if (s.segments_[s.appendSegment_].size() == TimeStore::kSegmentSlots) {
        s.appendSegment_ = s.newSegment();
        s.segments_[s.appendSegment_].clear();
    }
    auto& seg = s.segments_[s.appendSegment_];
    seg.emplace_back(std::move(record));
    return static_cast<Slot>(s.appendSegment_ * TimeStore::kSegmentSlots + seg.size() - 1);
}

Slot TimeStoreWriter::UpdateItem(Slot slot, Time record) {
    TimeStore::Entry* e = store_->entry(slot);
    if (!e) return AddItem(std::move(record));
    *e = TimeStore::Entry(std::move(record));
    return slot;
}

Slot TimeStoreWriter::RemoveItem(Slot slot) {
    if (TimeStore::Entry* e = store_->entry(slot)) {
        *e = TimeStore::Entry();
        store_->freeIndexes_.push_back(slot);
    }
    return 0;
}

void TimeStoreWriter::RemoveAll() {
    auto& s = *store_;
    // The segments' storage is kept, old records and all, for a full calculation that fills the store
    // again: a block clears the segment it takes on its own thread, beside the other blocks.
    for (auto& seg : s.segments_)
        if (seg.capacity() > 0) s.spare_.push_back(std::move(seg));
    s.segments_.clear();
    s.appendSegment_ = s.newSegment();
    s.segments_.front().clear();
    s.segments_.front().emplace_back();
    s.freeIndexes_.clear();
    ++s.generation_;
}

void TimeStoreWriter::Reserve(std::size_t slots) { store_->segments_.reserve(slots / TimeStore::kSegmentSlots + 1); }

Slot TimeStoreBlock::AddItem(Time record) {
    if (index_ == 0 || segment_.size() == TimeStore::kSegmentSlots) {
        Publish();
        store_.Write([&](TimeStoreWriter&) {
            index_ = store_.newSegment();
            generation_ = store_.generation_;
            // The place stays empty until Publish; the spare storage it may have comes along.
            segment_ = std::move(store_.segments_[index_]);
            store_.segments_[index_] = TimeStore::Segment();
        });
        segment_.clear();
        segment_.reserve(TimeStore::kSegmentSlots);
    }
    segment_.emplace_back(std::move(record));
    return static_cast<Slot>(index_ * TimeStore::kSegmentSlots + segment_.size() - 1);
}

void TimeStoreBlock::Publish() {
    if (index_ == 0) return;
    store_.Write([&](TimeStoreWriter&) {
        // A store emptied meanwhile has no place for these records any more.
        if (generation_ == store_.generation_) store_.segments_[index_] = std::move(segment_);
    });
    segment_ = TimeStore::Segment();
    index_ = 0;
}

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
    const Entry* e = entry(slot);
    if (!e) return std::nullopt;
    if (format || e->formatted.load(std::memory_order_acquire)) return *get(slot, format, reference);
    // Not formatted: another reader may be formatting it, so the copy is taken under its lock.
    std::lock_guard formatLock(formatMux_);
    return e->record;
}

}  // namespace qelserver::events::engine::times
