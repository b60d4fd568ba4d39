// tableaccess: what every engine part over an in-memory table passes straight through — whether the
// table is loaded, its locked read and write views, memory reduction, cache keys and the table itself.
// A part derives from it and adds its own operations and graph signals on top.
//
//   class Contests final : public SourceEntity, public tableaccess::TableAccess<memdb::contests::Contests> {
//       explicit Contests(Store& store) : TableAccess(store) {}
//   };
//   contests.Read([](const auto& view) { return view.Size(); });
#pragma once

#include <utility>

namespace qelserver::events::engine::tableaccess {

template <class Store>
class TableAccess {
public:
    // Returns whether the table holds its rows now (tables load lazily and drop them when idle).
    bool IsLoaded() const noexcept { return store_.IsLoaded(); }
    // Returns what fn returns, called with the table's read view under its read lock.
    template <class F>
    auto Read(F&& fn) {
        return store_.Read(std::forward<F>(fn));
    }
    // Returns what fn returns, called with the table's write view under its write lock.
    template <class F>
    auto Write(F&& fn) {
        return store_.Write(std::forward<F>(fn));
    }
    // Lets the table give back memory it does not need now.
    void ReduceMem() { store_.ReduceMem(); }
    // Adds a cache key that the table keeps current (for tables that have keys).
    template <class Key>
    void AddKey(Key&& key) {
        store_.AddKey(std::forward<Key>(key));
    }
    // Sets the table's order (for list tables); loaded rows take it at once.
    template <class Sorter>
    void SetSorter(Sorter&& sorter) {
        store_.SetSorter(std::forward<Sorter>(sorter));
    }
    // Returns the table itself.
    Store& GetStore() const noexcept { return store_; }

protected:
    explicit TableAccess(Store& store) noexcept : store_(store) {}
    ~TableAccess() = default;

    Store& store_;
};

}  // namespace qelserver::events::engine::tableaccess
