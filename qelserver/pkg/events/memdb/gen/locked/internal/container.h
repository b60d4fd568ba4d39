// Container: Read, Write, ReduceMem and IsLoaded, written once for every locked container over
// its Residency. The container (CRTP) supplies, as private members befriending this class:
//
//   Result<void> load();   // fills the rows; runs under the exclusive lock
//   void drop();           // lets go of the rows; runs under the exclusive lock
//   View reader();         // the read view handed to Read callbacks (a view object or a reference)
//   View writer();         // the write view handed to Write callbacks
//
//   class Item : public internal::Container<Item<T>> { ... };
#pragma once

#include <chrono>
#include <type_traits>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/callback.h"
#include "qelserver/pkg/events/memdb/gen/locked/internal/residency.h"

namespace qelserver::events::memdb::gen::locked::internal {

template <class Derived>
class Container {
public:
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Runs fn(const ReadView&) -> Result<R> under the shared lock on loaded rows; returns its
    // result, or the load error without running fn.
    template <class F>
    auto Read(F&& fn) {
        Derived& self = static_cast<Derived&>(*this);
        auto load = [&self] { return self.load(); };
        auto guard = residency_.LockLoadedShared(load);
        decltype(auto) view = self.reader();
        using View = const std::remove_reference_t<decltype(view)>;
        return RunLocked<CallbackResult<F, View&>>(std::move(guard), fn, std::as_const(view));
    }

    // Runs fn(WriteView&) -> Result<R> alone on loaded rows; returns its result, or the load error
    // without running fn. What fn changed before it failed stays.
    template <class F>
    auto Write(F&& fn) {
        Derived& self = static_cast<Derived&>(*this);
        auto load = [&self] { return self.load(); };
        auto guard = residency_.LockLoadedExclusive(load);
        decltype(auto) view = self.writer();
        using View = std::remove_reference_t<decltype(view)>;
        return RunLocked<CallbackResult<F, View&>>(std::move(guard), fn, view);
    }

    // Drops the rows when they have been idle for at least the cache TTL (0: never).
    void ReduceMem() {
        Derived& self = static_cast<Derived&>(*this);
        auto drop = [&self] { self.drop(); };
        residency_.ReduceMem(drop);
    }

    // Returns true while the rows are loaded.
    bool IsLoaded() const noexcept { return residency_.IsLoaded(); }

protected:
    Container(std::chrono::nanoseconds cacheTTL, const Clock& clock) noexcept : residency_(cacheTTL, clock) {}
    ~Container() = default;

    Residency residency_;
};

}  // namespace qelserver::events::memdb::gen::locked::internal
