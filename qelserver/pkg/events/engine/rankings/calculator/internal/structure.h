// The in-memory structure of a calculated ranking: groups made of pages of at most 200 sorted entries,
// and the index from participant handle to group, page and slot. No lock of its own: the ranking
// changes it under its calculation guard's write lock and reads it under the read lock.
//
// Order and equality are those of the full calculation's query: values equal under case-insensitive
// Equals compare equal, others by Less/Greater with the event collator. Each page keeps, per slot, where
// the run of entries equal to it starts on the page, and the rank of its first entry, so that a rank
// with ties is a constant-time read however long the run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::rankings::calculator::internal {

using eventmodel::collate::Collator;
using eventmodel::variant::Variant;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using SortValues = std::span<const Variant>;

inline constexpr int kPageSize = 200;
// A full build fills pages to this, leaving room for insertions before the first split.
inline constexpr int kBuildFill = 180;

// Returns +1 when a sorts after b, -1 when before, 0 when every key is equal (only the first
// desc.size() values count).
int CompareValues(SortValues a, SortValues b, const std::vector<bool>& desc, const Collator* coll);
// Returns whether the first n values of a and b are equal, texts without regard to case.
bool EqualValues(SortValues a, SortValues b, std::size_t n);

class rankingPage {
public:
    rankingPage(std::int64_t offset, const std::vector<bool>& sortDesc);

    // Writes the entry into slot count and moves it to its place; returns its slot.
    std::uint8_t Add(PartID pid, SortValues values, const Collator* coll);
    // Takes slot count for the entry, its values still empty; returns the slot.
    std::uint8_t AppendSlot(PartID pid) {
        const std::uint8_t slot = count_++;
        pids_[slot] = pid;
        tieStart_[slot] = slot;
        return slot;
    }
    // Returns the slot's values for writing.
    std::span<Variant> SortValuesOf(std::uint8_t slot) { return {values_.data() + slot * width_, width_}; }
    // Replaces the slot's values and moves the entry to its place; returns the new slot.
    std::uint8_t Change(std::uint8_t slot, SortValues values, const Collator* coll);
    // Takes the slot out; later entries move one slot down.
    void Remove(std::uint8_t slot);
    // Returns the number of entries directly before the slot that equal it (kept only in groups with
    // ties).
    std::uint8_t TieSubtraction(std::uint8_t slot) const { return static_cast<std::uint8_t>(slot - tieStart_[slot]); }

    PartID GetPID(std::uint8_t slot) const { return pids_[slot]; }
    SortValues GetSortValues(std::uint8_t slot) const { return {values_.data() + slot * width_, width_}; }
    const Variant& GetSortValue(std::uint8_t slot, std::size_t key) const { return values_[slot * width_ + key]; }
    std::uint8_t Count() const { return count_; }
    bool Full() const { return count_ >= kPageSize; }

    // Position of the first entry within the group, from 1.
    std::int64_t Offset;
    // Rank, with ties, of the entry in slot 0; kept by the group.
    std::int64_t FirstRank = 1;

private:
    friend class rankingGroup;
    // Restores the order around one entry; returns its new slot.
    std::uint8_t shift(std::uint8_t slot, const Collator* coll);
    int compare(std::uint8_t a, std::uint8_t b, const Collator* coll) const;
    void swap(std::uint8_t a, std::uint8_t b);
    void write(std::uint8_t slot, PartID pid, SortValues values);
    // Recompute where each slot's / one slot's run of equal entries starts.
    void retie();
    void tieLast(std::uint8_t slot);

    std::vector<bool> sortDesc_;
    std::size_t width_;
    std::uint8_t count_ = 0;
    std::array<PartID, kPageSize> pids_{};
    std::array<std::uint8_t, kPageSize> tieStart_{};
    std::vector<Variant> values_;  // kPageSize × width_
};

// Where an entry stands.
struct Place {
    std::int32_t page = 0;
    std::uint8_t slot = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

class rankingGroup {
public:
    rankingGroup(bool useTies, std::vector<Variant> groupValues, std::vector<bool> sortDesc);

    // Inserts the entry at its sorted place (findPage, then AddToPage).
    Place Add(PartID pid, SortValues values, const Collator* coll);
    // Adds the entry to the page; later pages' offsets move up by one.
    Place AddToPage(PartID pid, std::int32_t page, SortValues values, const Collator* coll);
    // Appends during a full build, which hands the entries over sorted.
    Place AddToEnd(PartID pid, SortValues values);
    // The same without values: the build writes the entry's sort values in place (SortValuesAt, all
    // empty before) and then settles the ties of the pages it filled with Retie(first page, last page).
    Place AddToEndUnsettled(PartID pid);
    // Returns the values of an entry for writing; valid until the group's pages change.
    std::span<Variant> SortValuesAt(Place p) { return pages_[p.page]->SortValuesOf(p.slot); }
    // Returns the page a new entry goes into, appending one when the last is nearly full.
    std::int32_t findPage(SortValues values, PartID pid, const Collator* coll);
    // Splits a page of 200 entries into 100 + 100; returns whether it did.
    bool SplitPageIfFull(std::int32_t page);
    // Drops a page without entries; returns whether it did. Later pages move one index down.
    bool RemovePageIfEmpty(std::int32_t page);
    // Takes the entry out; later pages' offsets move down by one.
    void Remove(std::int32_t page, std::uint8_t slot);
    // Places an entry whose values changed; never splits.
    Place Move(PartID pid, std::int32_t page, std::uint8_t slot, SortValues values, const Collator* coll);

    // Returns the rank of the entry (from 1), with ties when the group uses them.
    std::int64_t GetRank(std::int32_t page, std::uint8_t slot) const;
    // Returns the number of entries; 0 without pages.
    std::int64_t GetRankMax() const;
    // Appends the handles whose rank lies in [from, to].
    void GetPIDArray(std::int64_t from, std::int64_t to, PartIDList& out) const;
    PartID GetPID(std::int32_t page, std::uint8_t slot) const { return pages_[page]->GetPID(slot); }
    std::uint8_t PageSize(std::int32_t page) const;
    std::int32_t PageCount() const { return static_cast<std::int32_t>(pages_.size()); }
    const rankingPage& Page(std::int32_t page) const { return *pages_[page]; }
    // Returns whether each of the group's values equals the one at the same index.
    bool Match(std::span<const Variant> groupValues) const;
    // Returns whether the entries at two places are equal (ties).
    bool Equal(Place a, Place b) const;

    // Returns the entry before / after the place in sort order, across pages.
    std::optional<Place> Prev(Place p) const;
    std::optional<Place> Next(Place p) const;

    bool UseTies() const { return useTies_; }
    const std::vector<bool>& SortDesc() const { return sortDesc_; }

    // Recomputes the tie runs of pages [from, to] and the first ranks from page from on; called after
    // every change of those pages.
    void Retie(std::int32_t from, std::int32_t to);

private:
    std::unique_ptr<rankingPage>& appendPage();
    void moveOffsets(std::int32_t afterPage, std::int64_t by);

    bool useTies_;
    std::vector<Variant> groupValues_;
    std::vector<bool> sortDesc_;
    std::vector<std::unique_ptr<rankingPage>> pages_;
};

inline Place rankingGroup::AddToEndUnsettled(PartID pid) {
    if (pages_.empty() || pages_.back()->Count() >= kBuildFill) appendPage();
    return {PageCount() - 1, pages_.back()->AppendSlot(pid)};
}

struct rankIndexItem {
    bool set = false;
    std::uint8_t position = 0;
    std::int32_t group = 0;
    std::int32_t page = 0;
};

class rankIndex {
public:
    explicit rankIndex(std::size_t n = 0) : items_(n) {}
    // Returns the handle's item; unset for a negative handle or one beyond the list.
    rankIndexItem Get(PartID pid) const;
    // Sets the item, growing the list to handle + 100 when needed.
    void Set(PartID pid, std::int32_t group, std::int32_t page, std::uint8_t slot) {
        if (pid < 0) return;
        if (static_cast<std::size_t>(pid) >= items_.size()) items_.resize(static_cast<std::size_t>(pid) + 100);
        items_[static_cast<std::size_t>(pid)] = rankIndexItem{true, slot, group, page};
    }
    // Asks the processor to fetch the handle's item ahead of a Set (a full build sets them in sort
    // order, not by handle).
    void Prefetch(PartID pid) const {
        if (pid >= 0 && static_cast<std::size_t>(pid) < items_.size())
            __builtin_prefetch(&items_[static_cast<std::size_t>(pid)], 1);
    }
    // Clears the item of a handle inside the list.
    void Delete(PartID pid);
    // Lowers every group index above the removed one by one.
    void GroupRemoved(std::int32_t group);
    // Returns the number of items (the highest indexed handle + 1).
    std::size_t Size() const { return items_.size(); }

private:
    std::vector<rankIndexItem> items_;
};

}  // namespace qelserver::events::engine::rankings::calculator::internal
