// split: the records that define how split times, ranks and team scores come from the times — splits and
// legs of a contest, rankings, team scores — and the start-time / time-limit overview GroupTimes.
//
//   eventmodel::Split s;
//   s.Distance = decimal::FromInt(1), s.DistanceUnit = "miles";
//   s.DistanceInMeters();                                     // 1609.344
//   s.TimeMode = eventmodel::split::kSpeedKmh, s.TimeMin = decimal::FromInt(20), s.TimeMax = decimal::FromInt(40);
//   s.WindowAfterPrevious(decimal::FromInt(10000));           // 900 s to 1800 s after the previous split
//   std::string json = record::ToJSON(s);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace eventmodel {

using decimal::Decimal;

namespace split {
// SplitType values.
inline constexpr std::int64_t kOrdinary = 0;
inline constexpr std::int64_t kInternal = 2;
inline constexpr std::int64_t kLeg = 9;

// TypeOfSport values that change how the split's time is taken from the raw data in its window.
inline constexpr std::int64_t kSportLastIsStart = 255;  // last detection; the split counts as the start
inline constexpr std::int64_t kSportFromStart =
    254;  // a following split relative to the previous one measures from the start
inline constexpr std::int64_t kSportFirstIsStart = 253;  // first detection; the split counts as the start
inline constexpr std::int64_t kSportFirstThenLastWithin5s = 251;

// TimeMode values (a split ID, 1 or more, makes TimeMin and TimeMax offsets from the time at that split).
inline constexpr std::int64_t kFromStart = 0;
inline constexpr std::int64_t kTimeOfDay = -1;
inline constexpr std::int64_t kFromPrevious = -2;
inline constexpr std::int64_t kPacePerKm = -3;
inline constexpr std::int64_t kPacePerMile = -4;
inline constexpr std::int64_t kPacePer100m = -5;
inline constexpr std::int64_t kSpeedKmh = -6;
inline constexpr std::int64_t kSpeedMph = -7;
inline constexpr std::int64_t kSpeedMs = -8;
}  // namespace split

// A window of times after the previous split; an absent side is open.
struct SplitWindow {
    std::optional<Decimal> from{};
    std::optional<Decimal> to{};
    friend bool operator==(const SplitWindow&, const SplitWindow&) = default;
};

// One split point or leg of a contest.
struct Split {
    std::int64_t ID = 0;
    std::int64_t Contest = 0;
    std::string Name{};  // compared without regard to case
    std::string TimingPoint{};
    std::string Backup{};  // timing point used when the main one has no detection
    Decimal BackupOffset{};
    std::int64_t TypeOfSport = 0;   // split::kSport… special values
    Decimal Distance{};             // in DistanceUnit
    std::string DistanceUnit{};     // "km", "miles" (any case), anything else: metres
    std::int64_t DistanceFrom = 0;  // 0 the start; -1 the previous split; else a split ID
    Decimal TimeMin{};
    Decimal TimeMax{};  // 0 no end
    std::string Color{};
    std::int64_t OrderPos = 0;
    std::int64_t SplitType = 0;  // split::kOrdinary, kInternal, kLeg
    std::int64_t SectorFrom = 0;
    std::int64_t SectorTo = 0;
    std::string SpeedOrPace{};
    std::int64_t TimeMode = 0;  // split::k… or a split ID
    std::string Label{};        // shown instead of Name when not empty
    std::int64_t SectorFrom2 = 0;
    std::int64_t SectorTo2 = 0;

    // Returns Distance in metres: km times 1000, miles times 1609.344, else Distance itself.
    Decimal DistanceInMeters() const;
    // For the pace and speed modes (-3 to -8): returns the window of TimeMin and TimeMax as offsets from the
    // previous split over `meters` from it (paces: TimeMin gives the start; speeds: TimeMax, the highest,
    // gives the start); a bound of 0 leaves that side open. Other modes give nothing.
    std::optional<SplitWindow> WindowAfterPrevious(Decimal meters) const;
    // Returns the unit in which speed or pace is shown: SpeedOrPace when it is one of "min/km", "min/mile",
    // "min/100m", "km/h", "mph", "m/s" or "none" (any case), else the sport's: 4 "min/100m"; 5 and 11 "km/h"
    // ("mph" in imperial events); 250 "none"; others "min/km" ("min/mile" in imperial events).
    std::string_view SpeedOrPaceUnit(bool imperial) const;
};
const record::Table& JSONTable(const Split*);

// One ranking (overall, by sex, by age group, ...).
struct Ranking {
    std::int64_t ID = 0;
    std::string Name{};
    record::List<std::string> Group{};  // grouping expressions; the event file keeps up to four
    record::List<std::string> Sort{};   // sort expressions, most significant first; up to four
    record::List<bool> SortDesc{};
    bool UseTies = false;
    bool ContestSort = false;  // sort by the contest's Sort1..4 instead of Sort
    std::string Filter{};      // empty: all
    std::string GroupName{};
};
const record::Table& JSONTable(const Ranking*);

// One team-score definition.
struct TeamScore {
    std::int64_t ID = 0;
    std::int64_t ResultID1 = 0;  // negative: each member's main time; 0 none
    std::int64_t ResultID2 = 0;
    std::int64_t ResultID3 = 0;
    std::int64_t ResultID4 = 0;
    std::int64_t ResultMode1 = 0;
    std::int64_t ResultMode2 = 0;
    std::int64_t ResultMode3 = 0;
    std::int64_t ResultMode4 = 0;
    bool SortDesc1 = false;
    bool SortDesc2 = false;
    bool SortDesc3 = false;
    bool RealTime = false;
    std::int64_t MinTotal = 0;
    std::int64_t MaxTotal = 0;
    std::int64_t MinFemale = 0;
    std::int64_t MaxFemale = 0;
    std::int64_t MaxTeams = 0;  // per club; 0 no limit
    std::string Filter{};
    std::string TimeFormat{};
    std::int64_t LapTimes = 0;  // lap mode: 0 off
    bool LapTimesLemans = false;
    bool LapTimesZeroStart = false;
    std::string Name{};
    std::string LapModeLocation{};
    std::string TeamSort{};  // field list; " DESC" at the end of an entry sorts descending
    std::string Assigning1{};
    std::string Grouping1{};
    std::string Assigning2{};
    std::string Grouping2{};
    std::string Assigning3{};
    std::string Grouping3{};
    std::string Assigning4{};
    std::string Grouping4{};
    bool UseTies = false;
    bool LapTimesSubtractT0 = false;
    bool LapTimesCountLemansAsLap = false;
    std::int64_t LapTimesPenaltyTimeResult = 0;
    std::int64_t LapTimesPenaltyLapsResult = 0;
    Decimal LapTimesMinLapTime{};
    Decimal LapTimesIgnoreBefore{};
    Decimal LapTimesIgnoreAfter{};
};
const record::Table& JSONTable(const TeamScore*);

// One group of participants that shares a start time or finish time limit.
struct GroupTime {
    record::RawJSON ID{};    // contest or bib-range ID (RawJSON::Int), or the wave name, upper-cased (RawJSON::Text)
    Decimal Time{};          // the group's start time or finish time limit
    record::RawJSON Item{};  // the Contest or BibRange (record::ToRawJSON); left out for waves
    std::int64_t Count = 0;
};
const record::Table& JSONTable(const GroupTime*);

// Which times a GroupTimes holds (the query parameter "type").
enum class GroupTimesType { kStartTimes, kFinishTimeLimits };

// Returns the type named by "starttimes" or "finishtimelimits" (any case), else the error "unsupported type"
// with code -400.
record::Result<GroupTimesType> ParseGroupTimesType(std::string_view type);

// The start times or finish time limits of the groups ("grouptimes/get", body of "grouptimes/save").
struct GroupTimes {
    std::string Mode{};       // "" contests, "BibRange" bib ranges, "Wave" waves
    std::string WaveField{};  // in wave mode: the expression naming a participant's wave
    record::List<GroupTime> Items{};
};
const record::Table& JSONTable(const GroupTimes*);

}  // namespace eventmodel
