// DoubleMap: a hash map of rows by primary key whose readers work on a snapshot. Read hands out
// the current map and holds no lock afterwards; Write changes a copy and publishes it only when
// its callback succeeds, so membership changes are all or nothing and a snapshot never changes.
// Loading, stamping of the last use and ReduceMem follow Map.
//
//   DoubleMap<Calculator, int64_t> calculators(loadCalculators,
//       [](const Calculator& c) { return c.ID(); }, std::chrono::nanoseconds(0));
//   Result<DoubleMapReader<Calculator, int64_t>> rd = calculators.Read();
//   if (rd) use(rd->GetByPK(5));  // any time later, no lock held
//   calculators.Write([&](DoubleMapWriter<Calculator, int64_t>& wr) -> Result<void> {
//     wr.AddOrUpdate(newCalculator);
//     return {};
//   });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/container.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

template <class T, class K>
class DoubleMap;

// A snapshot of a DoubleMap: valid, and unchanged, for as long as it is kept.
template <class T, class K>
class DoubleMapReader : public RowMapReader<T, K> {
public:
    DoubleMapReader(const DoubleMapReader& o) : RowMapReader<T, K>(o.snapshot_.get()), snapshot_(o.snapshot_) {}
    DoubleMapReader& operator=(const DoubleMapReader& o) {
        snapshot_ = o.snapshot_;
        this->items_ = snapshot_.get();
        return *this;
    }

private:
    friend class DoubleMap<T, K>;
    explicit DoubleMapReader(std::shared_ptr<const RowMap<T, K>> snapshot) noexcept
        : RowMapReader<T, K>(snapshot.get()), snapshot_(std::move(snapshot)) {}

    std::shared_ptr<const RowMap<T, K>> snapshot_;
};

// The write view of a DoubleMap: the reading operations and the changes on the working copy,
// valid only inside the callback that received it.
template <class T, class K>
class DoubleMapWriter final : public RowMapReader<T, K> {
public:
    DoubleMapWriter(const DoubleMapWriter&) = delete;
    DoubleMapWriter& operator=(const DoubleMapWriter&) = delete;

    // Stores the row in the working copy under its key, replacing the row stored there.
    void AddOrUpdate(Ref<T> row) {
        if (!row) throw std::invalid_argument("DoubleMap::AddOrUpdate of an empty row");
        K pk = (*keyGetter_)(*row);
        copy_->insert_or_assign(std::move(pk), std::move(row));
    }
    // Removes the entry of the working copy; nothing happens when there is none.
    void RemovePK(const K& pk) { copy_->erase(pk); }
    // Empties the working copy.
    void Clear() { copy_->clear(); }

private:
    friend class DoubleMap<T, K>;
    DoubleMapWriter(const std::function<K(const T&)>* keyGetter, RowMap<T, K>* copy) noexcept
        : RowMapReader<T, K>(copy), keyGetter_(keyGetter), copy_(copy) {}

    const std::function<K(const T&)>* keyGetter_;
    RowMap<T, K>* copy_;
};

template <class T, class K>
class DoubleMap : public internal::Container<DoubleMap<T, K>> {
public:
    using Loader = std::function<Result<std::vector<Ref<T>>>()>;
    using KeyGetter = std::function<K(const T&)>;

    // A double map that is not loaded, with an empty current map.
    DoubleMap(Loader loader, KeyGetter keyGetter, std::chrono::nanoseconds cacheTTL, const Clock& clock = CoarseClock())
        : internal::Container<DoubleMap>(cacheTTL, clock),
          loader_(std::move(loader)),
          keyGetter_(std::move(keyGetter)),
          items_(std::make_shared<const RowMap<T, K>>()) {}

    // Returns a snapshot of the current map, loading it first when needed, or the load error.
    Result<DoubleMapReader<T, K>> Read() {
        auto load = [this] { return this->load(); };
        auto guard = this->residency_.LockLoadedShared(load);
        if (!guard) return std::unexpected(std::move(guard).error());
        return DoubleMapReader<T, K>(items_);
    }

    // Runs fn(DoubleMapWriter&) -> Result<R> on a copy of the current map and makes the copy
    // current when it succeeds; returns its result or the load error.
    template <class F>
    auto Write(F&& fn) {
        using R = internal::CallbackResult<F, DoubleMapWriter<T, K>&>;
        auto load = [this] { return this->load(); };
        auto guard = this->residency_.LockLoadedExclusive(load);
        if (!guard) return R(std::unexpect, std::move(guard).error());
        auto copy = std::make_shared<RowMap<T, K>>(*items_);
        DoubleMapWriter<T, K> writer(&keyGetter_, copy.get());
        R result = std::invoke(fn, writer);
        if (result) items_ = std::move(copy);
        return result;
    }

    // ReduceMem and IsLoaded come from internal::Container. ReduceMem makes an empty map current;
    // snapshots already handed out stay as they are.

private:
    friend class internal::Container<DoubleMap>;

    void drop() { items_ = std::make_shared<const RowMap<T, K>>(); }

    Result<void> load() {
        if (!loader_) return {};
        auto rows = loader_();
        if (!rows) return std::unexpected(std::move(rows).error());
        auto fresh = std::make_shared<RowMap<T, K>>();
        fresh->reserve(rows->size());
        for (auto& row : *rows) {
            if (!row) throw std::invalid_argument("DoubleMap loader returned an empty row");
            K pk = keyGetter_(*row);
            fresh->insert_or_assign(std::move(pk), std::move(row));
        }
        items_ = std::move(fresh);
        return {};
    }

    Loader loader_;
    KeyGetter keyGetter_;
    std::shared_ptr<const RowMap<T, K>> items_;
};

}  // namespace qelserver::events::memdb::gen::locked
