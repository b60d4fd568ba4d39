// contests: the contests of an open event in memory.
//
// This file holds:
//   - `Contest`: one stored contest record with its free attributes parsed once, the eligibility
//     test, the sort definition and the time format with days. A wrapper never changes; a change of
//     the contest stores a new one.
//   - `Contests`: the table (ordered by OrderPos, then ID; dropped after 1200 s without use) with its
//     lookups, the ID-moving InsertChange and Delete.
//
//   Contests contests(db, aug);
//   auto id = contests.InsertChange(0, rec);            // a new contest; OrderPos 0 gets max + 1
//   auto c = contests.GetByID(*id);                     // Result<Ref<Contest>>; -404 when missing
//   (*c)->GetAttribute("distance");                     // the Variant of the attribute, any case
//   contests.InsertChange(*id, moved);                  // moves the contest to moved.ID
//   contests.GetIDByName("  10 KM ");                   // the ID of "10 km", if any
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::contests {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::variant::Variant;

// Bits of Contest::Eligible; 0 means eligible.
inline constexpr int kBornTooEarly = 1;
inline constexpr int kBornTooLate = 2;
inline constexpr int kWrongSex = 4;

class Contest {
public:
    // Wraps a record; its Attributes text (a JSON object) becomes the attribute map, names
    // upper-cased. Text that is no JSON object gives no attributes, and is no error.
    explicit Contest(eventmodel::Contest data);

    // The record's fields, as stored.
    std::int64_t ID() const { return data_.ID; }
    const std::string& Name() const { return data_.Name; }
    const std::string& NameShort() const { return data_.NameShort; }
    const std::string& Color() const { return data_.Color; }
    const std::string& Sex() const { return data_.Sex; }
    eventmodel::Date AgeStart() const { return data_.AgeStart; }
    eventmodel::Date AgeEnd() const { return data_.AgeEnd; }
    std::int64_t Day() const { return data_.Day; }
    eventmodel::Decimal StartTime() const { return data_.StartTime; }
    eventmodel::Decimal Length() const { return data_.Length; }
    const std::string& LengthUnit() const { return data_.LengthUnit; }
    const std::string& TimeFormat() const { return data_.TimeFormat; }
    std::int64_t TimeRounding() const { return data_.TimeRounding; }
    std::int64_t StartTransponder() const { return data_.StartTransponder; }
    eventmodel::Decimal TimeDifference() const { return data_.TimeDifference; }
    eventmodel::Decimal FinishTimeLimit() const { return data_.FinishTimeLimit; }
    std::int64_t Laps() const { return data_.Laps; }
    eventmodel::Decimal MinLapTime() const { return data_.MinLapTime; }
    std::int64_t StartResult() const { return data_.StartResult; }
    std::int64_t FinishResult() const { return data_.FinishResult; }
    std::int64_t MinResultID() const { return data_.MinResultID; }
    std::int64_t TimingMode() const { return data_.TimingMode; }
    const std::string& TimingModeFilter() const { return data_.TimingModeFilter; }
    double OrderPos() const { return data_.OrderPos; }

    // Returns a copy of the record.
    eventmodel::Contest Model() const { return data_; }
    // Returns the stored record itself, read-only.
    const eventmodel::Contest& Data() const { return data_; }
    // Returns the JSON of the record: on the wire a wrapper is the bare record.
    std::string MarshalJSON() const;

    // Returns the attribute of that name (any letter case); the empty Variant when there is none.
    Variant GetAttribute(std::string_view name) const;

    // Returns Sort1 … Sort4 in order, the empty ones left out.
    std::vector<std::string> SortFields() const;
    // Returns the descending flags of the non-empty sort fields, position by position with SortFields.
    std::vector<bool> SortDesc() const;

    // Returns 0 when someone of this date of birth and sex may start, else the sum of kBornTooEarly,
    // kBornTooLate and kWrongSex. Day numbers are compared as they are; an empty sex always fits.
    int Eligible(const eventmodel::Date& dateOfBirth, std::string_view sex) const;

    // Returns the time format with days: "D:hh:mm:ss" ("%hh:mm:ss" for a TimeFormat that begins with
    // "%"), followed by what TimeFormat has after its last "s".
    std::string DayTimeFormat() const;

private:
    eventmodel::Contest data_;
    std::string sexUpper_;
    std::unordered_map<std::string, Variant> attributes_;
};

// Returns the wrapper of a record, shared and immutable.
Ref<Contest> NewContestFromModel(eventmodel::Contest data);

class Contests : public entitytable::ListTable<Contest> {
public:
    // A table that is not loaded; no file access.
    Contests(database::Connection& db, const gen::LogAugmentor& aug,
             const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the IDs of all contests in table order.
    Result<std::vector<std::int64_t>> ExistingIDs();

    // Returns one entry per ID, the contest or an empty Ref where that ID is absent (no error). A run
    // of equal IDs is looked up once.
    Result<std::vector<Ref<Contest>>> GetByIDs(const std::vector<std::int64_t>& ids);

    // Returns the ID of the first contest in table order whose Name matches name, both trimmed and
    // compared by simple case folding; nullopt when none matches.
    Result<std::optional<std::int64_t>> GetIDByName(std::string_view name);

    // Returns the contests whose StartTransponder is transponder, in table order.
    Result<std::vector<Ref<Contest>>> GetByStartTransponder(std::int64_t transponder);

    // Return the distinct StartResult / FinishResult values of all contests (0 included), in no
    // fixed order.
    Result<std::vector<std::int64_t>> StartResultIDs();
    Result<std::vector<std::int64_t>> FinishResultIDs();

    // Creates or changes one contest: oldID is its ID before the change (0 for a new contest), rec
    // carries the new ID. OrderPos 0 becomes 1 + the highest OrderPos in memory (counted from 0). An
    // oldID that differs from rec.ID moves the contest; an oldID that is not held fails with -400 and
    // writes nothing. Returns the contest's ID; on failure memory is unchanged.
    Result<std::int64_t> InsertChange(std::int64_t oldID, const eventmodel::Contest& rec);

    // Get, GetByID, Delete (-400 for a missing ID, nothing written) and the list operations come
    // from ListTable.

private:
    Result<std::vector<std::int64_t>> distinctResults(std::int64_t eventmodel::Contest::*field);
};

}  // namespace qelserver::events::memdb::contests
