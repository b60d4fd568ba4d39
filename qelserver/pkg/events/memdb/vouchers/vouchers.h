// vouchers: the vouchers of an open event in memory, ordered by OrderPos, then ID.
//
// A voucher is found by its code, whatever the letter case, and a contest: it fits a contest when its
// Contests list is empty or holds that ID. Several vouchers may share a code; the first in list order
// that fits wins. The lookups read neither Reusable nor the validity times: the entry-fee calculation
// and the registration decide with them.
//
//   Vouchers vouchers(db, aug);
//   auto v = vouchers.GetVoucher("spring24", contestID);    // Result<Ref<Voucher>>; empty Ref: none
//   auto id = vouchers.InsertChange(voucher);               // OrderPos <= 0: after the last one
//   vouchers.Use("SPRING24", contestID);                    // the stored UseCounter + 1
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/gen/locked/keys.h"

namespace qelserver::events::memdb::vouchers {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::Voucher;

// The contest of GetVoucher that every voucher of the code fits.
inline constexpr std::int64_t kAnyContest = -1;

class Vouchers : public entitytable::ListTable<Voucher> {
public:
    // A table that is not loaded; no file access.
    Vouchers(database::Connection& db, const gen::LogAugmentor& aug,
             const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the first voucher of the code that fits the contest (kAnyContest: the first of the
    // code), or an empty Ref. An empty code finds nothing and does not touch the table.
    Result<Ref<Voucher>> GetVoucher(std::string_view code, std::int64_t contest);

    // Returns one entry per code: the first voucher of codes[i] that fits contests[i], or an empty Ref
    // (always for an empty code, and for a code without a contest at its position).
    Result<std::vector<Ref<Voucher>>> GetByCodeAndContest(std::span<const std::string> codes,
                                                          std::span<const std::int64_t> contests);

    // Saves a copy (ID 0: a new voucher); an OrderPos of 0 or below becomes the highest OrderPos (at
    // least 0) plus 1. Returns the ID; on failure the record's ID and the file's error, memory unchanged.
    Result<std::int64_t> InsertChange(const Voucher& record);

    // Counts one use of the first voucher of the code that fits the contest: its UseCounter + 1 goes
    // to the file, then to memory. No fitting voucher: nothing happens. Returns the file's error.
    Result<void> Use(std::string_view code, std::int64_t contest);

    // Get, GetByID, Delete ("voucher <id> not found", -400) and the list operations come from
    // ListTable.

private:
    std::shared_ptr<gen::locked::IndexKey<Voucher, std::string>> byCode_;
};

}  // namespace qelserver::events::memdb::vouchers
