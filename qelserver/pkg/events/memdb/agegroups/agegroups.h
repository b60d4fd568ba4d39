// agegroups: the age groups of an open event in memory, and the group that fits a participant.
//
// Four event settings shape the table, read at every operation that needs them:
//   "InputAgeGroupsBasedOn"   0 or less: groups by birth dates DateStart..DateEnd; above 0: by age
//                             AgeFrom..AgeTo on the reference date R (see ReferenceDate)
//   "contestAgeGroups"        groups belong to single contests (else only Contest 0 groups count)
//   "EventDate"               the event's first day; a contest on day n adds n - 1 days
//   "AgeGroupsReferenceDate"  the fixed R of basis 3
// Saving derives the other side of a group (ages from dates, or dates from ages) on the R of the
// group's contest. The list is ordered by Contest, AGSet, OrderPos, ID; the first fitting group wins.
//
//   AgeGroups groups(db, aug, settings, contests);
//   auto ids = groups.InsertChange({g1, g2});                   // all or nothing
//   auto id = groups.Find("m", dob, contestID, 1);              // Result<std::optional<int64_t>>
//   auto ids = groups.FindAll(people, 1);                       // the same for a whole list, faster
//   auto list = groups.Get(contestID, 1, "", /*perContest=*/true);
//   groups.OnContestIDChanged(5, 7);                            // the file, then memory
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::agegroups {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::AgeGroup;
using eventmodel::date::Date;

// Returns the reference date R for a basis ("InputAgeGroupsBasedOn"), the event date, the fixed
// reference date and the contest day offset in days: 2 the 31 December of the offset event date's
// year, 3 the fixed date, 4 the 31 December of the year before, 5 the event date, else the offset
// event date.
Date ReferenceDate(std::int64_t basis, const Date& eventDate, const Date& fixedDate, std::int64_t dayOffset);

// The birth dates of an age-based group on R: DateEnd the latest birth date of someone aged ageFrom
// on R, DateStart the earliest of someone not yet aged ageTo + 1 (29 February rolls to 1 March).
struct BirthDates {
    Date start;
    Date end;
};
BirthDates BirthDatesForAges(const Date& r, std::int64_t ageFrom, std::int64_t ageTo);

class AgeGroups : public entitytable::ListTable<AgeGroup> {
public:
    // A table that is not loaded; no file access. It reads the settings and the contests (lock
    // order: age groups, contests, settings).
    AgeGroups(database::Connection& db, const gen::LogAugmentor& aug, settings::Settings& settings,
              contests::Contests& contests, const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the ID of the first group in table order that fits sex, date of birth, contest and set
    // (0: any set); nullopt when none does or the date of birth is empty.
    Result<std::optional<std::int64_t>> Find(std::string_view sex, const Date& dateOfBirth, std::int64_t contestID,
                                             std::int64_t set);

    // One participant of FindAll.
    struct Person {
        std::string_view sex;
        Date dateOfBirth;
        std::int64_t contestID = 0;
    };
    // Returns Find of every person, in order, for one set: the settings read once, and each contest's
    // groups with their birth-day bounds worked out once.
    Result<std::vector<std::optional<std::int64_t>>> FindAll(std::span<const Person> people, std::int64_t set);

    // Returns the first group of the contest (any contest for 0 or less) whose Name or NameShort is
    // name, letter case aside; "contestAgeGroups" aside. Errors: -400 for contest 0 while
    // "contestAgeGroups" is on, "age group \"<name>\" not found" (-404).
    Result<Ref<AgeGroup>> FindByName(std::string_view name, std::int64_t contestID);

    // Returns the groups of a contest and set (0: any) with that name ("" any), in table order; age
    // based, with the birth dates of their contest's R. perContest copies groups of all contests once
    // per contest when their ranges differ by contest day.
    Result<std::vector<Ref<AgeGroup>>> Get(std::int64_t contestID, std::int64_t set, std::string_view name,
                                           bool perContest);

    // Returns one entry per ID, the group or an empty Ref where the ID is absent (no error).
    Result<std::vector<Ref<AgeGroup>>> GetByIDs(const std::vector<std::int64_t>& ids);

    // Saves the records in list order, each with its derived side, in one transaction of the file;
    // memory takes them only when all were saved. Returns their IDs; on failure "could not save age
    // group" with the cause, and nothing changed.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<AgeGroup>& records);

    // Deletes the groups matching id, contest and set (0 or less matches all; all three 0 deletes
    // every group) from the file and then from memory, all or none. A filter that matches nothing
    // succeeds.
    Result<void> Delete(std::int64_t id, std::int64_t contestID, std::int64_t set);

    // Listeners: the contest's groups follow its new ID (the file, then memory when loaded) / are
    // deleted (all or none). The file has no foreign key here, so both write it.
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> OnContestDeleted(std::int64_t contestID);

    // GetByID and the list operations come from ListTable.

private:
    struct Basis;
    // The basis and the contest switch; withDates also the date that R starts from.
    Basis readBasis(bool withDates);
    void readDates(Basis& basis);
    // The contest's Day - 1, or 0.
    std::int64_t dayOffset(std::int64_t contestID);
    Date referenceDate(const Basis& basis, std::int64_t contestID);

    settings::Settings& settings_;
    contests::Contests& contests_;
};

}  // namespace qelserver::events::memdb::agegroups
