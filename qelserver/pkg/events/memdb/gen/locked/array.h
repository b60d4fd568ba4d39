// Array: rows addressed by a small signed integer key (above all the participant handle),
// loaded on first use and dropped after cacheTTL of disuse. While keys are small and dense the
// rows sit in slots indexed by the key; a negative key, or a large and sparse one (at least
// minKeyForMap and above four times the row count), moves them into a hash map for good (until
// Clear or a drop). Same protocol as List: rows only inside Read and Write callbacks, which return
// a Result<R>.
//
//   Array<Ref<Participant>, PartID> parts(loadParticipants, std::chrono::seconds(1500), 100000);
//   parts.Read([&](const ArrayReader<Ref<Participant>, PartID>& rd) -> Result<void> {
//     if (const Ref<Participant>* p = rd.Get(pid)) use(**p);
//     return {};
//   });
//
// A negative key never indexes the slots: Get finds nothing and Remove does nothing in the slot
// form, and Set moves the rows to the map form first.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/container.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

template <class T, std::signed_integral K>
class Array;

// The read view of an array, valid only inside the callback that received it.
template <class T, std::signed_integral K>
class ArrayReader {
public:
    ArrayReader(const ArrayReader&) = delete;
    ArrayReader& operator=(const ArrayReader&) = delete;

    // Returns the number of rows held.
    std::int64_t Count() const noexcept { return array_->count_; }

    // Returns the row of the key, or nullptr when there is none.
    const T* Get(K key) const noexcept {
        const auto& a = *array_;
        if (a.map_) {
            auto it = a.map_->find(key);
            return it == a.map_->end() ? nullptr : &it->second;
        }
        if (key < 0 || static_cast<std::uint64_t>(key) >= a.slots_.size()) return nullptr;
        const auto& slot = a.slots_[static_cast<std::size_t>(key)];
        return slot ? &*slot : nullptr;
    }

    // Calls fn(const T&) once for every row: ascending by key in the slot form, in no set order in
    // the map form.
    template <class Fn>
    void Iterate(Fn&& fn) const {
        IterateKey([&](const T& row, K) { fn(row); });
    }

    // Calls fn(const T&, K) once for every row with its key, in the order of Iterate.
    template <class Fn>
    void IterateKey(Fn&& fn) const {
        const auto& a = *array_;
        if (a.map_) {
            for (const auto& [key, row] : *a.map_) fn(row, key);
            return;
        }
        for (std::size_t i = 0; i < a.slots_.size(); ++i) {
            if (a.slots_[i]) fn(*a.slots_[i], static_cast<K>(i));
        }
    }

protected:
    friend class Array<T, K>;
    explicit ArrayReader(Array<T, K>& array) noexcept : array_(&array) {}

    Array<T, K>* array_;
};

// The write view of an array, valid only inside the callback that received it.
template <class T, std::signed_integral K>
class ArrayWriter final : public ArrayReader<T, K> {
public:
    // Stores or replaces the row of the key.
    void Set(K key, T row) { this->array_->set(key, std::move(row)); }

    // Removes the row of the key, if any.
    void Remove(K key) {
        auto& a = *this->array_;
        if (a.map_) {
            a.count_ -= static_cast<std::int64_t>(a.map_->erase(key));
            return;
        }
        if (key < 0 || static_cast<std::uint64_t>(key) >= a.slots_.size()) return;
        auto& slot = a.slots_[static_cast<std::size_t>(key)];
        if (!slot) return;
        slot.reset();
        --a.count_;
    }

    // Removes all rows and returns to the slot form; the array stays loaded.
    void Clear() { this->array_->clearRows(); }

private:
    friend class Array<T, K>;
    explicit ArrayWriter(Array<T, K>& array) noexcept : ArrayReader<T, K>(array) {}
};

template <class T, std::signed_integral K>
class Array : public internal::Container<Array<T, K>> {
public:
    // The rows with their keys, one key per row.
    using Loader = std::function<Result<std::vector<std::pair<K, T>>>()>;

    // An array that is not loaded and holds no rows. Keys below minKeyForMap never cause the map
    // form on their own. An empty loader makes the first use load no rows.
    Array(Loader loader, std::chrono::nanoseconds cacheTTL, K minKeyForMap, const Clock& clock = CoarseClock())
        : internal::Container<Array>(cacheTTL, clock), loader_(std::move(loader)), minKeyForMap_(minKeyForMap) {}

    // Read, Write, ReduceMem and IsLoaded come from internal::Container: Read runs
    // fn(const ArrayReader&) -> Result<R>, Write runs fn(ArrayWriter&) -> Result<R>.

private:
    friend class ArrayReader<T, K>;
    friend class ArrayWriter<T, K>;
    friend class internal::Container<Array>;
    using RowMap = std::unordered_map<K, T>;

    ArrayReader<T, K> reader() noexcept { return ArrayReader<T, K>(*this); }
    ArrayWriter<T, K> writer() noexcept { return ArrayWriter<T, K>(*this); }
    void drop() { clearRows(); }

    void set(K key, T row) {
        if (!map_) {
            auto k = static_cast<std::int64_t>(key);
            if (k < 0 || (k >= static_cast<std::int64_t>(minKeyForMap_) && k > 4 * count_)) {
                switchToMap();
            } else {
                auto pos = static_cast<std::size_t>(k);
                if (pos >= slots_.size()) slots_.resize(pos + slots_.size() / 4 + 10);
                auto& slot = slots_[pos];
                if (!slot) ++count_;
                slot = std::move(row);
                return;
            }
        }
        if (map_->insert_or_assign(key, std::move(row)).second) ++count_;
    }

    void switchToMap() {
        map_.emplace();
        map_->reserve(slots_.size());
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i]) map_->emplace(static_cast<K>(i), std::move(*slots_[i]));
        }
        decltype(slots_)().swap(slots_);
    }

    void clearRows() {
        decltype(slots_)().swap(slots_);
        map_.reset();
        count_ = 0;
    }

    // The form follows the keys: the map when one is negative, or when the greatest is at least
    // minKeyForMap and above four times the row count; else greatest key + 10 slots.
    Result<void> load() {
        if (!loader_) return {};
        auto rows = loader_();
        if (!rows) return std::unexpected(std::move(rows).error());
        std::int64_t minKey = 0, maxKey = 0;
        for (const auto& [key, row] : *rows) {
            minKey = std::min<std::int64_t>(minKey, key);
            maxKey = std::max<std::int64_t>(maxKey, key);
        }
        clearRows();
        auto n = static_cast<std::int64_t>(rows->size());
        if (minKey < 0 || (maxKey >= static_cast<std::int64_t>(minKeyForMap_) && maxKey > 4 * n)) {
            map_.emplace();
            map_->reserve(rows->size());
            for (auto& [key, row] : *rows) map_->insert_or_assign(key, std::move(row));
            count_ = static_cast<std::int64_t>(map_->size());
            return {};
        }
        slots_.resize(static_cast<std::size_t>(maxKey) + 10);
        for (auto& [key, row] : *rows) {
            auto& slot = slots_[static_cast<std::size_t>(key)];
            if (!slot) ++count_;
            slot = std::move(row);
        }
        return {};
    }

    Loader loader_;
    K minKeyForMap_;
    std::vector<std::optional<T>> slots_;
    std::optional<RowMap> map_;
    std::int64_t count_ = 0;
};

}  // namespace qelserver::events::memdb::gen::locked
