// filter.h: filter acceleration. A filter expression is taken apart at its "AND"s, and the conjuncts
// that other structures answer are answered there instead of being evaluated for every candidate:
//
//   [Bib] = 12                         the bib index
//   [Rank1] > 0 AND [Rank1] <= 10      the ranking's ranks (a lower bound is needed)
//   [TeamRank2] <= 3, [TeamPos2] = 1   the team score's teams and member positions
//   [City] = "Bern"                    the value index of the participant field, while >= 100 candidates
//   [TimeSet4], [Finished]             the participants with a time in the result
//
// Each answer narrows the candidates with PartIDList::Intersect (which keeps the answer's order, so
// a rank range gives rank order); the remaining conjuncts are then evaluated generically, in order,
// on what is left. The result is that of evaluating the whole expression, in that order.
//
// The field families tell the extractors what their fields read through the *FieldKind interfaces;
// the engine gives the sources (any may be absent: its conjuncts are then evaluated generically).
//
//   FilterSources sources{.partIDs = &mdb.PartIDs(), .indexes = &indexes};
//   auto expressions = NewExpressions(registry, &settings, userFields, &sources);
//   PartIDList women = registry.GetField("[Bib] = 12 AND [Sex] = \"f\"", nullptr)->Filter(all, env);
#pragma once

#include <cstdint>
#include <optional>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/resultkind.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::indexes {
class Indexes;
}

namespace qelserver::events::engine::fields::expressions {

class Expression;

// ---- what the field families tell about their fields ----

// A field of the participant family.
class ParticipantFieldKind {
public:
    virtual ~ParticipantFieldKind() = default;
    // Returns the participant field number (SubField) the field reads.
    virtual int ParticipantSubField() const = 0;
};
// A field of the ranking family.
class RankingFieldKind {
public:
    virtual ~RankingFieldKind() = default;
    // Return the ranking's ID and what of it the field reads (0 the plain rank).
    virtual std::int64_t RankingID() const = 0;
    virtual int RankingSubField() const = 0;
};
// A field of the team-score family.
class TeamScoreFieldKind {
public:
    virtual ~TeamScoreFieldKind() = default;
    // Return the team score's ID and what of it the field reads (0 the position in the team, 1 the
    // team's rank).
    virtual std::int64_t TeamScoreID() const = 0;
    virtual int TeamScoreSubField() const = 0;
};
// A field of the result family (declared with the fields, where the result family reaches it).
using fields::ResultFieldKind;
// A field that stands for another one (a user-defined field).
class ForwardingField {
public:
    virtual ~ForwardingField() = default;
    // Returns the field it forwards to, or null.
    virtual FieldPtr ForwardField(GetFieldEnv* env) const = 0;
};

inline constexpr int kRankingSubFieldRank = 0;
inline constexpr int kTeamScoreSubFieldPosition = 0;
inline constexpr int kTeamScoreSubFieldRank = 1;
inline constexpr int kResultSubFieldTimeSet = 4;

// ---- the structures that answer conjuncts ----

class RankingSource {
public:
    virtual ~RankingSource() = default;
    // Returns the handles ranked from..to (both included, ties included) in the ranking, group after
    // group in rank order; nullopt when no ranking has that ID.
    virtual std::optional<PartIDList> GetPIDArray(std::int64_t rankingID, std::int64_t from, std::int64_t to,
                                                  GetValueEnv* env) const = 0;
};
class TeamScoreSource {
public:
    virtual ~TeamScoreSource() = default;
    // Returns the members of the teams ranked from..to (0: no limit) in the team score, only the
    // position-th of each team unless position is 0; empty for an ID without a calculator.
    virtual PartIDList GetPIDArray(std::int64_t teamScoreID, std::int64_t from, std::int64_t to, std::int64_t position,
                                   GetValueEnv* env) const = 0;
};
class TimeSetSource {
public:
    virtual ~TimeSetSource() = default;
    // Returns the handles with a time in the result; nullopt when the result has no calculator.
    virtual std::optional<PartIDList> GetTimeSetArray(std::int64_t resultID, GetValueEnv* env) const = 0;
};

// What the accelerated filter reads; each must outlive the expressions family it is given to.
struct FilterSources {
    memdb::gen::PartIDs* partIDs = nullptr;  // the bib index
    indexes::Indexes* indexes = nullptr;     // value indexes of participant fields
    const RankingSource* rankings = nullptr;
    const TeamScoreSource* teamScores = nullptr;
    const TimeSetSource* results = nullptr;
};

// The candidates, at least, from which the value index of a participant field is used.
inline constexpr std::size_t kMinCandidatesForIndex = 100;

// Returns the entries of pids for which the node is true, answering what it can from the sources
// (null: none) and evaluating the rest generically.
PartIDList AcceleratedFilter(const Expression& node, const FilterSources* sources, const PartIDList& pids,
                             GetValueEnv* env);

}  // namespace qelserver::events::engine::fields::expressions
