#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"

#include <cstdlib>
#include <utility>

#include "lib/gofmt/gofmt.h"

namespace qelserver::events::memdb::entryfees {

namespace errors = lib::log::errors;

namespace {

bool before(const EntryFee& a, const EntryFee& b) {
    const bool aOwn = a.Contest > 0, bOwn = b.Contest > 0;
    if (aOwn != bOwn) return aOwn;
    if (a.Contest != b.Contest) return std::llabs(a.Contest) < std::llabs(b.Contest);
    if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
    return a.ID < b.ID;
}

}  // namespace

EntryFees::EntryFees(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"entry fee", "Start loading entry fees", "entry fees loaded [%d]", "could not load entry fees"},
           .save = [&db](const EntryFee& f) { return db.EntryFeeCreateOrUpdate(f); },
           .remove =
               [&db, &aug](const std::int64_t& id) {
                   entitytable::LogInfo(aug, lib::gofmt::Sprintf("Deleting entry fee %d", id));
                   return db.EntryFeeDelete(id);
               },
           .sorter = before},
          [&db] { return db.EntryFeesLoad(); }, clock) {}

Result<std::int64_t> EntryFees::InsertChange(const EntryFee& fee) {
    auto id = ListTable::InsertChange(fee);
    if (!id) return std::unexpected(errors::WithMsg(std::move(id).error(), "could not save entry fee"));
    return id;
}

Result<void> EntryFees::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    return ChangeWhere([&](const EntryFee& f) { return f.Contest == oldID; }, [&](EntryFee& f) { f.Contest = newID; });
}

Result<void> EntryFees::OnContestDeleted(std::int64_t contestID) {
    return DeleteWhere([&](const EntryFee& f) { return f.Contest == contestID; });
}

}  // namespace qelserver::events::memdb::entryfees
