#include "qelserver/pkg/events/memdb/gen/index.h"

#include <algorithm>
#include <limits>
#include <string>

namespace qelserver::events::memdb::gen {

namespace errors = lib::log::errors;

std::int64_t IndexReader::MaxExisting() const noexcept {
    const BibOrIDIndex& ix = *index_;
    if (ix.itemsMap_) {
        std::int64_t best = 0;
        for (const auto& [key, pid] : *ix.itemsMap_) {
            if (pid != 0 && key > best) best = key;
        }
        return best;
    }
    for (std::size_t slot = ix.items_.size(); slot-- > 1;) {
        if (ix.items_[slot] != 0) return static_cast<std::int64_t>(slot);
    }
    return 0;
}

Result<void> IndexWriter::Set(std::int64_t key, PartID pid) {
    // The array form cannot hold a negative key, and a 0 handle would leave count wrong.
    if (key < 0) return std::unexpected(errors::New("negative key " + std::to_string(key) + " cannot be indexed"));
    if (pid == 0) return std::unexpected(errors::New("handle 0 names no participant"));
    BibOrIDIndex& ix = *index_;
    const std::int64_t size =
        key > std::numeric_limits<std::int64_t>::max() - kIndexSetGrowth ? key : key + kIndexSetGrowth;
    grow(size, ix.count_ + 1, true);
    if (ix.itemsMap_) {
        PartID& slot = (*ix.itemsMap_)[key];
        if (slot == 0) ++ix.count_;
        slot = pid;
        return {};
    }
    PartID& slot = ix.items_[static_cast<std::size_t>(key)];
    if (slot == 0) ++ix.count_;
    slot = pid;
    return {};
}

void IndexWriter::Resize(std::int64_t size, std::int64_t count) { grow(size, count, false); }

void IndexWriter::grow(std::int64_t size, std::int64_t count, bool oneByOne) {
    BibOrIDIndex& ix = *index_;
    if (ix.itemsMap_ || size <= static_cast<std::int64_t>(ix.items_.size())) return;
    if (size > kIndexMapMinSize && count < size / kIndexMapFillDivisor) {
        switchToMap(count);
        return;
    }
    const auto want = static_cast<std::size_t>(size);
    // Keys that come one by one (participants added in turn) would copy the array once per growth
    // step, which adds up with the square of the count: their room doubles. A prepared size is
    // exactly that: its caller already leaves room for growth.
    if (want > ix.items_.capacity()) {
        std::vector<PartID> grown;
        grown.reserve(oneByOne ? std::max(want, ix.items_.capacity() * 2) : want);
        grown.assign(ix.items_.begin(), ix.items_.end());
        ix.items_.swap(grown);
    }
    ix.items_.resize(want, 0);
}

void IndexWriter::switchToMap(std::int64_t /*count: expected, not reserved*/) {
    BibOrIDIndex& ix = *index_;
    // Room for the keys held only: a count the caller expects of sparse keys may never come, and the map
    // grows as keys do.
    auto map = std::make_unique<std::unordered_map<std::int64_t, PartID>>();
    map->reserve(static_cast<std::size_t>(ix.count_));
    for (std::size_t slot = 0; slot < ix.items_.size(); ++slot) {
        if (ix.items_[slot] != 0) map->emplace(static_cast<std::int64_t>(slot), ix.items_[slot]);
    }
    ix.itemsMap_ = std::move(map);
    std::vector<PartID>().swap(ix.items_);
}

void IndexWriter::Remove(std::int64_t key) noexcept {
    BibOrIDIndex& ix = *index_;
    if (key < 0) return;
    if (ix.itemsMap_) {
        auto it = ix.itemsMap_->find(key);
        if (it == ix.itemsMap_->end()) return;
        if (it->second != 0) --ix.count_;
        ix.itemsMap_->erase(it);
        return;
    }
    if (static_cast<std::uint64_t>(key) >= ix.items_.size()) return;
    PartID& slot = ix.items_[static_cast<std::size_t>(key)];
    if (slot == 0) return;
    --ix.count_;
    slot = 0;
}

void IndexWriter::Clear() noexcept {
    BibOrIDIndex& ix = *index_;
    std::vector<PartID>().swap(ix.items_);
    ix.itemsMap_.reset();
    ix.count_ = 0;
}

std::pair<PartID, bool> BibOrIDIndex::Get(std::int64_t key) const {
    return Read([key](const IndexReader& rd) { return rd.Get(key); });
}

std::int64_t BibOrIDIndex::MaxExisting() const {
    return Read([](const IndexReader& rd) { return rd.MaxExisting(); });
}

Result<void> BibOrIDIndex::Set(std::int64_t key, PartID pid) {
    return Write([&](IndexWriter& wr) { return wr.Set(key, pid); });
}

void BibOrIDIndex::Resize(std::int64_t size, std::int64_t count) {
    Write([&](IndexWriter& wr) { wr.Resize(size, count); });
}

void BibOrIDIndex::Remove(std::int64_t key) {
    Write([&](IndexWriter& wr) { wr.Remove(key); });
}

void BibOrIDIndex::Clear() {
    Write([](IndexWriter& wr) { wr.Clear(); });
}

}  // namespace qelserver::events::memdb::gen
