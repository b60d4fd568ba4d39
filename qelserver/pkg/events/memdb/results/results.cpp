#include "qelserver/pkg/events/memdb/results/results.h"

#include <algorithm>

#include "eventmodel/collate/collate.h"
#include "lib/gofmt/gofmt.h"

namespace qelserver::events::memdb::results {

namespace {

using Def = eventmodel::Result;

entitytable::ListTable<Def>::Config config(database::Connection& db) {
    return {.words = {"result", "", "Results loaded [%d]", "could not load results"},
            .save = [&db](const Def& r) { return db.ResultCreateOrUpdateWithID(0, r); },
            .remove = [&db](std::int64_t id) { return db.ResultDelete(id); },
            .sorter = [](const Def& a, const Def& b) { return a.ID < b.ID; }};
}

}  // namespace

Results::Results(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, config(db), [&db] { return db.ResultsLoad(); }, clock),
      byName_(std::make_shared<gen::locked::IndexKey<Def, std::string>>(
          [](const Def& r) { return eventmodel::collate::ToUpper(r.Name); })) {
    AddKey(byName_);
}

Result<Ref<Def>> Results::GetByName(std::string_view name) {
    auto found = FindByName(name);
    if (found && !*found)
        return std::unexpected(entitytable::NotFoundName("result with name", name, entitytable::kErrNoNotFound));
    return found;
}

Result<Ref<Def>> Results::FindByName(std::string_view name) {
    const std::string key = eventmodel::collate::ToUpper(name);
    return Read([&](const Reader& rd) -> Result<Ref<Def>> {
        auto positions = byName_->getIndexes(rd, key);
        // Positions rise with the list, which is in ID order: the first is the lowest ID.
        if (positions.empty()) return Ref<Def>();
        return rd.getByIndex(positions.front());
    });
}

Result<std::vector<std::int64_t>> Results::GetIDs(bool onlyWithoutFormula) {
    return Read([&](const Reader& rd) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> ids;
        ids.reserve(std::min<std::size_t>(rd.Length(), 10000));
        rd.Iterate([&](const Ref<Def>& r) {
            if (!onlyWithoutFormula || r->Formula.empty()) ids.push_back(r->ID);
        });
        return ids;
    });
}

Result<std::int64_t> Results::GetFirstID() {
    return Read([](const Reader& rd) -> Result<std::int64_t> { return rd.Length() == 0 ? 0 : rd.getByIndex(0)->ID; });
}

Result<std::vector<std::int64_t>> Results::GetIDsFromTo(std::int64_t from, std::int64_t to) {
    const std::int64_t start = std::max<std::int64_t>(from, 0);
    return Read([&](const Reader& rd) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> ids;
        if (start == 0) ids.push_back(0);
        if (to < start) return ids;
        // 0 is already in front; a row stored under 0 by another program must not come twice.
        const std::int64_t first = start == 0 ? 1 : start;
        if (to - start > static_cast<std::int64_t>(rd.Length() / 2)) {
            rd.Iterate([&](const Ref<Def>& r) {
                if (r->ID >= first && r->ID <= to) ids.push_back(r->ID);
            });
        } else {
            for (std::int64_t id = first; id <= to; ++id) {
                if (rd.GetByPK(id)) ids.push_back(id);
            }
        }
        return ids;
    });
}

Result<lists::StringListPtr> Results::GetNames(const lists::IntList& ids) {
    auto names = lists::StringList::New(ids.Len());
    const auto& in = ids.Values();
    auto& out = names->Values();
    auto r = Read([&](const Reader& rd) -> Result<void> {
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] < 0) continue;
            if (i > 0 && in[i] == in[i - 1]) {
                out[i] = out[i - 1];
                continue;
            }
            if (const auto& def = rd.GetByPK(in[i])) out[i] = def->Name;
        }
        return {};
    });
    if (!r) return std::unexpected(std::move(r).error());
    return names;
}

Result<std::int64_t> Results::InsertChange(const ResultWithOldID& rec) {
    return Write([&](Writer& wr) -> Result<std::int64_t> {
        auto id = db_.ResultCreateOrUpdateWithID(rec.OldID, rec.Result);
        if (!id) return std::unexpected(std::move(id).error());
        auto copy = std::make_shared<Def>(rec.Result);
        copy->ID = *id;
        if (rec.OldID != 0 && rec.OldID != *id) wr.RemovePK(rec.OldID);
        wr.AddOrUpdate(std::move(copy));
        return *id;
    });
}

Result<void> Results::Delete(std::int64_t id) {
    entitytable::LogInfo(aug_, lib::gofmt::Sprintf("Deleting result %d", id));
    return ListTable::Delete(id);
}

}  // namespace qelserver::events::memdb::results
