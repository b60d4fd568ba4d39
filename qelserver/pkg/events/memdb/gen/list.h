// List: records of type T under integer IDs of 0 and up, for the engine's calculators per ranking
// and per team score.
//
// While all IDs stay at most noGapModeLimit (1000 by default) the list is a direct array indexed by
// ID, with empty slots for IDs without a record. The first Set of a greater ID turns it, for good,
// into a compact form without gaps: the records in ascending ID order beside their IDs, found by
// binary search. Range walks the records in ascending ID order in both forms. The list has no lock
// of its own: its owner guards it (look up under the shared lock; to add, take the exclusive lock,
// look again, then Set), and a ranger must not be used while the list changes.
//
//   List<Ranking> calculators;
//   if (auto r = calculators.Set(rankingID, std::make_shared<Ranking>(def)); !r) return r;
//   if (auto calc = calculators.Get(rankingID)) calc->Invalidate();
//   for (auto it = calculators.Range(); it.Next();) it.Item()->Invalidate();
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"

namespace qelserver::events::memdb::gen {

// The greatest ID the direct form of a List takes, unless the owner gives another.
inline constexpr std::int64_t kListNoGapModeLimit = 1000;

template <class T>
class List;

// An iterator over the records of a List in ascending ID order; starts before the first record.
template <class T>
class ranger {
public:
    // Returns true after moving to the next record, false at the end.
    bool Next() {
        const List<T>& l = *list_;
        if (l.noGapMode) {
            ++counter;
            if (counter >= static_cast<std::int64_t>(l.items.size())) return false;
            item = l.items[static_cast<std::size_t>(counter)];
            return true;
        }
        for (;;) {
            ++counter;
            const std::shared_ptr<T>* slot = l.get(counter);
            if (!slot) return false;
            if (*slot) {
                item = *slot;
                return true;
            }
        }
    }
    // Returns the current record.
    const std::shared_ptr<T>& Item() const noexcept { return item; }

private:
    friend class List<T>;
    explicit ranger(const List<T>* list) : list_(list) {}

    const List<T>* list_;
    std::int64_t counter = -1;  // direct form: the ID last visited; compact form: the position
    std::shared_ptr<T> item;
};

template <class T>
class List {
public:
    explicit List(std::int64_t noGapModeLimit = kListNoGapModeLimit) : noGapModeLimit(noGapModeLimit) {}

    // Stores or replaces the record of the ID (a null record is the same as none). Returns an error,
    // changing nothing, for a negative ID.
    lib::log::errors::Result<void> Set(std::int64_t id, std::shared_ptr<T> record) {
        if (id < 0) {
            return std::unexpected(lib::log::errors::New("negative ID " + std::to_string(id) + " cannot be listed"));
        }
        if (!noGapMode && id > noGapModeLimit) switchToNoGap();
        if (!noGapMode) {
            if (static_cast<std::uint64_t>(id) >= items.size()) items.resize(static_cast<std::size_t>(id) + 1);
            items[static_cast<std::size_t>(id)] = std::move(record);
            return {};
        }
        // The compact form holds no empty entries, so that Range never yields a null record.
        if (!record) {
            Remove(id);
            return {};
        }
        auto [pos, found] = getIndex(id);
        if (found) {
            items[pos] = std::move(record);
            return {};
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(record));
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(pos), id);
        return {};
    }

    // Returns the record of the ID, or null when it has none.
    std::shared_ptr<T> Get(std::int64_t id) const {
        const std::shared_ptr<T>* slot = get(id);
        return slot ? *slot : nullptr;
    }

    // Removes the record of the ID; nothing for an ID without one (negative ones included).
    void Remove(std::int64_t id) {
        auto [pos, found] = getIndex(id);
        if (!found) return;
        if (noGapMode) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos));
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pos));
            return;
        }
        items[pos].reset();  // the length stays
    }

    // Returns, in the direct form, the number of slots ever made (greatest ID given a slot + 1, even
    // when it is empty again); in the compact form the last ID + 1, or 0 when empty.
    std::int64_t Size() const noexcept {
        if (noGapMode) return ids.empty() ? 0 : ids.back() + 1;
        return static_cast<std::int64_t>(items.size());
    }

    // Returns the IDs from `from` to `to` (both included) that have a record, ascending.
    std::vector<std::int64_t> GetExistingIDs(std::int64_t from, std::int64_t to) const {
        std::vector<std::int64_t> out;
        if (noGapMode) {
            for (std::int64_t id : ids) {
                if (id > to) break;
                if (id >= from) out.push_back(id);
            }
            return out;
        }
        for (std::int64_t id = std::max<std::int64_t>(from, 0);
             id < static_cast<std::int64_t>(items.size()) && id <= to; ++id) {
            if (items[static_cast<std::size_t>(id)]) out.push_back(id);
        }
        return out;
    }

    // Returns an iterator placed before the first record.
    ranger<T> Range() const { return ranger<T>(this); }

private:
    friend class ranger<T>;

    // Returns the slot or entry of the ID (whose record may be null), or null when there is none.
    const std::shared_ptr<T>* get(std::int64_t id) const noexcept {
        auto [pos, found] = getIndex(id);
        return found ? &items[pos] : nullptr;
    }

    // Returns the position of the ID and whether it has one; when not, in the compact form, the
    // position where it would be inserted.
    std::pair<std::size_t, bool> getIndex(std::int64_t id) const noexcept {
        if (id < 0) return {0, false};
        if (noGapMode) return binarySearch(id, 0, ids.size());
        if (static_cast<std::uint64_t>(id) < items.size()) return {static_cast<std::size_t>(id), true};
        return {0, false};
    }

    // Searches ids[from, to) for the ID: its position, or where it would be inserted.
    std::pair<std::size_t, bool> binarySearch(std::int64_t id, std::size_t from, std::size_t to) const noexcept {
        auto it = std::lower_bound(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                   ids.begin() + static_cast<std::ptrdiff_t>(to), id);
        const auto pos = static_cast<std::size_t>(it - ids.begin());
        return {pos, pos < to && *it == id};
    }

    // Moves the present records, ascending, into the compact form.
    void switchToNoGap() {
        std::vector<std::shared_ptr<T>> records;
        std::vector<std::int64_t> keys;
        for (std::size_t id = 0; id < items.size(); ++id) {
            if (!items[id]) continue;
            records.push_back(std::move(items[id]));
            keys.push_back(static_cast<std::int64_t>(id));
        }
        items = std::move(records);
        ids = std::move(keys);
        noGapMode = true;
    }

    std::vector<std::shared_ptr<T>> items;  // direct form: slot = ID; compact form: ascending by ID
    std::vector<std::int64_t> ids;          // compact form: the ID of each element of items
    bool noGapMode = false;
    std::int64_t noGapModeLimit;
};

}  // namespace qelserver::events::memdb::gen
