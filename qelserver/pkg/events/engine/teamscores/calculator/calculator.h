// calculator: the calculator of one team score of an open event. Participants that pass the team
// score's filter are pooled into clubs by their assignment values; each club's members (men and women
// in member order, by the times of up to four results) are cut into teams within the definition's
// limits; every complete team gets four team times (sum, minimum, maximum, average, count or
// cross-country) and is ranked within the group of teams with equal grouping values.
//
// Nothing is calculated until a query asks: the first query after the team score fell to "not
// calculated" builds every club, team and group at once. Afterwards the dependency graph reports
// changed participants (`Update`): a team score marked real-time whose fields read only the
// participant's own data, queried within the last 300 s, rebuilds only the clubs of those
// participants; otherwise it is marked for a full rebuild at its next query. Every query runs under
// the team score's calculation guard.
//
//   References refs{.Fields = &registry, .Dependencies = &graph, .LogAugmentor = &aug,
//                   .Results = &results, .Settings = &settings, .DLM = dlm.get()};
//   TeamScorePtr ts = TeamScore::NewTeamScoreFromModel(definition, refs);   // entity "TeamScore3"
//   std::int64_t rank = ts->GetRank(pid, env);            // the display rank of pid's team, 0 for none
//   PartIDList podium = ts->GetPIDArray(1, 3, 0, env);    // members of the teams ranked 1-3
//   ts->Destroy();                                        // out of the graph, records dropped
//
// Calculators are shared: a query that obtained one keeps it alive after the manager dropped it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/split.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/internal/teams.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::results {
class Results;
}
namespace qelserver::events::engine::settings {
class Settings;
}
namespace qelserver::events::engine::timingpoints {
class TimingPoints;
}
namespace qelserver::events::engine::rawdata {
class RawData;
}
namespace qelserver::events::engine::times {
struct TimeFormat;
}

namespace qelserver::events::engine::teamscores::calculator {

using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
namespace lists = eventmodel::variant::lists;

// The time of the idle rule.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A team score that nobody queried for longer than this is rebuilt rather than followed.
inline constexpr std::chrono::milliseconds kIdleLimit{300'000};

// How a lap value is shown; ToString gives its field-name suffix.
enum class LapFieldType : std::int64_t {
    kDecimal = 1,
    kText = 2,
    kGunDecimal = 3,
    kGun = 4,
    kTODDecimal = 5,
    kTOD = 6,
    kAbsDecimal = 7,
    kAbs = 8,
    kP = 9,
};
// Returns ".Decimal", ".Gun.Decimal", ".Gun", ".TOD.Decimal", ".TOD", ".Abs.Decimal", ".Abs" or ".P";
// the empty text for kText and any other code.
std::string ToString(LapFieldType t);

// The event's parts a calculator works with. Fields, LogAugmentor and DLM are required; the others
// may be null in tests (no graph, no result formats, no setting, no laps, the steady clock).
struct References {
    fields::Fields* Fields = nullptr;
    dependencies::Dependencies* Dependencies = nullptr;
    const memdb::gen::LogAugmentor* LogAugmentor = nullptr;
    results::Results* Results = nullptr;
    timingpoints::TimingPoints* TimingPoints = nullptr;
    rawdata::RawData* RawData = nullptr;
    settings::Settings* Settings = nullptr;
    fields::DeadlockMap* DLM = nullptr;
    Clock Now;
};

class TeamScore;
using TeamScorePtr = std::shared_ptr<TeamScore>;

class TeamScore final : public dependencies::DependencyEntity,
                        public dependencies::ListenerParticipantAdded,
                        public dependencies::ListenerParticipantDeleted,
                        private internal::Host {
public:
    // Returns the calculator of the definition, not calculated, registered in the graph as
    // "TeamScore" + ID (labelled with the name) with its two listeners. refs must outlive it.
    static TeamScorePtr NewTeamScoreFromModel(eventmodel::TeamScore definition, References refs);
    // Unregisters when Destroy was not called.
    ~TeamScore() override;
    TeamScore(const TeamScore&) = delete;
    TeamScore& operator=(const TeamScore&) = delete;

    // ---- queries ----

    // Runs read on the calculated records (calculating them first): with true when they are settled,
    // with false inside this team score's own calculation. read does not run when another task is
    // changing them and the guard let this one through to break a wait cycle.
    void Calculate(GetValueEnv* env, const std::function<void(const internal::State&, bool settled)>& read);
    // Returns the display rank of the participant's team (complete or not); 0 without team.
    std::int64_t GetRank(PartID pid, GetValueEnv* env);
    // Returns the number of teams in the group of the participant's complete team; 0 without one.
    std::int64_t GetMaxRank(PartID pid, GetValueEnv* env);
    // Returns team members: of the teams ranked from..to in every group (when from or to is above 0,
    // ties at to included), else of every complete team; all members for place 0, only the member at
    // that 1-based place of each team for a place above 0.
    PartIDList GetPIDArray(std::int64_t from, std::int64_t to, std::int64_t place, GetValueEnv* env);

    // ---- values per handle list ----
    // Each returns one value per handle, in order, read in one pass under the guard (calculating first).
    // A handle without a complete team gets the list kind's empty value (0, "", false, null); the own lap
    // values, GetValueMultiTeamValues and GetValueMultiTeamID need only a team assignment. Texts of times
    // use each participant's contest time format ("Contest.TimeFormat"), evaluated before the guard.
    // Time indexes n run from 0 to 3; any other gives empty values.

    // The team values: IntLists of the 1-based place in the team's members (0 when absent), the display
    // rank, the team's sex codes of scored and of all members, the member counts, the group's size and the
    // team's number in its club.
    lists::RListPtr GetValueMultiPosition(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiRank(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiSex(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiSexAll(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiNumberOfMembers(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiNumberOfMembersScored(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiNumberOfWomen(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiNumberOfWomenScored(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiRankMax(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiTeamNumber(const PartIDList& pids, GetValueEnv* env);
    // Return StringLists of the display rank with "." and as an ordinal ("3.", "3rd"; "" for rank 0).
    lists::RListPtr GetValueMultiRankP(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiRankTH(const PartIDList& pids, GetValueEnv* env);
    // Returns a BoolList: true where the team is ranked and the participant is one of its scored members.
    lists::RListPtr GetValueMultiScored(const PartIDList& pids, GetValueEnv* env);
    // Return team time n as a Decimal (VariantList) and as its stored text (StringList): of the team, of
    // the team ranked one place before it (none on the first place) and of its group's first team.
    lists::RListPtr GetValueMultiDecimalTime(const PartIDList& pids, int n, GetValueEnv* env);
    lists::RListPtr GetValueMultiTimeText(const PartIDList& pids, int n, GetValueEnv* env);
    lists::RListPtr GetValueMultiDecimalTimePrev(const PartIDList& pids, int n, GetValueEnv* env);
    lists::RListPtr GetValueMultiTimeTextPrev(const PartIDList& pids, int n, GetValueEnv* env);
    lists::RListPtr GetValueMultiDecimalTimeTop(const PartIDList& pids, int n, GetValueEnv* env);
    lists::RListPtr GetValueMultiTimeTextTop(const PartIDList& pids, int n, GetValueEnv* env);
    // Return StringLists of the club's assignment values and of the team's group values joined by "///",
    // and of the team identifier "club-team" (0-based indexes).
    lists::RListPtr GetValueMultiTeamValues(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiGroupValues(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiTeamID(const PartIDList& pids, GetValueEnv* env);

    // The team's lap statistics, every member getting the team's value: Decimals (VariantList) and the
    // same times formatted (StringList); the penalty time text is the one the calculation stored.
    lists::RListPtr GetValueMultiLapTimeTeamMax(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamMin(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamAvg(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamSum(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamLastLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamTotal(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamLemans(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamPenaltyTime(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamMaxText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamMinText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamAvgText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamSumText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamLastLapText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamTotalText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamLemansText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamPenaltyTimeText(const PartIDList& pids, GetValueEnv* env);
    // The team's lap numbers and counts as integers (VariantList): the longest and the shortest lap, the
    // laps, the laps run by women, the penalty laps and the stages.
    lists::RListPtr GetValueMultiLapTimeTeamMaxLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamMinLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamNumber(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamNumberWomen(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamPenaltyLaps(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeTeamStages(const PartIDList& pids, GetValueEnv* env);
    // Returns the "Bib" of the member who ran the team's Le Mans lap (VariantList; null without one).
    lists::RListPtr GetValueMultiLapTimeTeamLemansBib(const PartIDList& pids, GetValueEnv* env);
    // Return the Le Mans time (Decimal, text) for the member who ran it only, and true for the member now
    // on the course (BoolList).
    lists::RListPtr GetValueMultiLapTimeLemans(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeLemansText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeActive(const PartIDList& pids, GetValueEnv* env);

    // The participant's own lap statistics (team assignment only): Decimals, texts, and integers.
    lists::RListPtr GetValueMultiLapTimeMax(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeMin(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeAvg(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeSum(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeLastLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeMaxText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeMinText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeAvgText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeSumText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeLastLapText(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeMaxLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeMinLap(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeNumber(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapTimeStages(const PartIDList& pids, GetValueEnv* env);

    // Returns the value of the named field (VariantList) for the team member at the 1-based place the
    // position field gives each participant; null outside the team. The fields run outside the guard.
    lists::RListPtr GetValueMultiParticipantField(const PartIDList& pids, const fields::Field* position,
                                                  std::string_view fieldName, GetValueEnv* env);
    // Return a value of lap n, n given per participant by the lap field: of the team's laps (whoever ran
    // them) and of the participant's own laps. code picks the time (Decimal in a VariantList or text in
    // a StringList) or, for kP, the named field of the runner; any other code gives nulls at once.
    lists::RListPtr GetValueMultiTeamLapFct(const PartIDList& pids, const fields::Field* lapField, LapFieldType code,
                                            std::string_view fieldName, GetValueEnv* env);
    lists::RListPtr GetValueMultiLapFct(const PartIDList& pids, const fields::Field* lapField, LapFieldType code,
                                        std::string_view fieldName, GetValueEnv* env);

    // ---- definition and life ----

    // Replaces the definition; the next query calculates from it, and the graph re-reads who reads it.
    void UpdateModel(eventmodel::TeamScore definition);
    // Makes the next query calculate anew and tells the readers.
    void Rescore();
    // Drops the records (after running readers finish), takes the calculator out of the graph.
    void Destroy();

    std::int64_t ID() const;
    std::string Name() const;
    // Returns the definition as last given.
    std::shared_ptr<const eventmodel::TeamScore> Data() const;
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Returns whether the team score is calculated, waiting while a calculation or update runs.
    bool IsCalculated() const { return calcMux_.GetCalculated(); }
    // Returns whether the team score may follow changes per participant (working that out first).
    bool IsRealTime();
    // Returns when the team score was last queried (the clock's epoch before the first query).
    std::chrono::steady_clock::time_point LastUse() const;

    // ---- graph entity and listeners ----

    std::optional<dependencies::Dependency> GetDependency() override;
    void InfluentialsChangedConfigNotification() override;
    void Update(const PartIDList& pids) override;
    lib::log::errors::Result<void> OnParticipantAdded(PartID pid) override;
    lib::log::errors::Result<void> OnParticipantDeleted(const PartIDList& pids) override;

private:
    struct Token {};

public:
    TeamScore(Token, eventmodel::TeamScore definition, References refs);

private:
    // The field objects of one definition; replaced whole, never changed.
    struct FieldSet {
        bool filterSet = false;   // the definition has a filter
        fields::FieldPtr filter;  // null with filterSet: the filter does not parse, nobody takes part
        std::vector<fields::FieldPtr> groupFields, assignFields, teamSortFields;
        std::vector<bool> teamSortDesc;
        std::array<fields::FieldPtr, internal::kTeamResults> resultFieldsDecimal, resultFieldsRounded;
        fields::FieldPtr sex, t0, finishTimeLimit;
    };
    using FieldSetPtr = std::shared_ptr<const FieldSet>;

    FieldSetPtr makeFieldSet(const eventmodel::TeamScore& d) const;
    // Returns the field set of the calculation's definition copy, made once per definition.
    FieldSetPtr setFields();
    void calculateAll(GetValueEnv& env);
    // One update step over the handles; returns whether a team may have changed.
    bool updateStep(const PartIDList& pids, GetValueEnv& env);
    bool followsPerParticipant(const PartIDList& pids);
    std::string formatTime(Decimal value, int n) const;
    const eventmodel::collate::Collator* collator();
    void toldAll();
    void registerDependencies();
    void unregisterDependencies();

    // internal::Host
    void GroupValues(PartID pid, GetValueEnv* env, std::vector<Variant>& out) override;
    bool SortByTeamSort(PartIDList& members, GetValueEnv* env) override;
    std::string FormatTime(Decimal value, int n) override { return formatTime(value, n); }
    void ComputeLapTimes(std::int32_t clubIndex, internal::team& t, GetValueEnv* env) override;
    // Adds what lap mode reads: the finish time limit, the lap timing point's results or reads, T0
    // and the penalty results.
    void addLapDependencies(const eventmodel::TeamScore& d, dependencies::Dependency& dep);
    lists::RListPtr lapFct(bool teamLaps, const PartIDList& pids, const fields::Field* lapField, LapFieldType code,
                           std::string_view fieldName, GetValueEnv* env);

    References references_;
    mutable std::shared_mutex dataMux_;  // guards data_
    std::shared_ptr<const eventmodel::TeamScore> data_;
    std::atomic<bool> destroyed_{false};
    std::atomic<std::int64_t> lastUse_{0};  // steady-clock ticks
    std::int64_t entityID_ = -1;
    bool registered_ = false;
    std::atomic<int> realTimeCalc_{0};  // 0 unknown, 1 per participant, -1 rebuilt in full

    std::mutex fieldsSetMux_;  // guards fieldSet_
    FieldSetPtr fieldSet_;

    fields::CalcMux calcMux_;
    // Changed only under calcMux_'s write lock.
    std::shared_ptr<const eventmodel::TeamScore> dataCopyForCalc_;
    FieldSetPtr builtWith_;
    std::int64_t ignoreAfterFinishTimeLimit_ = 0;
    std::array<std::shared_ptr<const times::TimeFormat>, internal::kTeamResults> formats_;
    std::optional<eventmodel::collate::Collator> collator_;
    std::unique_ptr<internal::State> state_;
};

}  // namespace qelserver::events::engine::teamscores::calculator
