// The keys of a locked List: UniqueKey (the primary key, one row per value) and IndexKey (a
// secondary key, any number of rows per value). A key maps key values to positions in the list,
// builds that map from the rows on its first lookup, follows every change of the list through the
// ListKey operations, and forgets the map when the list removes or drops rows.
//
//   auto byName = std::make_shared<IndexKey<ResultDef, std::string>>(
//       [](const ResultDef& r) { return upper(r.Name); });
//   list.AddKey(byName);
//   list.Read([&](const ListReader<ResultDef, int64_t>& rd) -> Result<void> {
//     for (const auto& row : byName->GetItems(rd, "TIME")) use(row);
//     return {};
//   });
//
// Lookups run inside a callback of the key's own list, with the view the callback received.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/internal/build_once.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/hash.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

// The read access by position through which a key reads its list's rows. ListReader and
// ListWriter are ListViews; they exist only inside a callback.
template <class Row>
class ListView {
public:
    ListView(const ListView&) = delete;
    ListView& operator=(const ListView&) = delete;

    // Returns the number of rows.
    std::size_t Length() const noexcept { return rows_->size(); }
    // Returns the row at a position from 0 to Length() - 1.
    const Ref<Row>& getByIndex(std::size_t pos) const { return (*rows_)[pos]; }

protected:
    explicit ListView(const std::vector<Ref<Row>>& rows) noexcept : rows_(&rows) {}
    ~ListView() = default;

private:
    const std::vector<Ref<Row>>* rows_;
};

// What a list needs of every key so that the key follows its rows. Only the list calls these,
// always under its exclusive lock.
template <class Row>
class ListKey {
public:
    virtual ~ListKey() = default;
    // Forgets all positions.
    virtual void clear() = 0;
    // The row at this position is leaving it.
    virtual void removeItem(const Row& row, std::size_t pos) = 0;
    // The row now stands at this position.
    virtual void setItem(const Row& row, std::size_t pos) = 0;
};

template <class Row, class Key>
class UniqueKey final : public ListKey<Row> {
public:
    using KeyGetter = std::function<Key(const Row&)>;

    explicit UniqueKey(KeyGetter keyGetter) : keyGetter_(std::move(keyGetter)) {}

    // Returns the key of a row.
    Key getKey(const Row& row) const { return keyGetter_(row); }

    // Returns the position of the row with this key, building the map first when it is absent.
    // When two rows share a key, the later position.
    std::optional<std::size_t> getIndex(const ListView<Row>& rd, const Key& key) const {
        once_.Ensure([&] {
            map_.reserve(rd.Length());
            for (std::size_t i = 0; i < rd.Length(); ++i) map_[keyGetter_(*rd.getByIndex(i))] = i;
        });
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    // Returns the row with this key, or an empty Ref.
    const Ref<Row>& GetItem(const ListView<Row>& rd, const Key& key) const {
        auto pos = getIndex(rd, key);
        return pos ? rd.getByIndex(*pos) : none_;
    }

    void clear() override {
        once_.Reset();
        decltype(map_)().swap(map_);
    }
    void removeItem(const Row& row, std::size_t) override {
        if (once_.Built()) map_.erase(keyGetter_(row));
    }
    void setItem(const Row& row, std::size_t pos) override {
        if (once_.Built()) map_[keyGetter_(row)] = pos;
    }

private:
    inline static const Ref<Row> none_{};
    KeyGetter keyGetter_;
    mutable internal::BuildOnce once_;
    mutable std::unordered_map<Key, std::size_t, internal::KeyHash<Key>> map_;
};

template <class Row, class Key>
class IndexKey final : public ListKey<Row> {
public:
    using KeyGetter = std::function<Key(const Row&)>;

    explicit IndexKey(KeyGetter keyGetter) : keyGetter_(std::move(keyGetter)) {}

    // Returns the positions of the rows with this key in rising order (none when no row has it),
    // building the map first when it is absent. Valid until the list changes.
    std::span<const std::size_t> getIndexes(const ListView<Row>& rd, const Key& key) const {
        once_.Ensure([&] {
            for (std::size_t i = 0; i < rd.Length(); ++i) map_[keyGetter_(*rd.getByIndex(i))].push_back(i);
        });
        auto it = map_.find(key);
        if (it == map_.end()) return {};
        return it->second;
    }

    // Returns the rows with this key in list order; empty when no row has it.
    std::vector<Ref<Row>> GetItems(const ListView<Row>& rd, const Key& key) const {
        std::vector<Ref<Row>> rows;
        auto positions = getIndexes(rd, key);
        rows.reserve(positions.size());
        for (std::size_t pos : positions) rows.push_back(rd.getByIndex(pos));
        return rows;
    }

    void clear() override {
        once_.Reset();
        decltype(map_)().swap(map_);
    }
    // A key whose rows all left keeps an empty position list.
    void removeItem(const Row& row, std::size_t pos) override {
        if (!once_.Built()) return;
        auto& positions = map_[keyGetter_(row)];
        if (auto it = std::find(positions.begin(), positions.end(), pos); it != positions.end()) positions.erase(it);
    }
    void setItem(const Row& row, std::size_t pos) override {
        if (!once_.Built()) return;
        auto& positions = map_[keyGetter_(row)];
        positions.push_back(pos);
        for (std::size_t i = positions.size() - 1; i > 0 && positions[i - 1] > positions[i]; --i) {
            std::swap(positions[i - 1], positions[i]);
        }
    }

private:
    KeyGetter keyGetter_;
    mutable internal::BuildOnce once_;
    mutable std::unordered_map<Key, std::vector<std::size_t>, internal::KeyHash<Key>> map_;
};

}  // namespace qelserver::events::memdb::gen::locked
