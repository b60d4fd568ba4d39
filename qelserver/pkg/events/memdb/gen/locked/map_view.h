// MapView: a read layout of a Map's rows that would be costly to keep in step with every change (the
// rows in key order, row values packed by some field): built from the rows by the first lookup after
// a change and dropped by every change, so it never shows rows the map no longer holds. It suits
// lists over many rows of a map that changes seldom; a read after each change pays one build.
//
//   auto byID = std::make_shared<MapView<Invoice, int64_t, std::vector<Ref<Invoice>>>>(
//       [](const MapReader<Invoice, int64_t>& rd) { return sortedRows(rd); });
//   invoices.AddKey(byID);
//   invoices.Read([&](const auto& rd) -> Result<void> {
//     std::shared_ptr<const std::vector<Ref<Invoice>>> rows = byID->Get(rd);  // kept after the read
//     return {};
//   });
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/locked/internal/build_once.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"

namespace qelserver::events::memdb::gen::locked {

template <class T, class K, class V>
class MapView final : public MapKey<T> {
public:
    using Builder = std::function<V(const MapReader<T, K>&)>;

    explicit MapView(Builder build) : build_(std::move(build)) {}

    // Returns the view of the map's rows, built by the first call after a change. The reference is
    // valid until the map changes; a copy of the pointer keeps the view after that.
    const std::shared_ptr<const V>& Get(const MapReader<T, K>& rd) const {
        return view_.Get([&] { return build_(rd); });
    }

    // Under the map's exclusive lock; holders of the old view keep it.
    void clear() override { view_.Drop(); }
    void removeItem(const T&) override { view_.Drop(); }
    void setItem(const T&) override { view_.Drop(); }

private:
    Builder build_;
    internal::BuiltView<V> view_;
};

}  // namespace qelserver::events::memdb::gen::locked
