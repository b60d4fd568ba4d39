// The slot store of computed times.
#include <climits>
#include <mutex>
#include <optional>
#include <utility>

#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

TimeStore::TimeStore() {
    segments_.emplace_back();
    segments_.front().push(Time(), Check{});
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

internal::SlotCheck internal::SlotCheck::Of(const Time& record, std::uint32_t format) noexcept {
    SlotCheck c;
    c.time = record.DecimalTime.Raw();
    std::int64_t offset = 0;
    const bool near = !__builtin_sub_overflow(record.RoundedTime.Raw(), c.time, &offset) && offset >= INT32_MIN &&
                      offset <= INT32_MAX;
    c.roundedOffset = near ? static_cast<std::int32_t>(offset) : 0;
    c.format = near && !record.isFormatted && record.InfoText.empty() ? format : 0;
    return c;
}

void TimeStore::set(Slot slot, Time record, std::uint32_t format) {
    std::size_t at = 0;
    Segment& s = *segmentOf(slot, at);
    s.checks[at] = Check::Of(record, format);
    s.entries[at] = Entry(std::move(record));
}

const Time* TimeStore::get(Slot slot, bool format, const Reference& reference) const {
    std::size_t at = 0;
    Segment* seg = segmentOf(slot, at);
    if (!seg) return nullptr;
    Entry& e = seg->entries[at];
    if (format && !e.formatted.load(std::memory_order_acquire)) {
        // Readers share mux_, so the one change a reader makes is serialised here; once published, the
        // text stays as it is until a writer takes mux_ exclusively. Readers read only the checks' times.
        std::lock_guard lock(formatMux_);
        if (!e.record.isFormatted) {
            e.record.TimeText = FormatTime(e.record.RoundedTime, e.record.TimeText, reference);
            e.record.isFormatted = true;
            seg->checks[at].format = 0;
        }
        e.formatted.store(true, std::memory_order_release);
    }
    return &e.record;
}

const Time* TimeStoreReader::GetItem(Slot slot, bool format, const Reference& reference) const {
    return store_->get(slot, format, reference);
}

Slot TimeStoreWriter::add(Time record, std::uint32_t format) {
    auto& s = *store_;
    forgetSegment();
    if (!s.freeIndexes_.empty()) {
        const Slot slot = s.freeIndexes_.back();
        s.freeIndexes_.pop_back();
        s.set(slot, std::move(record), format);
        return slot;
    }
    if (s.segments_[s.appendSegment_].size() == TimeStore::kSegmentSlots) {
        s.appendSegment_ = s.newSegment();
        s.segments_[s.appendSegment_].clear();
    }
    auto& seg = s.segments_[s.appendSegment_];
    const TimeStore::Check check = TimeStore::Check::Of(record, format);
    seg.push(std::move(record), check);
    return static_cast<Slot>(s.appendSegment_ * TimeStore::kSegmentSlots + seg.size() - 1);
}

Slot TimeStoreWriter::update(Slot slot, Time record, std::uint32_t format) {
    if (!store_->entry(slot)) return add(std::move(record), format);
    store_->set(slot, std::move(record), format);
    return slot;
}

Slot TimeStoreWriter::AddItem(Time record) { return add(std::move(record), 0); }

Slot TimeStoreWriter::UpdateItem(Slot slot, Time record) { return update(slot, std::move(record), 0); }

Slot TimeStoreWriter::putNew(Slot slot, Decimal time, Decimal rounded, const FormatKey& format) {
    return update(slot, Time{time, rounded, format.text, std::string(), false}, format.id);
}

Slot TimeStoreWriter::RemoveItem(Slot slot) {
    if (store_->entry(slot)) {
        store_->set(slot, Time(), 0);
        store_->freeIndexes_.push_back(slot);
    }
    return 0;
}

void TimeStoreWriter::RemoveAll() {
    auto& s = *store_;
    forgetSegment();
    // The segments' storage is kept, old records and all, for a full calculation that fills the store
    // again: a block clears the segment it takes on its own thread, beside the other blocks.
    for (auto& seg : s.segments_)
        if (seg.capacity() > 0) s.spare_.push_back(std::move(seg));
    s.segments_.clear();
    s.appendSegment_ = s.newSegment();
    s.segments_.front().clear();
    s.segments_.front().push(Time(), TimeStore::Check{});
    s.freeIndexes_.clear();
    ++s.generation_;
}

void TimeStoreWriter::Reserve(std::size_t slots) {
    forgetSegment();
    store_->segments_.reserve(slots / TimeStore::kSegmentSlots + 1);
}

Slot TimeStoreBlock::AddItem(Time record) { return add(std::move(record), 0); }

Slot TimeStoreBlock::Put(Decimal time, Decimal rounded, const FormatKey& format) {
    return add(Time{time, rounded, std::string(format.text), std::string(), false}, format.id);
}

Slot TimeStoreBlock::add(Time record, std::uint32_t format) {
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
    const TimeStore::Check check = TimeStore::Check::Of(record, format);
    segment_.push(std::move(record), check);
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
