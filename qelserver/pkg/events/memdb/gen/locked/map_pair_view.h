// MapPairView: MapView for a layout made from the rows of two maps (each invoice with its items): built
// by the first lookup after a change of either map and dropped by every change of either. A lookup
// holds the read views of both maps, so no change of either can run during a build or a read.
//
//   auto shown = std::make_shared<MapPairView<Invoice, int64_t, SourceItem, int64_t, Shown>>(
//       [](const MapReader<Invoice, int64_t>& inv, const MapReader<SourceItem, int64_t>& items) {
//         return show(inv, items);
//       });
//   invoices.AddKey(shown), items.AddKey(shown);
//   invoices.Read([&](const auto& inv) {
//     return items.Read([&](const auto& its) -> Result<void> { use(shown->Get(inv, its)); return {}; });
//   });
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/locked/internal/build_once.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"

namespace qelserver::events::memdb::gen::locked {

template <class A, class KA, class B, class KB, class V>
requires(!std::is_same_v<A, B>) class MapPairView final : public MapKey<A>, public MapKey<B> {
public:
    using Builder = std::function<V(const MapReader<A, KA>&, const MapReader<B, KB>&)>;

    explicit MapPairView(Builder build) : build_(std::move(build)) {}

    // Returns the layout of both maps' rows, built by the first call after a change of either. The
    // reference is valid until either map changes; a copy of the pointer keeps the layout after that.
    const std::shared_ptr<const V>& Get(const MapReader<A, KA>& a, const MapReader<B, KB>& b) const {
        return view_.Get([&] { return build_(a, b); });
    }

    // Under the exclusive lock of one of the maps, which no lookup holds then; holders of the old
    // layout keep it.
    void clear() override { view_.Drop(); }
    void removeItem(const A&) override { view_.Drop(); }
    void setItem(const A&) override { view_.Drop(); }
    void removeItem(const B&) override { view_.Drop(); }
    void setItem(const B&) override { view_.Drop(); }

private:
    Builder build_;
    internal::BuiltView<V> view_;
};

}  // namespace qelserver::events::memdb::gen::locked
