// teamscores: the team scores part of one open event. It joins the stored team-score definitions with
// their calculators: a calculator is made the first time a team score is asked for (or when its
// definition is saved) and lives until the definition is deleted. It gives the dependency graph the
// entity IDs of team scores and the filter the members of ranked teams.
//
//   TeamScores ts(mdb.TeamScores(), refs);          // refs: registry, graph, log, results, ... DLM
//   auto id = ts.InsertChange(def);                 // saved, calculator in step, graph re-analysed
//   TeamScorePtr t = ts.GetCalculator(*id);         // null: no such team score
//   PartIDList top = ts.GetPIDArray(*id, 1, 3, 0, env);
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

#include "eventmodel/split.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"
#include "qelserver/pkg/events/memdb/gen/list.h"
#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"

namespace qelserver::events::engine::teamscores {

using calculator::TeamScore;
using calculator::TeamScorePtr;
using lib::log::errors::Result;
using memdb::gen::GetValueEnv;
using memdb::gen::PartIDList;
using Store = memdb::teamscores::TeamScores;

class TeamScores final : public tableaccess::TableAccess<Store>,
                         public fields::expressions::TeamScoreSource,
                         public fields::functions::TeamScoreReader {
public:
    // The part over the definitions table; refs are handed to every calculator. Everything must outlive
    // the part.
    TeamScores(Store& table, calculator::References refs);
    // Destroys every calculator (each leaves the graph).
    ~TeamScores() override;
    TeamScores(const TeamScores&) = delete;
    TeamScores& operator=(const TeamScores&) = delete;

    // Returns the team score's calculator, made from its stored definition at the first call; null when
    // there is neither. Two first calls at once get the same calculator.
    TeamScorePtr GetCalculator(std::int64_t id) const;
    // Saves the definition (ID 0: a new one) and keeps its calculator in step; re-analyses the graph
    // when the team score is new or renamed. Returns the ID, or the table's error (nothing changed).
    Result<std::int64_t> InsertChange(const eventmodel::TeamScore& definition);
    // Deletes the definition and destroys its calculator, then re-analyses the graph. Returns "cannot
    // delete team score, ID not existing" (-400) or the table's error; nothing changes then.
    Result<void> Delete(std::int64_t id);
    // Marks every calculator for a full calculation at its next query.
    void Rescore() const;
    // Returns the members of the teams ranked from..to (see TeamScore::GetPIDArray); empty for an
    // unknown team score.
    PartIDList GetPIDArray(std::int64_t id, std::int64_t from, std::int64_t to, std::int64_t place,
                           GetValueEnv* env) const override;
    // Return the entity IDs of the calculators of the IDs, in the order given (IDs without a calculator
    // left out, none made), and of every calculator in ascending ID.
    std::vector<std::int64_t> EntityIDs(std::span<const std::int64_t> ids) const override;
    std::vector<std::int64_t> EntityIDsAllTeamScores() const override;

    // The table's reads, passed through.
    auto Get() const { return store_.Get(); }
    auto GetByID(std::int64_t id) const { return store_.GetByID(id); }

private:
    void fieldMeaningsChanged();

    calculator::References refs_;
    mutable std::shared_mutex calculatorsMux_;  // guards calculators_
    mutable memdb::gen::List<TeamScore> calculators_{0};
};

}  // namespace qelserver::events::engine::teamscores
