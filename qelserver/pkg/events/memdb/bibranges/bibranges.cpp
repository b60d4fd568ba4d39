#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"

#include <algorithm>

namespace qelserver::events::memdb::bibranges {

namespace {

using Table = entitytable::ListTable<BibRange>;

bool Holds(const BibRange& r, std::int64_t bib) { return r.BibStart <= bib && bib <= r.BibEnd; }

Table::Config bibRangesConfig(database::Connection& db) {
    return {
        .words = {"bib range", "Start loading bib ranges", "Bib ranges loaded [%d]", "could not load bib ranges"},
        .save = [&db](const BibRange& r) { return db.BibRangeCreateOrUpdate(r); },
        .remove = [&db](const std::int64_t& id) { return db.BibRangeDelete(id); },
        .sorter = [](const BibRange& a, const BibRange& b) { return a.ID < b.ID; },
        .cacheTTL = std::chrono::seconds(600),
    };
}

}  // namespace

BibRanges::BibRanges(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, bibRangesConfig(db), [&db] { return db.BibRangesLoad(); }, clock) {}

Result<std::vector<Ref<BibRange>>> BibRanges::GetByContest(std::int64_t contestID) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<BibRange>>> {
        return rd.Filter([&](const Ref<BibRange>& r) { return r->Contest == contestID; });
    });
}

Result<std::vector<Ref<BibRange>>> BibRanges::GetByBibAndContest(const std::vector<std::int64_t>& bibs,
                                                                 const std::vector<std::int64_t>& contestIDs) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<BibRange>>> {
        std::vector<Ref<BibRange>> out(bibs.size());
        const std::size_t n = std::min(bibs.size(), contestIDs.size());
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = rd.Find([&](const Ref<BibRange>& r) { return r->Contest == contestIDs[i] && Holds(*r, bibs[i]); });
        }
        return out;
    });
}

Result<bool> BibRanges::ValidForContest(std::int64_t bib, std::int64_t contestID) {
    return Read([&](const Reader& rd) -> Result<bool> {
        return rd.Find([&](const Ref<BibRange>& r) { return r->Contest == contestID && Holds(*r, bib); }) != nullptr;
    });
}

Result<std::optional<std::int64_t>> BibRanges::GetContestByBib(std::int64_t bib) {
    return Read([&](const Reader& rd) -> Result<std::optional<std::int64_t>> {
        const Ref<BibRange>& r = rd.Find([&](const Ref<BibRange>& r) { return Holds(*r, bib); });
        if (!r) return std::nullopt;
        return r->Contest;
    });
}

Result<std::int64_t> BibRanges::GetRangesEnd() {
    return Read([](const Reader& rd) -> Result<std::int64_t> {
        std::int64_t end = 0;
        rd.Iterate([&](const Ref<BibRange>& r) { end = std::max(end, r->BibEnd); });
        return end;
    });
}

Result<std::vector<std::int64_t>> BibRanges::InsertChange(const std::vector<BibRange>& records) {
    return InsertChangeAll(records, "could not save bib range");
}

Result<void> BibRanges::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (!IsLoaded()) return {};
    return Write([&](Writer& wr) -> Result<void> {
        for (const auto& r : wr.Filter([&](const Ref<BibRange>& r) { return r->Contest == oldID; })) {
            auto moved = std::make_shared<BibRange>(*r);
            moved->Contest = newID;
            wr.AddOrUpdate(std::move(moved));
        }
        return {};
    });
}

Result<void> BibRanges::OnContestDeleted(std::int64_t contestID) {
    if (!IsLoaded()) return {};
    return Write([&](Writer& wr) -> Result<void> {
        for (const auto& r : wr.Filter([&](const Ref<BibRange>& r) { return r->Contest == contestID; })) {
            wr.RemovePK(r->ID);
        }
        return {};
    });
}

}  // namespace qelserver::events::memdb::bibranges
