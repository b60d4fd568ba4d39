// bibranges: the bib ranges of an open event as the engine holds them. BibRanges wraps the bib-range
// table of the in-memory tables, makes it one entity of the dependency graph and finds each
// participant's bib range: the first range in table order whose contest is the participant's, whose
// filter expression holds and whose span holds the bib. A save makes the readers of bib ranges collect
// their inputs again (the ranges' filters decide what a bib-range value reads) and marks the ranges
// changed for all participants; a delete marks. The table follows contests that move or go without
// marking. Every other operation is the table's. Disabled ranges match like any other.
//
//   BibRanges ranges(registry, bibField, contestField, mdb.BibRanges(), graph);   // entity "BibRanges"
//   auto ids = ranges.InsertChange({{.BibStart = 1, .BibEnd = 100, .Contest = 1, .Filter = "[Sex]=\"f\""}});
//   auto found = ranges.FindFirstMatch(pids, env);      // one Ref per handle, empty where none fits
//   ranges.AddDependency(dep);                          // in a field that reads bib-range values
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"

namespace qelserver::events::engine::bibranges {

using dependencies::Dependencies;
using dependencies::Dependency;
using eventmodel::BibRange;
using fields::FieldPtr;
using lib::log::errors::Result;
using memdb::bibranges::Ref;
using memdb::gen::GetValueEnv;
using memdb::gen::PartIDList;
using Store = memdb::bibranges::BibRanges;

class BibRanges final : public dependencies::dependency::SourceEntity,
                        public dependencies::ListenerContestIDChanged,
                        public dependencies::ListenerContestDeleted,
                        public tableaccess::TableAccess<Store> {
public:
    // Wraps the table, registers it in the graph as "BibRanges" and the table's contest listeners. The
    // fields read each participant's bib and contest. Everything given must outlive the wrapper.
    BibRanges(fields::Fields& registry, FieldPtr fieldBib, FieldPtr fieldContest, Store& store, Dependencies& graph);
    // Takes the listeners and the entity out of the graph.
    ~BibRanges() override;
    BibRanges(const BibRanges&) = delete;
    BibRanges& operator=(const BibRanges&) = delete;

    // ---- writes that tell the graph ----

    // The table's save of the records (all or nothing); then re-collects its readers' inputs and marks.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<BibRange>& records);
    // The table's delete ("bib range <id> not found", -400, when missing); then marks.
    Result<void> Delete(std::int64_t id);

    // ---- reads of its own ----

    // Returns, at each position of pids, the first range in table order that fits that participant, or
    // an empty Ref. Inside the evaluation of a bib-range value for the same context chain (a range
    // filter reading bib ranges) every entry is empty; a table that cannot be read gives empty entries
    // too, with a warning.
    std::vector<Ref<BibRange>> FindFirstMatch(const PartIDList& pids, GetValueEnv* env);
    // Adds to dep what a bib-range value reads: the ranges, the bib and contest fields and every range
    // filter; nothing when dep already holds the ranges.
    void AddDependency(Dependency& dep);

    // ---- passed through to the table ----

    Result<std::vector<Ref<BibRange>>> Get() { return store_.Get(); }
    Result<Ref<BibRange>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::vector<Ref<BibRange>>> GetByContest(std::int64_t contestID) { return store_.GetByContest(contestID); }
    Result<std::vector<Ref<BibRange>>> GetByBibAndContest(const std::vector<std::int64_t>& bibs,
                                                          const std::vector<std::int64_t>& contestIDs) {
        return store_.GetByBibAndContest(bibs, contestIDs);
    }
    Result<std::optional<std::int64_t>> GetContestByBib(std::int64_t bib) { return store_.GetContestByBib(bib); }
    Result<bool> ValidForContest(std::int64_t bib, std::int64_t contestID) {
        return store_.ValidForContest(bib, contestID);
    }
    Result<std::int64_t> GetRangesEnd() { return store_.GetRangesEnd(); }
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return store_.OnContestIDChanged(oldID, newID);
    }
    Result<void> OnContestDeleted(std::int64_t contestID) override { return store_.OnContestDeleted(contestID); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the bib ranges are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    fields::Fields& fields_;
    FieldPtr fieldBib_;
    FieldPtr fieldContest_;
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::bibranges
