#include "qelserver/pkg/events/engine/rankings/calculator/internal/structure.h"

#include <algorithm>
#include <utility>

#include "eventmodel/variant/compare.h"

namespace qelserver::events::engine::rankings::calculator::internal {

namespace vt = eventmodel::variant;

namespace {

// Numbers of one kind compare by value directly (as the Variant comparison would); 0 when that is not
// the case (other kinds go through Equals, Less and Greater).
bool sameNumbers(const Variant& x, const Variant& y, int& order) {
    if (x.getType() != y.getType()) return false;
    switch (x.getType()) {
        case vt::kTypeInt:
            order = x.asInt() < y.asInt() ? -1 : (x.asInt() > y.asInt() ? 1 : 0);
            return true;
        case vt::kTypeDecimal: {
            const std::int64_t p = x.asDecimal().Raw(), q = y.asDecimal().Raw();
            order = p < q ? -1 : (p > q ? 1 : 0);
            return true;
        }
        case vt::kTypeEmpty:
            order = 0;
            return true;
        default:
            return false;
    }
}

inline bool equalValue(const Variant& x, const Variant& y) {
    int order = 0;
    if (sameNumbers(x, y, order)) return order == 0;
    return vt::Equals(x, y, false);
}

// EqualValues for the hot loops of this file, so that it is inlined there.
inline bool equalRows(const Variant* a, const Variant* b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!equalValue(a[k], b[k])) return false;
    return true;
}

}  // namespace

int CompareValues(SortValues a, SortValues b, const std::vector<bool>& desc, const Collator* coll) {
    for (std::size_t k = 0; k < desc.size(); ++k) {
        const Variant& x = a[k];
        const Variant& y = b[k];
        if (int order = 0; sameNumbers(x, y, order)) {
            if (order == 0) continue;
            return desc[k] ? -order : order;
        }
        // As the query sorts: equal values (case ignored) leave the decision to the next key.
        if (vt::Equals(x, y, false)) continue;
        if (desc[k]) return vt::Greater(x, y, coll) ? -1 : 1;
        return vt::Less(x, y, coll) ? -1 : 1;
    }
    return 0;
}

bool EqualValues(SortValues a, SortValues b, std::size_t n) { return equalRows(a.data(), b.data(), n); }

// ---- rankingPage ----------------------------------------------------------------------------------------

rankingPage::rankingPage(std::int64_t offset, const std::vector<bool>& sortDesc)
    : Offset(offset),
      FirstRank(offset),
      sortDesc_(sortDesc),
      width_(sortDesc.size()),
      values_(kPageSize * sortDesc.size()) {}

void rankingPage::write(std::uint8_t slot, PartID pid, SortValues values) {
    pids_[slot] = pid;
    Variant* dst = values_.data() + slot * width_;
    for (std::size_t k = 0; k < width_; ++k) dst[k] = k < values.size() ? values[k] : Variant();
}

std::uint8_t rankingPage::Add(PartID pid, SortValues values, const Collator* coll) {
    const std::uint8_t slot = count_++;
    write(slot, pid, values);
    return shift(slot, coll);
}

std::uint8_t rankingPage::Change(std::uint8_t slot, SortValues values, const Collator* coll) {
    write(slot, pids_[slot], values);
    return shift(slot, coll);
}

void rankingPage::Remove(std::uint8_t slot) {
    for (std::uint8_t i = slot; i + 1 < count_; ++i) swap(i, i + 1);
    --count_;
    pids_[count_] = 0;
    for (std::size_t k = 0; k < width_; ++k) values_[count_ * width_ + k] = Variant();
}

int rankingPage::compare(std::uint8_t a, std::uint8_t b, const Collator* coll) const {
    return CompareValues(GetSortValues(a), GetSortValues(b), sortDesc_, coll);
}

void rankingPage::swap(std::uint8_t a, std::uint8_t b) {
    std::swap(pids_[a], pids_[b]);
    std::swap_ranges(values_.begin() + a * width_, values_.begin() + (a + 1) * width_, values_.begin() + b * width_);
}

std::uint8_t rankingPage::shift(std::uint8_t slot, const Collator* coll) {
    std::uint8_t i = slot;
    while (i + 1 < count_) {
        const int c = compare(i, i + 1, coll);
        if (c < 0) break;
        if (c == 0) return i;  // stops in front of an equal neighbour
        swap(i, i + 1);
        ++i;
    }
    if (i != slot) return i;
    while (i > 0) {
        if (compare(i - 1, i, coll) <= 0) return i;
        swap(i - 1, i);
        --i;
    }
    return 0;
}

void rankingPage::retie() {
    if (count_ == 0) return;
    tieStart_[0] = 0;
    const Variant* v = values_.data();
    for (std::uint8_t s = 1; s < count_; ++s) {
        const Variant* row = v + s * width_;
        tieStart_[s] = equalRows(row, row - width_, width_) ? tieStart_[s - 1] : s;
    }
}

void rankingPage::tieLast(std::uint8_t s) {
    tieStart_[s] = s > 0 && EqualValues(GetSortValues(s), GetSortValues(s - 1), width_) ? tieStart_[s - 1] : s;
}

// ---- rankingGroup ---------------------------------------------------------------------------------------

rankingGroup::rankingGroup(bool useTies, std::vector<Variant> groupValues, std::vector<bool> sortDesc)
    : useTies_(useTies), groupValues_(std::move(groupValues)), sortDesc_(std::move(sortDesc)) {}

std::unique_ptr<rankingPage>& rankingGroup::appendPage() {
    const std::int64_t offset = pages_.empty() ? 1 : pages_.back()->Offset + pages_.back()->Count();
    pages_.push_back(std::make_unique<rankingPage>(offset, sortDesc_));
    return pages_.back();
}

void rankingGroup::moveOffsets(std::int32_t afterPage, std::int64_t by) {
    for (std::size_t p = static_cast<std::size_t>(afterPage) + 1; p < pages_.size(); ++p) pages_[p]->Offset += by;
}

std::int32_t rankingGroup::findPage(SortValues values, PartID pid, const Collator* coll) {
    if (pages_.empty()) {
        appendPage();
        return 0;
    }
    // Sorts after (values, pid)?
    auto after = [&](const rankingPage& pg, std::uint8_t slot) {
        const int c = CompareValues(pg.GetSortValues(slot), values, sortDesc_, coll);
        return c > 0 || (c == 0 && pg.GetPID(slot) > pid);
    };
    std::int32_t p = PageCount() - 1;
    while (p > 0 && (pages_[p]->Count() == 0 || after(*pages_[p], 0))) --p;
    if (p < PageCount() - 1) return p;
    const rankingPage& last = *pages_[p];
    if (last.Count() >= kBuildFill && !after(last, static_cast<std::uint8_t>(last.Count() - 1))) {
        appendPage();
        return PageCount() - 1;
    }
    return p;
}

Place rankingGroup::Add(PartID pid, SortValues values, const Collator* coll) {
    return AddToPage(pid, findPage(values, pid, coll), values, coll);
}

Place rankingGroup::AddToPage(PartID pid, std::int32_t page, SortValues values, const Collator* coll) {
    const std::uint8_t slot = pages_[page]->Add(pid, values, coll);
    moveOffsets(page, 1);
    Retie(page, page);
    return {page, slot};
}

Place rankingGroup::AddToEnd(PartID pid, SortValues values) {
    const Place pl = AddToEndUnsettled(pid);
    rankingPage& pg = *pages_[pl.page];
    std::span<Variant> dst = pg.SortValuesOf(pl.slot);
    for (std::size_t k = 0; k < dst.size() && k < values.size(); ++k) dst[k] = values[k];
    if (useTies_) {
        pg.tieLast(pl.slot);
        // The first rank of a new page is settled by its first entry.
        if (pl.slot == 0) Retie(pl.page, pl.page - 1);
    }
    return pl;
}

bool rankingGroup::SplitPageIfFull(std::int32_t page) {
    rankingPage& pg = *pages_[page];
    if (pg.Count() < kPageSize) return false;
    const std::uint8_t moved = static_cast<std::uint8_t>(pg.Count() / 2);
    const std::uint8_t kept = static_cast<std::uint8_t>(pg.Count() - moved);
    auto fresh = std::make_unique<rankingPage>(pg.Offset + kept, sortDesc_);
    for (std::uint8_t i = 0; i < moved; ++i) {
        const std::uint8_t from = static_cast<std::uint8_t>(kept + i);
        fresh->write(i, pg.pids_[from], pg.GetSortValues(from));
        pg.pids_[from] = 0;
    }
    fresh->count_ = moved;
    for (std::size_t k = kept * pg.width_; k < pg.values_.size(); ++k) pg.values_[k] = Variant();
    pg.count_ = kept;
    pages_.insert(pages_.begin() + page + 1, std::move(fresh));
    Retie(page, page + 1);
    return true;
}

bool rankingGroup::RemovePageIfEmpty(std::int32_t page) {
    if (page < 0 || page >= PageCount() || pages_[page]->Count() != 0) return false;
    pages_.erase(pages_.begin() + page);
    if (page < PageCount()) Retie(page, page - 1);
    return true;
}

void rankingGroup::Remove(std::int32_t page, std::uint8_t slot) {
    pages_[page]->Remove(slot);
    moveOffsets(page, -1);
    Retie(page, page);
}

Place rankingGroup::Move(PartID pid, std::int32_t page, std::uint8_t slot, SortValues values, const Collator* coll) {
    auto firstAfter = [&](std::int32_t q) {
        const rankingPage& pg = *pages_[q];
        if (pg.Count() == 0) return false;
        const int c = CompareValues(pg.GetSortValues(0), values, sortDesc_, coll);
        return c > 0 || (c == 0 && pg.GetPID(0) > pid);
    };
    auto firstBefore = [&](std::int32_t q) {
        const rankingPage& pg = *pages_[q];
        if (pg.Count() == 0) return false;
        const int c = CompareValues(pg.GetSortValues(0), values, sortDesc_, coll);
        return c < 0 || (c == 0 && pg.GetPID(0) < pid);
    };
    std::int32_t q = page;
    while (q > 0 && firstAfter(q)) --q;
    if (q == page) {
        while (q + 1 < PageCount() && firstBefore(q + 1)) ++q;
    }
    if (q != page) {
        Remove(page, slot);
        return AddToPage(pid, q, values, coll);
    }
    const std::uint8_t s = pages_[page]->Change(slot, values, coll);
    Retie(page, page);
    return {page, s};
}

void rankingGroup::Retie(std::int32_t from, std::int32_t to) {
    if (!useTies_) return;
    for (std::int32_t p = std::max(from, 0); p <= to && p < PageCount(); ++p) pages_[p]->retie();
    for (std::int32_t p = std::max(from, 0); p < PageCount(); ++p) {
        rankingPage& pg = *pages_[p];
        pg.FirstRank = pg.Offset;
        if (pg.Count() == 0) continue;
        std::int32_t q = p - 1;
        while (q >= 0 && pages_[q]->Count() == 0) --q;
        if (q < 0) continue;
        const rankingPage& prev = *pages_[q];
        const std::uint8_t last = static_cast<std::uint8_t>(prev.Count() - 1);
        // A run of equal values that goes on from the page before keeps that run's rank.
        if (EqualValues(pg.GetSortValues(0), prev.GetSortValues(last), sortDesc_.size()))
            pg.FirstRank = prev.tieStart_[last] > 0 ? prev.Offset + prev.tieStart_[last] : prev.FirstRank;
    }
}

std::int64_t rankingGroup::GetRank(std::int32_t page, std::uint8_t slot) const {
    const rankingPage& pg = *pages_[page];
    if (!useTies_) return pg.Offset + slot;
    const std::uint8_t start = pg.tieStart_[slot];
    return start > 0 ? pg.Offset + start : pg.FirstRank;
}

std::int64_t rankingGroup::GetRankMax() const {
    if (pages_.empty()) return 0;
    return pages_.back()->Offset + pages_.back()->Count() - 1;
}

void rankingGroup::GetPIDArray(std::int64_t from, std::int64_t to, PartIDList& out) const {
    if (to < from) return;
    for (std::int32_t p = 0; p < PageCount(); ++p) {
        const rankingPage& pg = *pages_[p];
        if (pg.Count() == 0) continue;
        if (GetRank(p, static_cast<std::uint8_t>(pg.Count() - 1)) < from) continue;
        for (std::uint8_t s = 0; s < pg.Count(); ++s) {
            const std::int64_t r = GetRank(p, s);
            if (r > to) return;  // ranks only grow from here on
            if (r >= from) out.push_back(pg.GetPID(s));
        }
    }
}

std::uint8_t rankingGroup::PageSize(std::int32_t page) const {
    return page < 0 || page >= PageCount() ? 0 : pages_[page]->Count();
}

bool rankingGroup::Match(std::span<const Variant> groupValues) const {
    for (std::size_t i = 0; i < groupValues_.size(); ++i) {
        if (i >= groupValues.size() || !equalValue(groupValues_[i], groupValues[i])) return false;
    }
    return true;
}

bool rankingGroup::Equal(Place a, Place b) const {
    return EqualValues(pages_[a.page]->GetSortValues(a.slot), pages_[b.page]->GetSortValues(b.slot), sortDesc_.size());
}

std::optional<Place> rankingGroup::Prev(Place p) const {
    if (p.slot > 0) return Place{p.page, static_cast<std::uint8_t>(p.slot - 1)};
    for (std::int32_t q = p.page - 1; q >= 0; --q)
        if (pages_[q]->Count() > 0) return Place{q, static_cast<std::uint8_t>(pages_[q]->Count() - 1)};
    return std::nullopt;
}

std::optional<Place> rankingGroup::Next(Place p) const {
    if (p.slot + 1 < pages_[p.page]->Count()) return Place{p.page, static_cast<std::uint8_t>(p.slot + 1)};
    for (std::int32_t q = p.page + 1; q < PageCount(); ++q)
        if (pages_[q]->Count() > 0) return Place{q, 0};
    return std::nullopt;
}

// ---- rankIndex ------------------------------------------------------------------------------------------

rankIndexItem rankIndex::Get(PartID pid) const {
    if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size()) return rankIndexItem{};
    return items_[static_cast<std::size_t>(pid)];
}

void rankIndex::Delete(PartID pid) {
    if (pid >= 0 && static_cast<std::size_t>(pid) < items_.size()) items_[pid] = rankIndexItem{};
}

void rankIndex::GroupRemoved(std::int32_t group) {
    for (auto& it : items_)
        if (it.group > group) --it.group;
}

}  // namespace qelserver::events::engine::rankings::calculator::internal
