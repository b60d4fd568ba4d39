// vouchers: the vouchers of an open event as the engine holds them. Vouchers wraps the voucher table
// and makes it the entity "Vouchers" of the dependency graph, a source that is never calculated. Saves
// and deletes tell the readers of vouchers for all participants, also when a later record of the same
// call fails (what was written before stays written); Use only counts and tells nobody. Lookups by code
// (any letter case) and contest are the table's. Validity times and Reusable are not looked at here.
//
//   Vouchers vouchers(mdb.Vouchers(), graph);                 // entity "Vouchers"
//   auto ids = vouchers.InsertChange({{.Code = "SUMMER", .Amount = FromInt(10)}});
//   auto v = vouchers.GetVoucher("summer", contestID);        // Result<Ref<Voucher>>; empty: none
//   vouchers.Delete({5, 6});                                   // "voucher <id> not found", -400
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/vouchers/vouchers.h"

namespace qelserver::events::engine::vouchers {

using dependencies::Dependencies;
using eventmodel::Voucher;
using lib::log::errors::Result;
using memdb::vouchers::Ref;
using Store = memdb::vouchers::Vouchers;

class Vouchers final : public dependencies::dependency::SourceEntity, public tableaccess::TableAccess<Store> {
public:
    // Wraps the table and registers it in the graph as "Vouchers"; both must outlive the wrapper.
    Vouchers(Store& store, Dependencies& graph);
    // Takes the entity out of the graph.
    ~Vouchers() override;
    Vouchers(const Vouchers&) = delete;
    Vouchers& operator=(const Vouchers&) = delete;

    // Saves the records in order; returns their IDs. The first failure stops and is returned unchanged
    // (no IDs); the readers are told of whatever was saved before it.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<Voucher>& records);
    // Deletes the vouchers in order; an unknown ID fails with "voucher <id> not found" (-400). The first
    // failure stops and is returned; the readers are told of whatever was deleted before it.
    Result<void> Delete(const std::vector<std::int64_t>& ids);

    // Return the table's lookups: the first voucher of the code that fits the contest (kAnyContest: the
    // first of the code), one per code and contest, all vouchers in table order.
    Result<Ref<Voucher>> GetVoucher(std::string_view code, std::int64_t contest) {
        return store_.GetVoucher(code, contest);
    }
    Result<std::vector<Ref<Voucher>>> GetByCodeAndContest(std::span<const std::string> codes,
                                                          std::span<const std::int64_t> contests) {
        return store_.GetByCodeAndContest(codes, contests);
    }
    Result<std::vector<Ref<Voucher>>> Get() { return store_.Get(); }
    // Counts one use of the fitting voucher (the table's Use); tells nobody.
    Result<void> Use(std::string_view code, std::int64_t contest) { return store_.Use(code, contest); }

    // Returns the ID the vouchers are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Returns a number that every save or delete raises, for caches derived from vouchers.
    std::uint64_t Version() const noexcept { return version_.load(std::memory_order_acquire); }

private:
    // Raises the version and tells the readers, when anything changed.
    void changed(bool any);

    Dependencies& dependencies_;
    std::int64_t entityID_;
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace qelserver::events::engine::vouchers
