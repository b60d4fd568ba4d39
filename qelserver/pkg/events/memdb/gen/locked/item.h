// Item: one value that is costly to build, built by its loader on first use and dropped after
// cacheTTL of disuse. Read runs a callback with the held value under the shared lock; Write runs
// one alone with an ItemWriter that reads and replaces it. A value replaced before the callback
// fails stays held. A drop loses what was never saved to the loader's source.
//
//   Item<ChipData> chips(loadChipFile, std::chrono::seconds(600));
//   chips.Read([&](const Ref<ChipData>& data) -> Result<void> { use(data); return {}; });
//   chips.Write([&](ItemWriter<ChipData>& wr) -> Result<void> {
//     auto changed = std::make_shared<ChipData>(*wr.Get());
//     changed->entries.push_back(entry);
//     wr.Set(std::move(changed));
//     return save(*wr.Get());
//   });
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/callback.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/residency.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked {

template <class T>
class Item;

// The write view of an Item, valid only inside the callback that received it.
template <class T>
class ItemWriter {
 public:
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // Returns the held value; empty when the loader is absent and nothing was set.
  const Ref<T>& Get() const noexcept { return *value_; }
  // Holds value from now on, whether or not the callback then succeeds.
  void Set(Ref<T> value) noexcept { *value_ = std::move(value); }

 private:
  friend class Item<T>;
  explicit ItemWriter(Ref<T>* value) noexcept : value_(value) {}
  Ref<T>* value_;
};

template <class T>
class Item {
 public:
  using Loader = std::function<Result<Ref<T>>()>;

  // An item that is not loaded and holds no value.
  Item(Loader loader, std::chrono::nanoseconds cacheTTL, const Clock& clock = CoarseClock())
      : loader_(std::move(loader)), residency_(cacheTTL, clock) {}
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Runs fn(const Ref<T>&) -> Result<R> with the loaded value; returns its result or the load error.
  template <class F>
  auto Read(F&& fn) {
    using R = internal::CallbackResult<F, const Ref<T>&>;
    auto load = [this] { return this->load(); };
    auto guard = residency_.LockLoadedShared(load);
    const Ref<T>& value = item_;
    return internal::RunLocked<R>(std::move(guard), fn, value);
  }

  // Runs fn(ItemWriter&) -> Result<R> alone with the loaded value; returns its result or the
  // load error.
  template <class F>
  auto Write(F&& fn) {
    using R = internal::CallbackResult<F, ItemWriter<T>&>;
    auto load = [this] { return this->load(); };
    auto guard = residency_.LockLoadedExclusive(load);
    ItemWriter<T> writer(&item_);
    return internal::RunLocked<R>(std::move(guard), fn, writer);
  }

  // Lets go of the value when the item has been idle for at least cacheTTL.
  void ReduceMem() {
    auto drop = [this] { item_.reset(); };
    residency_.ReduceMem(drop);
  }

  // Returns true while the value is loaded.
  bool IsLoaded() const noexcept { return residency_.IsLoaded(); }

 private:
  Result<void> load() {
    if (!loader_) return {};
    auto value = loader_();
    if (!value) return std::unexpected(std::move(value).error());
    item_ = std::move(*value);
    return {};
  }

  Loader loader_;
  Ref<T> item_;
  internal::Residency residency_;
};

}  // namespace qelserver::events::memdb::gen::locked
