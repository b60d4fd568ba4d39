// Map: the rows of one table in a hash map by primary key, loaded on first use and dropped after
// cacheTTL of disuse, with secondary keys (MapIndexKey) from another field to the primary keys
// of the rows that carry it. Same protocol as List: rows only inside Read and Write callbacks,
// which return a Result<T>; rows are immutable, a change stores a changed copy.
//
//   Map<SourceItem, int64_t> items(loadItems, [](const SourceItem& s) { return s.ID; },
//                                  std::chrono::seconds(600));
//   auto byPID = std::make_shared<MapIndexKey<SourceItem, int64_t, int64_t>>(
//       [](const SourceItem& s) { return s.ID; }, [](const SourceItem& s) { return s.PID; });
//   items.AddKey(byPID);
//   items.Read([&](const auto& rd) -> Result<void> {
//     for (const auto& item : byPID->GetItems(rd, pid)) use(item);
//     return {};
//   });
//
// The walk order of GetAll, Iterate, Find and Filter is the hash map's: callers that need an
// order sort. The lock is not re-entrant.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/build_once.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/container.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/hash.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

template <class T, class K>
using RowMap = std::unordered_map<K, Ref<T>, internal::KeyHash<K>>;

// The reading operations on a row map: of the Map's views and of the DoubleMap's snapshots.
template <class T, class K>
class RowMapReader {
public:
    // Returns the number of rows.
    std::size_t Length() const noexcept { return items_->size(); }

    // Returns the row stored under the primary key, or an empty Ref.
    const Ref<T>& GetByPK(const K& pk) const {
        auto it = items_->find(pk);
        return it == items_->end() ? none_ : it->second;
    }

    // Returns every row, in walk order.
    std::vector<Ref<T>> GetAll() const {
        std::vector<Ref<T>> rows;
        rows.reserve(items_->size());
        for (const auto& [pk, row] : *items_) rows.push_back(row);
        return rows;
    }

    // Calls fn(const Ref<T>&) with every row.
    template <class Fn>
    void Iterate(Fn&& fn) const {
        for (const auto& [pk, row] : *items_) fn(row);
    }

    // Calls fn(const K& pk, const Ref<T>&) with every row; a walk that needs only the keys reads no row.
    template <class Fn>
    void IterateWithPK(Fn&& fn) const {
        for (const auto& [pk, row] : *items_) fn(pk, row);
    }

    // Returns some row for which pred(const Ref<T>&) holds, or an empty Ref.
    template <class Pred>
    const Ref<T>& Find(Pred&& pred) const {
        for (const auto& [pk, row] : *items_) {
            if (pred(row)) return row;
        }
        return none_;
    }

    // Returns the rows for which pred(const Ref<T>&) holds, in walk order.
    template <class Pred>
    std::vector<Ref<T>> Filter(Pred&& pred) const {
        std::vector<Ref<T>> rows;
        for (const auto& [pk, row] : *items_) {
            if (pred(row)) rows.push_back(row);
        }
        return rows;
    }

protected:
    explicit RowMapReader(const RowMap<T, K>* items) noexcept : items_(items) {}

    const RowMap<T, K>* items_;

private:
    inline static const Ref<T> none_{};
};

// What a map needs of every secondary key so that the key follows its rows. Only the map calls
// these, always under its exclusive lock.
template <class T>
class MapKey {
public:
    virtual ~MapKey() = default;
    // Forgets the index.
    virtual void clear() = 0;
    // The row is leaving the map.
    virtual void removeItem(const T& row) = 0;
    // The row is now in the map.
    virtual void setItem(const T& row) = 0;
};

template <class T, class K>
class Map;

// The read view of a map, valid only inside the callback that received it.
template <class T, class K>
class MapReader : public RowMapReader<T, K> {
public:
    MapReader(const MapReader&) = delete;
    MapReader& operator=(const MapReader&) = delete;

protected:
    friend class Map<T, K>;
    explicit MapReader(Map<T, K>& map) noexcept : RowMapReader<T, K>(&map.items_), map_(&map) {}

    Map<T, K>* map_;
};

// The write view of a map, valid only inside the callback that received it.
template <class T, class K>
class MapWriter final : public MapReader<T, K> {
public:
    // Stores the row under its primary key, replacing the row stored there.
    void AddOrUpdate(Ref<T> row) {
        if (!row) throw std::invalid_argument("Map::AddOrUpdate of an empty row");
        auto& m = *this->map_;
        auto [it, inserted] = m.items_.try_emplace(m.keyGetter_(*row));
        if (!inserted) {
            for (auto& k : m.keys_) k->removeItem(*it->second);
        }
        it->second = std::move(row);
        for (auto& k : m.keys_) k->setItem(*it->second);
    }

    // Removes the row stored under pk; nothing happens when there is none.
    void RemovePK(const K& pk) {
        auto& m = *this->map_;
        auto it = m.items_.find(pk);
        if (it == m.items_.end()) return;
        for (auto& k : m.keys_) k->removeItem(*it->second);
        m.items_.erase(it);
    }

    // Removes every row; the map stays loaded.
    void Clear() { this->map_->clearRows(); }

private:
    friend class Map<T, K>;
    explicit MapWriter(Map<T, K>& map) noexcept : MapReader<T, K>(map) {}
};

template <class T, class K>
class Map : public internal::Container<Map<T, K>> {
public:
    using Loader = std::function<Result<std::vector<Ref<T>>>()>;
    using KeyGetter = std::function<K(const T&)>;

    // A map that is not loaded and holds no rows. An empty loader makes the first use load no
    // rows; cacheTTL 0 keeps the rows for good.
    Map(Loader loader, KeyGetter keyGetter, std::chrono::nanoseconds cacheTTL, const Clock& clock = CoarseClock())
        : internal::Container<Map>(cacheTTL, clock), loader_(std::move(loader)), keyGetter_(std::move(keyGetter)) {}

    // Appends a secondary key that the map keeps in step with its rows. Construction only.
    void AddKey(std::shared_ptr<MapKey<T>> key) { keys_.push_back(std::move(key)); }

    // Read, Write, ReduceMem and IsLoaded come from internal::Container: Read runs
    // fn(const MapReader&) -> Result<R>, Write runs fn(MapWriter&) -> Result<R>; ReduceMem drops the
    // rows and every secondary index.

private:
    friend class MapReader<T, K>;
    friend class MapWriter<T, K>;
    friend class internal::Container<Map>;

    MapReader<T, K> reader() noexcept { return MapReader<T, K>(*this); }
    MapWriter<T, K> writer() noexcept { return MapWriter<T, K>(*this); }
    void drop() { clearRows(); }

    // A later row with the same primary key replaces an earlier one.
    Result<void> load() {
        if (!loader_) return {};
        auto rows = loader_();
        if (!rows) return std::unexpected(std::move(rows).error());
        for (auto& row : *rows) {
            if (!row) throw std::invalid_argument("Map loader returned an empty row");
            K pk = keyGetter_(*row);
            items_.insert_or_assign(std::move(pk), std::move(row));
        }
        return {};
    }

    void clearRows() {
        RowMap<T, K>().swap(items_);
        for (auto& k : keys_) k->clear();
    }

    Loader loader_;
    KeyGetter keyGetter_;
    RowMap<T, K> items_;
    std::vector<std::shared_ptr<MapKey<T>>> keys_;
};

// A secondary key of a Map: from the value K2 of a row's field to the primary keys K of the rows
// that carry it. Built from the map on its first lookup.
template <class T, class K2, class K>
class MapIndexKey final : public MapKey<T> {
public:
    using PKGetter = std::function<K(const T&)>;
    using KeyGetter = std::function<K2(const T&)>;

    MapIndexKey(PKGetter pkGetter, KeyGetter keyGetter)
        : pkGetter_(std::move(pkGetter)), keyGetter_(std::move(keyGetter)) {}

    // Returns the primary keys of the rows with this value: those present when the index was built,
    // then those added since, in the order added; empty when there are none. Valid until the map
    // changes.
    std::span<const K> getPKs(const MapReader<T, K>& rd, const K2& key) const {
        once_.Ensure(
            [&] { rd.Iterate([&](const Ref<T>& row) { index_[keyGetter_(*row)].push_back(pkGetter_(*row)); }); });
        auto it = index_.find(key);
        if (it == index_.end()) return {};
        return it->second;
    }

    // Returns the rows with this value, in the order of getPKs; empty when there are none.
    std::vector<Ref<T>> GetItems(const MapReader<T, K>& rd, const K2& key) const {
        std::vector<Ref<T>> rows;
        auto pks = getPKs(rd, key);
        rows.reserve(pks.size());
        for (const K& pk : pks) {
            if (const auto& row = rd.GetByPK(pk)) rows.push_back(row);
        }
        return rows;
    }

    void clear() override {
        once_.Reset();
        decltype(index_)().swap(index_);
    }
    // A value whose rows all left keeps an empty list.
    void removeItem(const T& row) override {
        if (!once_.Built()) return;
        auto it = index_.find(keyGetter_(row));
        if (it == index_.end()) return;
        auto& pks = it->second;
        if (auto at = std::find(pks.begin(), pks.end(), pkGetter_(row)); at != pks.end()) pks.erase(at);
    }
    void setItem(const T& row) override {
        if (once_.Built()) index_[keyGetter_(row)].push_back(pkGetter_(row));
    }

private:
    PKGetter pkGetter_;
    KeyGetter keyGetter_;
    mutable internal::BuildOnce once_;
    mutable std::unordered_map<K2, std::vector<K>, internal::KeyHash<K2>> index_;
};

}  // namespace qelserver::events::memdb::gen::locked
