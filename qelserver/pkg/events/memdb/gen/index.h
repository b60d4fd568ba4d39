// BibOrIDIndex: a locked index from a non-negative integer key (a bib or a stored participant ID)
// to a participant handle.
//
// While the keys are dense it is a plain array with the key as slot number; once the keys become
// sparse (more than 100,000 slots wanted and less than a quarter of them used, as with very large
// bibs) it turns into a hash map and stays one until Clear. A stored handle of 0 means the key has
// no entry. Negative keys are refused: Set answers an error, Get finds nothing, Remove does nothing.
//
// The index takes its own writer-preferring lock in every operation. Read and Write hold it for the
// whole callback and hand it an IndexReader or IndexWriter, the only way to use the index inside the
// callback (the lock is not re-entrant). With both indexes of an event: BibIndex before IDIndex.
//
//   BibOrIDIndex bibs;
//   if (auto r = bibs.Set(101, pid); !r) return r;
//   auto [found, ok] = bibs.Get(101);                       // pid, true
//   bibs.Write([&](IndexWriter& w) { w.Remove(101); return w.Set(102, pid); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::memdb::gen {

template <class T>
using Result = lib::log::errors::Result<T>;

class BibOrIDIndex;

// The array form turns into the map form when more than this many slots are wanted...
inline constexpr std::int64_t kIndexMapMinSize = 100000;
// ... and fewer than size / kIndexMapFillDivisor keys are expected.
inline constexpr std::int64_t kIndexMapFillDivisor = 4;
// Set grows the array this many slots beyond the key.
inline constexpr std::int64_t kIndexSetGrowth = 100;

// The read view of an index, valid only inside the Read or Write callback that received it.
class IndexReader {
public:
    IndexReader(const IndexReader&) = delete;
    IndexReader& operator=(const IndexReader&) = delete;

    // Returns the number of keys that hold a handle.
    std::int64_t Count() const noexcept;
    // Returns {handle, true} for a key that holds a handle, {0, false} for any other key (absent,
    // negative, beyond the array).
    std::pair<PartID, bool> Get(std::int64_t key) const noexcept;
    // Returns the greatest key of 1 or more that holds a handle, 0 when there is none (key 0 is
    // never reported).
    std::int64_t MaxExisting() const noexcept;

protected:
    friend class BibOrIDIndex;
    explicit IndexReader(BibOrIDIndex* index) noexcept : index_(index) {}
    BibOrIDIndex* index_;
};

// The write view of an index, valid only inside the Write callback that received it.
class IndexWriter : public IndexReader {
public:
    // Stores the handle under the key, growing the array to key + 100 slots when it is shorter, or
    // moving to the map form by the rule of Resize. Returns an error, changing nothing, for a
    // negative key or a handle of 0.
    Result<void> Set(std::int64_t key, PartID pid);
    // Prepares for about count keys below size: nothing when the array is already that long or the
    // map form is in use; the map form for size > 100000 with count < size / 4; else an array of
    // exactly size slots.
    void Resize(std::int64_t size, std::int64_t count);
    // Removes the key's entry; an absent or negative key changes nothing.
    void Remove(std::int64_t key) noexcept;
    // Removes every entry and goes back to the (empty) array form.
    void Clear() noexcept;

private:
    friend class BibOrIDIndex;
    using IndexReader::IndexReader;
    void switchToMap(std::int64_t count);
    // Resize; with oneByOne the array's room doubles when it must grow.
    void grow(std::int64_t size, std::int64_t count, bool oneByOne);
};

class BibOrIDIndex {
public:
    BibOrIDIndex() = default;
    BibOrIDIndex(const BibOrIDIndex&) = delete;
    BibOrIDIndex& operator=(const BibOrIDIndex&) = delete;

    // Returns what fn(const IndexReader&) returns, called under the shared lock.
    template <class Fn>
    decltype(auto) Read(Fn&& fn) const {
        std::shared_lock guard(itemsMux_);
        const IndexReader rd(const_cast<BibOrIDIndex*>(this));
        return std::forward<Fn>(fn)(rd);
    }
    // Returns what fn(IndexWriter&) returns, called under the exclusive lock.
    template <class Fn>
    decltype(auto) Write(Fn&& fn) {
        std::unique_lock guard(itemsMux_);
        IndexWriter wr(this);
        return std::forward<Fn>(fn)(wr);
    }

    // Each of these takes the lock for one call of the view's operation of the same name.
    std::pair<PartID, bool> Get(std::int64_t key) const;
    std::int64_t MaxExisting() const;
    Result<void> Set(std::int64_t key, PartID pid);
    void Resize(std::int64_t size, std::int64_t count);
    void Remove(std::int64_t key);
    void Clear();

private:
    friend class IndexReader;
    friend class IndexWriter;

    std::vector<PartID> items_;                                           // array form: slot = key, 0 = empty
    std::unique_ptr<std::unordered_map<std::int64_t, PartID>> itemsMap_;  // map form when set
    mutable locked::RwLock itemsMux_;
    std::int64_t count_ = 0;
};

inline std::int64_t IndexReader::Count() const noexcept { return index_->count_; }

inline std::pair<PartID, bool> IndexReader::Get(std::int64_t key) const noexcept {
    const BibOrIDIndex& ix = *index_;
    if (key < 0) return {0, false};
    if (ix.itemsMap_) {
        auto it = ix.itemsMap_->find(key);
        if (it == ix.itemsMap_->end() || it->second == 0) return {0, false};
        return {it->second, true};
    }
    if (static_cast<std::uint64_t>(key) >= ix.items_.size()) return {0, false};
    const PartID pid = ix.items_[static_cast<std::size_t>(key)];
    return {pid, pid != 0};
}

}  // namespace qelserver::events::memdb::gen
