// List: the rows of one table, loaded on first use, kept in the owner's order, with one primary
// key and any number of secondary keys (keys.h), dropped again after cacheTTL of disuse.
//
// Rows are reached only inside a callback: Read runs it with a ListReader under the shared side
// of the list's lock, Write with a ListWriter under the exclusive side. A callback returns a
// Result<T>, which Read and Write return; a failed load comes back in its place and the callback
// does not run. Rows are immutable: to change one, store a changed copy with AddOrUpdate.
//
//   List<Contest, int64_t> contests(loadContests, [](const Contest& c) { return c.ID; },
//                                   std::chrono::seconds(1200));
//   contests.SetSorter([](const Contest& a, const Contest& b) { return a.ID < b.ID; });
//   Result<std::string> name = contests.Read([&](const auto& rd) -> Result<std::string> {
//     const Ref<Contest>& c = rd.GetByPK(3);
//     return c ? c->Name : std::string();
//   });
//   contests.Write([&](auto& wr) -> Result<void> {
//     wr.AddOrUpdate(std::make_shared<const Contest>(changed));
//     return {};
//   });
//
// The lock is not re-entrant: a callback must not call Read, Write or ReduceMem of its own list.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/container.h"
#include "qelserver/pkg/events/memdb/gen/locked/keys.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

template <class Row, class Key>
class List;

// The read view of a list, valid only inside the callback that received it.
template <class Row, class Key>
class ListReader : public ListView<Row> {
public:
    // Returns the row whose primary key equals key, or an empty Ref.
    const Ref<Row>& GetByPK(const Key& key) const { return list_->primaryKey_.GetItem(*this, key); }

    // Returns all rows in list order.
    std::vector<Ref<Row>> GetAll() const { return list_->items_; }

    // Calls fn(const Ref<Row>&) with every row in list order.
    template <class Fn>
    void Iterate(Fn&& fn) const {
        for (const auto& row : list_->items_) fn(row);
    }

    // Calls fn(const Ref<Row>&) -> Result<void> with every row in list order until one call fails;
    // returns that error, else success.
    template <class Fn>
    Result<void> IterateErr(Fn&& fn) const {
        for (const auto& row : list_->items_) {
            if (Result<void> r = fn(row); !r) return r;
        }
        return {};
    }

    // Returns the first row in list order for which pred(const Ref<Row>&) holds, or an empty Ref.
    template <class Pred>
    const Ref<Row>& Find(Pred&& pred) const {
        for (const auto& row : list_->items_) {
            if (pred(row)) return row;
        }
        return none_;
    }

    // Returns the rows for which pred(const Ref<Row>&) holds, in list order.
    template <class Pred>
    std::vector<Ref<Row>> Filter(Pred&& pred) const {
        std::vector<Ref<Row>> rows;
        for (const auto& row : list_->items_) {
            if (pred(row)) rows.push_back(row);
        }
        return rows;
    }

protected:
    friend class List<Row, Key>;
    explicit ListReader(List<Row, Key>& list) noexcept : ListView<Row>(list.items_), list_(&list) {}

    List<Row, Key>* list_;

private:
    inline static const Ref<Row> none_{};
};

// The write view of a list: the reading operations and the changes, valid only inside the
// callback that received it. A Ref obtained through it stays valid; a reference to a Ref does
// not outlive the next change.
template <class Row, class Key>
class ListWriter final : public ListReader<Row, Key> {
public:
    // Replaces the row with the same primary key, or appends it, and moves it to its sorted place.
    void AddOrUpdate(Ref<Row> row) {
        if (!row) throw std::invalid_argument("List::AddOrUpdate of an empty row");
        auto& l = *this->list_;
        auto pos = l.primaryKey_.getIndex(*this, l.primaryKey_.getKey(*row));
        if (pos) {
            for (auto& k : l.keys_) k->removeItem(*l.items_[*pos], *pos);
            l.items_[*pos] = std::move(row);
            for (auto& k : l.keys_) k->setItem(*l.items_[*pos], *pos);
            sort(*pos);
            return;
        }
        l.items_.push_back(std::move(row));
        std::size_t n = l.items_.size() - 1;
        l.primaryKey_.setItem(*l.items_[n], n);
        for (auto& k : l.keys_) k->setItem(*l.items_[n], n);
        sort(n);
    }

    // Removes the row with this primary key; nothing happens when there is none.
    void RemovePK(const Key& key) {
        auto& l = *this->list_;
        auto pos = l.primaryKey_.getIndex(*this, key);
        if (!pos) return;
        l.items_.erase(l.items_.begin() + static_cast<std::ptrdiff_t>(*pos));
        l.resetKeys();
    }

    // Removes all rows; the list stays loaded.
    void Clear() {
        auto& l = *this->list_;
        decltype(l.items_)().swap(l.items_);
        l.resetKeys();
    }

private:
    friend class List<Row, Key>;
    explicit ListWriter(List<Row, Key>& list) noexcept : ListReader<Row, Key>(list) {}

    // Moves the row at e to its sorted place: in front of every row it does not go after, so a
    // new or changed row lands before its equals; the keys follow over the range that moved.
    void sort(std::size_t e) {
        auto& l = *this->list_;
        if (!l.sorter_) return;
        auto& items = l.items_;
        const Row& moving = *items[e];
        std::size_t p = e;
        while (p > 0 && !l.sorter_(*items[p - 1], moving)) --p;
        if (p == e) {
            while (p + 1 < items.size() && l.sorter_(*items[p + 1], moving)) ++p;
        }
        if (p == e) return;
        std::size_t lo = std::min(p, e), hi = std::max(p, e);
        for (std::size_t j = lo; j <= hi; ++j) l.tellKeys(&ListKey<Row>::removeItem, j);
        auto first = items.begin();
        if (p < e) {
            std::rotate(first + static_cast<std::ptrdiff_t>(p), first + static_cast<std::ptrdiff_t>(e),
                        first + static_cast<std::ptrdiff_t>(e) + 1);
        } else {
            std::rotate(first + static_cast<std::ptrdiff_t>(e), first + static_cast<std::ptrdiff_t>(e) + 1,
                        first + static_cast<std::ptrdiff_t>(p) + 1);
        }
        for (std::size_t j = lo; j <= hi; ++j) l.tellKeys(&ListKey<Row>::setItem, j);
    }
};

template <class Row, class Key>
class List : public internal::Container<List<Row, Key>> {
public:
    using Loader = std::function<Result<std::vector<Ref<Row>>>()>;
    using KeyGetter = std::function<Key(const Row&)>;
    using Sorter = std::function<bool(const Row&, const Row&)>;

    // A list that is not loaded, without rows, sorter or secondary keys. An empty loader makes the
    // first use load no rows; cacheTTL 0 keeps the rows for good.
    List(Loader loader, KeyGetter primaryKey, std::chrono::nanoseconds cacheTTL, const Clock& clock = CoarseClock())
        : internal::Container<List>(cacheTTL, clock), loader_(std::move(loader)), primaryKey_(std::move(primaryKey)) {}

    // Sets the order: sorter(a, b) is true when a goes strictly before b; empty keeps the present
    // order and appends new rows. Loaded rows take the new order at once (rows that compare equal
    // keep theirs); not to be called from a callback of the list itself.
    void SetSorter(Sorter sorter) {
        auto guard = this->residency_.LockExclusive();
        sorter_ = std::move(sorter);
        if (!sorter_ || !this->residency_.IsLoaded()) return;
        sortRows(items_);
        resetKeys();
    }
    // Appends a secondary key that the list keeps in step with its rows. Construction only.
    void AddKey(std::shared_ptr<ListKey<Row>> key) { keys_.push_back(std::move(key)); }

    // Read, Write, ReduceMem and IsLoaded come from internal::Container: Read runs
    // fn(const ListReader&) -> Result<R>, Write runs fn(ListWriter&) -> Result<R>; ReduceMem drops
    // the rows and the key maps.

private:
    friend class ListReader<Row, Key>;
    friend class ListWriter<Row, Key>;
    friend class internal::Container<List>;

    ListReader<Row, Key> reader() noexcept { return ListReader<Row, Key>(*this); }
    ListWriter<Row, Key> writer() noexcept { return ListWriter<Row, Key>(*this); }
    void drop() {
        decltype(items_)().swap(items_);
        resetKeys();
    }

    Result<void> load() {
        if (!loader_) return {};
        auto rows = loader_();
        if (!rows) return std::unexpected(std::move(rows).error());
        for (const auto& row : *rows) {
            if (!row) throw std::invalid_argument("List loader returned an empty row");
        }
        if (sorter_) sortRows(*rows);
        items_ = std::move(*rows);
        return {};
    }

    void sortRows(std::vector<Ref<Row>>& rows) {
        std::stable_sort(rows.begin(), rows.end(),
                         [this](const Ref<Row>& a, const Ref<Row>& b) { return sorter_(*a, *b); });
    }

    void resetKeys() {
        primaryKey_.clear();
        for (auto& k : keys_) k->clear();
    }

    // Tells the primary key, then every secondary key in order, about the row at pos.
    void tellKeys(void (ListKey<Row>::*op)(const Row&, std::size_t), std::size_t pos) {
        (primaryKey_.*op)(*items_[pos], pos);
        for (auto& k : keys_) ((*k).*op)(*items_[pos], pos);
    }

    Loader loader_;
    std::vector<Ref<Row>> items_;
    UniqueKey<Row, Key> primaryKey_;
    std::vector<std::shared_ptr<ListKey<Row>>> keys_;
    Sorter sorter_;
};

}  // namespace qelserver::events::memdb::gen::locked
