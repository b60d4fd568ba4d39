#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"

#include <memory>
#include <utility>

namespace qelserver::events::memdb::results::rawdatarules {

namespace {

entitytable::ListTable<RawDataRule>::Config config(database::Connection& db) {
  return {.words = {"raw data rule", "Start loading raw data rules", "Raw data rules loaded [%d]",
                    "could not load raw data rules"},
          .save = [&db](const RawDataRule& r) { return db.RawDataRuleCreateOrUpdate(r); },
          .remove = [&db](std::int64_t id) { return db.RawDataRuleDelete(id); },
          .sorter = [](const RawDataRule& a, const RawDataRule& b) { return a.ID < b.ID; }};
}

}  // namespace

RawDataRules::RawDataRules(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(db, aug, config(db), [&db] { return db.RawDataRulesLoad(); }, clock) {}

Result<std::vector<std::int64_t>> RawDataRules::InsertChange(const std::vector<RawDataRule>& rules) {
  return Write([&](Writer& wr) -> Result<std::vector<std::int64_t>> {
    std::vector<std::shared_ptr<RawDataRule>> saved;
    saved.reserve(rules.size());
    auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
      for (const auto& rule : rules) {
        auto copy = std::make_shared<RawDataRule>(rule);
        auto id = db_.RawDataRuleCreateOrUpdate(*copy);
        if (!id) return std::unexpected(lib::log::errors::WithMsg(std::move(id).error(), "could not save raw data rule"));
        copy->ID = *id;
        saved.push_back(std::move(copy));
      }
      return {};
    });
    if (!written) return std::unexpected(std::move(written).error());
    std::vector<std::int64_t> ids;
    ids.reserve(saved.size());
    for (auto& rule : saved) {
      ids.push_back(rule->ID);
      wr.AddOrUpdate(std::move(rule));
    }
    return ids;
  });
}

Result<void> RawDataRules::deleteWhere(Field field, std::int64_t id) {
  return Write([&](Writer& wr) -> Result<void> {
    const auto gone = wr.Filter([&](const Ref<RawDataRule>& r) { return (*r).*field == id; });
    auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
      for (const auto& r : gone) {
        if (auto d = db_.RawDataRuleDelete(r->ID); !d) return d;
      }
      return {};
    });
    if (!written) return written;
    for (const auto& r : gone) wr.RemovePK(r->ID);
    return {};
  });
}

Result<void> RawDataRules::changeWhere(Field field, std::int64_t oldID, std::int64_t newID) {
  return Write([&](Writer& wr) -> Result<void> {
    std::vector<std::shared_ptr<RawDataRule>> changed;
    for (const auto& r : wr.Filter([&](const Ref<RawDataRule>& r) { return (*r).*field == oldID; })) {
      changed.push_back(std::make_shared<RawDataRule>(*r));
      (*changed.back()).*field = newID;
    }
    auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
      for (const auto& r : changed) {
        if (auto s = db_.RawDataRuleCreateOrUpdate(*r); !s) return std::unexpected(std::move(s).error());
      }
      return {};
    });
    if (!written) return written;
    for (auto& r : changed) wr.AddOrUpdate(std::move(r));
    return {};
  });
}

Result<void> RawDataRules::OnContestDeleted(std::int64_t contestID) { return deleteWhere(&RawDataRule::ContestID, contestID); }
Result<void> RawDataRules::OnResultDeleted(std::int64_t resultID) { return deleteWhere(&RawDataRule::ResultID, resultID); }

Result<void> RawDataRules::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
  return changeWhere(&RawDataRule::ContestID, oldID, newID);
}

Result<void> RawDataRules::OnResultIDChanged(std::int64_t oldID, std::int64_t newID) {
  return changeWhere(&RawDataRule::ResultID, oldID, newID);
}

}  // namespace qelserver::events::memdb::results::rawdatarules
