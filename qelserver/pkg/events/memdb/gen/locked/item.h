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
#include "qelserver/pkg/events/memdb/gen/locked/internal/container.h"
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
class Item : public internal::Container<Item<T>> {
public:
    using Loader = std::function<Result<Ref<T>>()>;

    // An item that is not loaded and holds no value.
    Item(Loader loader, std::chrono::nanoseconds cacheTTL, const Clock& clock = CoarseClock())
        : internal::Container<Item>(cacheTTL, clock), loader_(std::move(loader)) {}

    // Read, Write, ReduceMem and IsLoaded come from internal::Container: Read runs
    // fn(const Ref<T>&) -> Result<R> with the held value, Write runs fn(ItemWriter&) -> Result<R>;
    // ReduceMem lets go of the value.

private:
    friend class internal::Container<Item>;

    const Ref<T>& reader() const noexcept { return item_; }
    ItemWriter<T> writer() noexcept { return ItemWriter<T>(&item_); }
    void drop() { item_.reset(); }

    Result<void> load() {
        if (!loader_) return {};
        auto value = loader_();
        if (!value) return std::unexpected(std::move(value).error());
        item_ = std::move(*value);
        return {};
    }

    Loader loader_;
    Ref<T> item_;
};

}  // namespace qelserver::events::memdb::gen::locked
