// teams: the records of one calculated team score and the team building and group ranking over them.
// State holds the clubs (participants with equal assignment values, men and women in member order),
// their teams and the groups in which complete teams are ranked; what needs the field engine (group
// values, team sort values, time texts, laps) it asks of its Host. Only the team-score calculator and
// its tests use this.
//
//   State s(Rules::From(definition), &collator, &host);
//   const int c = s.getOrCreateClub({RString("Club A")});
//   participant& p = s.entry(pid);      // sex, club and times of each member first
//   s.insertInitial(c, pid);            // members of a full calculation ...
//   s.sortInitial(c);                   // ... put in member order once
//   s.checkTeams(c, true, env);         // teams, team times, complete teams into their groups
//   for (auto& g : s.groups) s.sortAndRank(*g);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/split.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::teamscores::calculator::internal {

using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

inline constexpr int kTeamResults = 4;
// The team result modes.
inline constexpr std::int64_t kModeSum = 0, kModeMin = 1, kModeMax = 2, kModeAverage = 3, kModeCount = 4,
                              kModeCrossCountry = 11;

enum class teamSex : std::uint8_t { kNone = 0, kMen = 1, kWomen = 2, kMixed = 3 };

struct lapDetail {
    PartID PID = 0;
    Decimal tod, gunTime, absTime, lapTime;
};

struct participant {
    bool female = false;
    std::int32_t clubIndex = -1;
    std::int32_t teamIndex = -1;
    std::array<Variant, kTeamResults> decimalTimes, roundedTimes;
    Decimal lapsMin, lapsMax, lapsAvg, lapsSum, lapsLast;
    std::int64_t lapsMinLap = 0, lapsMaxLap = 0, lapsCount = 0, lapsStages = 0;
    std::vector<lapDetail> lapsDetails;
    // Clears the own lap statistics and laps.
    void clearLaps();
};

struct teamTime {
    Decimal time;
    std::vector<Decimal> xcPushers;  // cross-country: the member times beyond the counted ones, ascending
    bool operator==(const teamTime&) const = default;
};
using TeamTimes = std::array<teamTime, kTeamResults>;

struct team {
    std::int64_t indStartM = 0, indEndM = -1, indStartF = 0, indEndF = -1;
    std::int64_t indEndMAdd = -1, indEndFAdd = -1;
    PartIDList membersAll, membersScored;
    teamSex sexScored = teamSex::kNone, sexAll = teamSex::kNone;
    bool complete = false;
    std::int64_t rank = 0, displayRank = 0, teamNumber = 0;
    std::array<std::string, kTeamResults> timeText;
    TeamTimes teamTime;
    std::int64_t numberOfMembersScored = 0, numberOfMembers = 0, numberOfWomenScored = 0, numberOfWomen = 0;
    std::int32_t groupIndex = -1;
    Decimal lapsMin, lapsMax, lapsAvg, lapsSum, lapsLast, lapsTotal;
    std::int64_t lapsMaxLap = 0, lapsMinLap = 0, lapsCount = 0, lapsCountWomen = 0;
    Decimal lapsLemansTime;
    PartID lapsLemansPID = 0, lapsActivePID = 0;
    Decimal lapsPenaltyTime;
    std::int64_t lapsPenaltyLaps = 0;
    std::string lapsPenaltyTimeText, lapsPenaltyLapsText;
    std::int64_t lapsEtaps = 0;
    std::vector<lapDetail> lapsDetails;
};

struct groupItem {
    std::int32_t clubIndex = -1;
    std::int32_t teamIndex = -1;
    TeamTimes times;
    PartID firstPID = 0;  // the highest handle among the team's scored members
};

struct group {
    std::vector<groupItem> items;  // in ranking order
    std::vector<Variant> groupValues;
    // Returns whether the values equal the group's, place by place (texts without regard to case).
    bool match(std::span<const Variant> values) const;
};

struct club {
    std::vector<std::unique_ptr<team>> teams;
    PartIDList membersM, membersF;  // member order; the members with a time of team result 1 first
    std::int64_t membersUsedM = 0, membersUsedF = 0;
    std::int64_t countWithTimeM = 0, countWithTimeF = 0;
    std::vector<Variant> assignValues;
    // Returns whether the values equal the club's, place by place (texts without regard to case).
    bool match(std::span<const Variant> values) const;
};

// The definition's values team building and ranking work with. The four limits are never negative.
struct Rules {
    std::int64_t minTotal = 0, maxTotal = 0, minFemale = 0, maxFemale = 0, maxTeams = 0;
    std::array<std::int64_t, kTeamResults> resultModes{};
    std::array<bool, 3> sortDesc{};
    bool lapMode = false;  // LapTimes 1 or more
    bool useTies = false;
    // Returns the rules of the definition, the limits clamped to 0 or more.
    static Rules From(const eventmodel::TeamScore& d);
    // Returns whether team result n (0-based) sorts descending, in the member and the group order.
    bool descending(int n) const noexcept { return lapMode ? n == 0 : n < 3 && sortDesc[static_cast<std::size_t>(n)]; }
};

// What team building needs of the field engine and the rest of the event.
class Host {
public:
    virtual ~Host() = default;
    // Fills out with the group values of the handle.
    virtual void GroupValues(PartID pid, GetValueEnv* env, std::vector<Variant>& out) = 0;
    // Orders the members by the team sort fields and returns true; returns false when there are none.
    virtual bool SortByTeamSort(PartIDList& members, GetValueEnv* env) = 0;
    // Returns the text of a time of team result n (1 to 4).
    virtual std::string FormatTime(Decimal value, int n) = 0;
    // Computes the laps of a complete team of the club.
    virtual void ComputeLapTimes(std::int32_t clubIndex, team& t, GetValueEnv* env) = 0;
};

class State {
public:
    State(Rules rules, const eventmodel::collate::Collator* collator, Host* host);

    Rules rules;
    std::vector<std::unique_ptr<group>> groups;
    std::vector<std::unique_ptr<club>> clubs;
    std::vector<std::unique_ptr<participant>> participants;  // by handle; null where never met

    // ---- participants ----

    // Returns the entry of the handle, or null.
    participant* find(PartID pid) const noexcept;
    // Returns the entry of the handle, made (and the list grown to handle + 100) when missing.
    participant& entry(PartID pid);
    // Drops the entry of the handle.
    void drop(PartID pid) noexcept;
    // Returns the team of the participant when it exists and is complete, else null.
    team* teamOf(PartID pid) const noexcept;
    // Returns the team of the participant, complete or not, else null.
    team* anyTeamOf(PartID pid) const noexcept;
    // Return the team ranked one place before the participant's team, and the group's first team.
    team* getPrevTeam(PartID pid) const noexcept;
    team* getTopTeam(PartID pid) const noexcept;

    // ---- clubs ----

    // Return the club index of the values, made when new (among the candidates only, with created set).
    std::int32_t getOrCreateClub(std::span<const Variant> values);
    std::int32_t getOrCreateClubWithPossibleClubs(std::span<const Variant> values,
                                                  std::span<const std::int32_t> candidates, bool& created);
    // Returns -1, 0 or 1: the member order over the four decimal times, then the handle.
    int compare(PartID a, PartID b) const;
    // Adds a member during a full calculation (the entry holds its times and sex); sortInitial puts
    // the club in the order one-by-one insertion would give.
    void insertInitial(std::int32_t clubIndex, PartID pid);
    void sortInitial(std::int32_t clubIndex);
    // Puts a changed member into its place and rebuilds the club's teams.
    void insertChange(std::int32_t clubIndex, PartID pid, GetValueEnv* env);
    // Takes the handle out of the club's lists.
    void removeFromMembers(club& c, PartID pid);
    // Takes a member out of the club, clears its entry's club, times and laps, rebuilds the teams.
    void remove(std::int32_t clubIndex, PartID pid, GetValueEnv* env);
    // Builds the club's teams; initial is set only by the full calculation.
    void checkTeams(std::int32_t clubIndex, bool initial, GetValueEnv* env);
    // Orders the team's membersAll.
    void sortTeamMembers(team& t, GetValueEnv* env);

    // ---- team times and groups ----

    // Returns the four team times of the team's scored members of the club.
    TeamTimes teamTimes(const club& c, const team& t) const;
    // Returns the group index of the values, made when new.
    std::int32_t getOrCreateGroup(std::span<const Variant> values);
    // Adds a complete team to its group during a full calculation; returns the group index.
    std::int32_t insertChangeTeamInitial(PartID rep, std::int32_t teamIndex, GetValueEnv* env, const TeamTimes& times);
    // Places or moves a team in its group during an update; returns the group index.
    std::int32_t insertChangeTeam(PartID rep, std::int32_t groupIndex, std::int64_t rank, std::int32_t teamIndex,
                                  GetValueEnv* env, const TeamTimes& times);
    // Returns -1, 0 or 1: the order of the items at places a and b.
    int compare(const group& g, std::size_t a, std::size_t b) const;
    // Sorts the group and sets every team's rank and display rank.
    void sortAndRank(group& g);
    // Places a team in the group (rank r its current rank, 0 for none); see the group order.
    void insertChangeTeam(group& g, PartID rep, std::int32_t clubIndex, std::int64_t r, std::int32_t teamIndex,
                          const TeamTimes& times);
    // Takes the team at rank r out of the group.
    void deleteTeam(group& g, std::int64_t r);

private:
    int compareItems(const groupItem& a, const groupItem& b) const;
    team& teamOfItem(const groupItem& it) const;
    void renumber(group& g, std::size_t q);
    void addUnscored(club& c);

    const eventmodel::collate::Collator* collator_;
    Host* host_;
    std::vector<Variant> groupValuesBuf_;
};

}  // namespace qelserver::events::engine::teamscores::calculator::internal
