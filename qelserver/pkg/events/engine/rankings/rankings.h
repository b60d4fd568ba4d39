// rankings: the rankings part of one open event. It joins the stored ranking definitions with their
// calculators: a calculator is made the first time a ranking is asked for (or when its definition is
// saved) and lives until the definition is deleted. It answers rank queries in which each row names
// its own ranking, gives the dependency graph the entity IDs of rankings, and manages automatic
// rankings: rankings kept only in memory, made on demand for a wanted definition, shared by every
// caller that wants an equal one (a defined ranking with that definition included) and destroyed once
// nobody used them for a while (300 s, 15 s less per automatic ranking, at least 20 s).
//
// Defined and automatic rankings share one ID space: an automatic ranking takes a freed automatic ID
// first, else the next one above both the last automatic ID and the highest stored ID. A definition
// saved under a live automatic ranking's ID takes that calculator over.
//
//   Rankings rankings(mdb.Rankings(), refs);                // refs: registry, handles, graph, log, contests, DLM
//   auto ids = rankings.InsertChange({def});                // saved, calculators in step, graph re-analysed
//   RankingPtr r = rankings.GetCalculator(3);               // null: no such ranking
//   auto ranks = rankings.GetRanks(pids, rowIDs, env);      // one ranking ID per row
//   RankingPtr a = rankings.GetAutoRank({.Group = {"Contest"}, .Sort = {"T5"}, .UseTies = true}, 0);
//   env->AutoRankID = a->ID();                              // "AutoRank" fields read it through ID -1
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/split.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/gen/list.h"
#include "qelserver/pkg/events/memdb/rankings/rankings.h"

namespace qelserver::events::engine::rankings {

namespace lists = eventmodel::variant::lists;
using calculator::Ranking;
using calculator::RankingPtr;
using lib::log::errors::Result;
using memdb::gen::GetValueEnv;
using memdb::gen::PartIDList;
using Store = memdb::rankings::Rankings;

// The ID calculators are listed densely up to; above it the list keeps only the IDs it holds.
inline constexpr std::int64_t kCalculatorsDenseLimit = 1000;
// The idle time after which an automatic ranking may go: kAutoRankIdleMax less kAutoRankIdleStep per
// automatic ranking, never below kAutoRankIdleMin.
inline constexpr std::chrono::seconds kAutoRankIdleMax{300};
inline constexpr std::chrono::seconds kAutoRankIdleStep{15};
inline constexpr std::chrono::seconds kAutoRankIdleMin{20};

// The definition of a wanted automatic ranking. Compared with existing rankings as texts and flags
// (the descending flags' count included), not as parsed expressions.
struct AutoRankDefinition {
    std::vector<std::string> Group;
    std::vector<std::string> Sort;
    std::vector<bool> SortDesc;
    std::string Filter;
    bool UseTies = false;
};

// Returns the idle time allowed to automatic rankings when there are n of them.
std::chrono::seconds AutoRankIdleLimit(std::size_t n) noexcept;

class Rankings final : public tableaccess::TableAccess<Store>,
                       public fields::expressions::RankingSource,
                       public fields::functions::RankingReader {
public:
    // The part over the definitions table; refs are handed to every calculator (Fields, PartIDs and DLM
    // required; Now, when set, is the clock of the idle rules). Everything must outlive the part.
    Rankings(Store& table, calculator::References refs);
    // Drops the calculators; each leaves the graph when its last holder lets go, so no field may keep
    // one beyond an evaluation (they look rankings up by ID each time).
    ~Rankings() override;
    Rankings(const Rankings&) = delete;
    Rankings& operator=(const Rankings&) = delete;

    // ---- calculators ----

    // Returns the ranking's calculator, made from its stored definition at the first call; null when
    // there is neither a calculator nor a definition. Two first calls at once get the same calculator.
    RankingPtr GetCalculator(std::int64_t id) const;
    // Returns GetCalculator(id); for -1 the calculator of the context's AutoRankID (null without a
    // context).
    RankingPtr GetCalculatorWithEnv(std::int64_t id, GetValueEnv* env) const override;

    // ---- definitions ----

    // Saves each definition in order and keeps its calculator in step (a new one, or the old one with
    // the new definition); re-analyses the graph when a ranking is new or renamed. Returns the IDs in
    // order; on the first failing save its error, the definitions before it staying saved (and the
    // graph re-analysed for them).
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<eventmodel::Ranking>& definitions);
    // Deletes the definition and destroys its calculator, then re-analyses the graph. Returns "cannot
    // delete rank, ID not existing" or "cannot delete rank, rank is auto rank" (-400), or the table's
    // error; nothing changes then.
    Result<void> Delete(std::int64_t id);

    // ---- rank queries: row i reads the ranking of ids[i] ----

    // Return per handle the rank (-1 when not ranked) / the number of entries of its group in the
    // ranking of the same row, as integers; the empty value where that ranking does not exist or ids
    // has no such row. Each ranking is looked up and queried once per call.
    lists::VariantListPtr GetRanks(const PartIDList& pids, std::span<const std::int64_t> ids,
                                   GetValueEnv* env) const override;
    lists::VariantListPtr GetMaxRanks(const PartIDList& pids, std::span<const std::int64_t> ids,
                                      GetValueEnv* env) const override;
    // Returns the handles ranked from..to (both included) in the ranking (-1: the context's automatic
    // ranking), group after group; nullopt when it does not exist. Serves the filter's rank conjuncts.
    std::optional<PartIDList> GetPIDArray(std::int64_t rankingID, std::int64_t from, std::int64_t to,
                                          GetValueEnv* env) const override;

    // Marks every calculator for a full calculation at its next query.
    void Rescore() const;

    // ---- graph ----

    // Returns the entity IDs of the rankings' calculators in the order given; IDs without a calculator
    // (never used, or unknown) are left out.
    std::vector<std::int64_t> EntityIDs(std::span<const std::int64_t> ids) const override;
    // Returns the entity IDs of every calculator that is not an automatic ranking, in ascending ID.
    std::vector<std::int64_t> EntityIDsAllRankings() const override;

    // ---- automatic rankings ----

    // Returns the ranking whose definition equals the wanted one (the hint's first, then the lowest ID,
    // defined rankings included), marked as used now; null when there is none.
    RankingPtr GetExistingAutoRank(const AutoRankDefinition& def, std::int64_t hintID) const;
    // Returns GetExistingAutoRank's ranking, else a new automatic ranking of the definition (after
    // destroying the expired ones). Never null.
    RankingPtr GetAutoRank(const AutoRankDefinition& def, std::int64_t hintID);
    // Destroys the automatic rankings idle for at least AutoRankIdleLimit(their number); their IDs are
    // used again. Does nothing while the graph is being analysed.
    void DestroyExpiredAutoRanks();
    // Returns the number of automatic rankings.
    std::size_t AutoRankCount() const;

    // ---- the definitions table, passed through ----

    Result<std::vector<memdb::gen::locked::Ref<eventmodel::Ranking>>> Get() { return store_.Get(); }
    Result<memdb::gen::locked::Ref<eventmodel::Ranking>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::int64_t> MaxID() { return store_.MaxID(); }

private:
    std::size_t autoRankCountLocked() const;
    void fieldMeaningsChanged();
    void logInfo(const std::string& msg) const;
    // Returns per row query(calculator, handles, env)'s value of the row's ranking, as integers.
    template <class Query>
    lists::VariantListPtr ranksOf(const PartIDList& pids, std::span<const std::int64_t> ids, GetValueEnv* env,
                                  Query&& query) const;

    calculator::References refs_;
    mutable std::shared_mutex calculatorsMux_;  // guards calculators_ and lastAutoRankID_
    mutable memdb::gen::List<Ranking> calculators_{kCalculatorsDenseLimit};
    std::int64_t lastAutoRankID_ = 0;
    std::mutex freeAutoRankIDsMux_;  // taken before calculatorsMux_, never after it
    std::deque<std::int64_t> freeAutoRankIDs_;
};

}  // namespace qelserver::events::engine::rankings
