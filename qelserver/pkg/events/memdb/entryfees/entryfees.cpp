#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "lib/gofmt/gofmt.h"

namespace qelserver::events::memdb::entryfees {

namespace errors = lib::log::errors;
using Writer = entitytable::ListTable<EntryFee>::Writer;

namespace {

bool before(const EntryFee& a, const EntryFee& b) {
  const bool aOwn = a.Contest > 0, bOwn = b.Contest > 0;
  if (aOwn != bOwn) return aOwn;
  if (a.Contest != b.Contest) return std::llabs(a.Contest) < std::llabs(b.Contest);
  if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
  return a.ID < b.ID;
}

std::vector<Ref<EntryFee>> ofContest(const Writer& wr, std::int64_t contest) {
  return wr.Filter([&](const Ref<EntryFee>& f) { return f->Contest == contest; });
}

}  // namespace

EntryFees::EntryFees(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(db, aug,
                {.words = {"entry fee", "Start loading entry fees", "entry fees loaded [%d]",
                           "could not load entry fees"},
                 .save = [&db](const EntryFee& f) -> Result<std::int64_t> {
                   auto id = db.EntryFeeCreateOrUpdate(f);
                   if (!id) return std::unexpected(errors::WithMsg(std::move(id).error(), "could not save entry fee"));
                   return id;
                 },
                 .remove = [&db, &aug](const std::int64_t& id) {
                   entitytable::LogInfo(aug, lib::gofmt::Sprintf("Deleting entry fee %d", id));
                   return db.EntryFeeDelete(id);
                 },
                 .sorter = before},
                [&db] { return db.EntryFeesLoad(); }, clock) {}

Result<void> EntryFees::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
  return Write([&](Writer& wr) -> Result<void> {
    for (const Ref<EntryFee>& fee : ofContest(wr, oldID)) {
      auto moved = std::make_shared<EntryFee>(*fee);
      moved->Contest = newID;
      if (auto r = db_.EntryFeeCreateOrUpdate(*moved); !r) return std::unexpected(std::move(r).error());
      wr.AddOrUpdate(std::move(moved));
    }
    return {};
  });
}

Result<void> EntryFees::OnContestDeleted(std::int64_t contestID) {
  return Write([&](Writer& wr) -> Result<void> {
    for (const Ref<EntryFee>& fee : ofContest(wr, contestID)) {
      if (auto r = db_.EntryFeeDelete(fee->ID); !r) return r;
      wr.RemovePK(fee->ID);
    }
    return {};
  });
}

}  // namespace qelserver::events::memdb::entryfees
