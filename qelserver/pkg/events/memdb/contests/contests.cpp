#include <unordered_set>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"

namespace qelserver::events::memdb::contests {

namespace {

using Table = entitytable::ListTable<Contest>;

Table::Config contestsConfig(database::Connection& db) {
    return {
        .words = {"contest", "Start loading contests", "Contests loaded [%d]", "could not load contests"},
        .save = [&db](const Contest& c) { return db.ContestCreateOrUpdate(0, c.Data()); },
        .remove = [&db](const std::int64_t& id) { return db.ContestDelete(id); },
        .primaryKey = [](const Contest& c) { return c.ID(); },
        .setKey = [](Contest&, const std::int64_t&) {},
        .sorter =
            [](const Contest& a, const Contest& b) {
                if (a.OrderPos() != b.OrderPos()) return a.OrderPos() < b.OrderPos();
                return a.ID() < b.ID();
            },
        .cacheTTL = std::chrono::seconds(1200),
    };
}

// The file's rows, each in its wrapper.
Result<std::vector<Ref<Contest>>> loadWrapped(database::Connection& db) {
    auto rows = db.ContestsLoad();
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<Ref<Contest>> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) out.push_back(NewContestFromModel(std::move(*row)));
    return out;
}

}  // namespace

Contests::Contests(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, contestsConfig(db), [&db] { return loadWrapped(db); }, clock) {}

Result<std::vector<std::int64_t>> Contests::ExistingIDs() {
    return Read([](const Reader& rd) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> ids;
        ids.reserve(rd.Length());
        rd.Iterate([&](const Ref<Contest>& c) { ids.push_back(c->ID()); });
        return ids;
    });
}

Result<std::vector<Ref<Contest>>> Contests::GetByIDs(const std::vector<std::int64_t>& ids) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<Contest>>> {
        std::vector<Ref<Contest>> out;
        out.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Lists come sorted by contest more often than not: reuse the answer for a repeated ID.
            if (i > 0 && ids[i] == ids[i - 1]) {
                out.push_back(out.back());
            } else {
                out.push_back(rd.GetByPK(ids[i]));
            }
        }
        return out;
    });
}

Result<std::optional<std::int64_t>> Contests::GetIDByName(std::string_view name) {
    const std::string_view wanted = lib::helpers::TrimSpace(name);
    return Read([&](const Reader& rd) -> Result<std::optional<std::int64_t>> {
        const Ref<Contest>& c = rd.Find([&](const Ref<Contest>& c) {
            return eventmodel::collate::EqualFold(lib::helpers::TrimSpace(c->Name()), wanted);
        });
        if (!c || c->ID() <= 0) return std::nullopt;
        return c->ID();
    });
}

Result<std::vector<Ref<Contest>>> Contests::GetByStartTransponder(std::int64_t transponder) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<Contest>>> {
        return rd.Filter([&](const Ref<Contest>& c) { return c->StartTransponder() == transponder; });
    });
}

Result<std::vector<std::int64_t>> Contests::distinctResults(std::int64_t eventmodel::Contest::*field) {
    return Read([&](const Reader& rd) -> Result<std::vector<std::int64_t>> {
        std::unordered_set<std::int64_t> seen;
        rd.Iterate([&](const Ref<Contest>& c) { seen.insert(c->Data().*field); });
        return std::vector<std::int64_t>(seen.begin(), seen.end());
    });
}

Result<std::vector<std::int64_t>> Contests::StartResultIDs() {
    return distinctResults(&eventmodel::Contest::StartResult);
}

Result<std::vector<std::int64_t>> Contests::FinishResultIDs() {
    return distinctResults(&eventmodel::Contest::FinishResult);
}

Result<std::int64_t> Contests::InsertChange(std::int64_t oldID, const eventmodel::Contest& rec) {
    eventmodel::Contest copy = rec;
    return Write([&](Writer& wr) -> Result<std::int64_t> {
        const bool moves = oldID != 0 && oldID != copy.ID;
        // The file's move is an UPDATE by the old ID, which finds no row for a contest that does not
        // exist and would report success all the same.
        if (moves && !wr.GetByPK(oldID))
            return std::unexpected(entitytable::NotFound(words().entity, oldID, entitytable::kErrNoRefused));
        if (copy.OrderPos == 0)
            copy.OrderPos = entitytable::NextOrderPos(
                wr, [](const Contest& c) { return c.OrderPos(); }, 1.0);
        auto id = db_.ContestCreateOrUpdate(oldID, copy);
        if (!id) return std::unexpected(std::move(id).error());
        copy.ID = *id;
        if (oldID != 0 && oldID != *id) wr.RemovePK(oldID);
        wr.AddOrUpdate(NewContestFromModel(std::move(copy)));
        return *id;
    });
}

}  // namespace qelserver::events::memdb::contests
