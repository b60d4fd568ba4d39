#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"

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
    : ListTable(
          db, aug, config(db), [&db] { return db.RawDataRulesLoad(); }, clock) {}

Result<std::vector<std::int64_t>> RawDataRules::InsertChange(const std::vector<RawDataRule>& rules) {
    return InsertChangeAll(rules, "could not save raw data rule");
}

Result<void> RawDataRules::OnContestDeleted(std::int64_t contestID) {
    return DeleteWhere([&](const RawDataRule& r) { return r.ContestID == contestID; });
}

Result<void> RawDataRules::OnResultDeleted(std::int64_t resultID) {
    return DeleteWhere([&](const RawDataRule& r) { return r.ResultID == resultID; });
}

Result<void> RawDataRules::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    return ChangeWhere([&](const RawDataRule& r) { return r.ContestID == oldID; },
                       [&](RawDataRule& r) { r.ContestID = newID; });
}

Result<void> RawDataRules::OnResultIDChanged(std::int64_t oldID, std::int64_t newID) {
    return ChangeWhere([&](const RawDataRule& r) { return r.ResultID == oldID; },
                       [&](RawDataRule& r) { r.ResultID = newID; });
}

}  // namespace qelserver::events::memdb::results::rawdatarules
