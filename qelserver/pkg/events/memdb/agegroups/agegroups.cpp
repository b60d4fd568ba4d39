#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"

#include <algorithm>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/timetext.h"

namespace qelserver::events::memdb::agegroups {

namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::collate::EqualFold;
using Table = entitytable::ListTable<AgeGroup>;

Table::Config ageGroupsConfig(database::Connection& db) {
    return {
        .words = {"age group", "Start loading age groups", "Age groups loaded [%d]", "could not load age groups"},
        .save = [&db](const AgeGroup& g) { return db.AgeGroupCreateOrUpdate(g); },
        .remove = [&db](const std::int64_t& id) { return db.AgeGroupDelete(id); },
        .sorter =
            [](const AgeGroup& a, const AgeGroup& b) {
                if (a.Contest != b.Contest) return a.Contest < b.Contest;
                if (a.AGSet != b.AGSet) return a.AGSet < b.AGSet;
                if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
                return a.ID < b.ID;
            },
        .cacheTTL = std::chrono::seconds(600),
    };
}

// The group filter of Find and Get without its text parts: set and contest.
bool PassesNumbers(const AgeGroup& g, std::int64_t contestID, std::int64_t set, bool contestGroups) {
    if (set != 0 && g.AGSet != set) return false;
    if (contestGroups) return g.Contest != 0 && (contestID <= 0 || g.Contest == contestID);
    return g.Contest == 0;
}

// One group that can fit the participants of a contest, with its birth days.
struct Candidate {
    const AgeGroup* group;
    std::int64_t start, end;
};

// Ages beyond any real one are clamped here, so that a year computed from them stays in range.
constexpr std::int64_t kAgeLimit = 1'000'000;

// The day number of the latest birth date of someone aged at least `age` on r, by CalcAge's rule:
// r's month and day in the year r.year - age, 29 February becoming 28 February.
std::int64_t LatestBirthDay(const zone::CivilDate& r, std::int64_t age) {
    const std::int64_t y = r.year - std::clamp(age, -kAgeLimit, kAgeLimit);
    return zone::DaysFromCivil(y, r.month, std::min(r.day, zone::DaysIn(y, r.month)));
}

// The sex part of the filter: an empty sex on either side fits.
bool FitsSex(const AgeGroup& g, std::string_view sex) { return sex.empty() || g.Sex.empty() || EqualFold(g.Sex, sex); }

}  // namespace

Date ReferenceDate(std::int64_t basis, const Date& eventDate, const Date& fixedDate, std::int64_t dayOffset) {
    const Date d = eventDate.Add(static_cast<eventmodel::date::PeriodOfDays>(dayOffset));
    switch (basis) {
        case 2:
            return eventmodel::date::New(d.Year(), 12, 31);
        case 3:
            return fixedDate;
        case 4:
            return eventmodel::date::New(d.Year() - 1, 12, 31);
        case 5:
            return eventDate;
        default:
            return d;
    }
}

BirthDates BirthDatesForAges(const Date& r, std::int64_t ageFrom, std::int64_t ageTo) {
    const auto rd = r.YearMonthDay();
    const auto sd = r.Add(1).YearMonthDay();
    ageFrom = std::clamp(ageFrom, -kAgeLimit, kAgeLimit);
    ageTo = std::clamp(ageTo, -kAgeLimit, kAgeLimit);
    return {.start = eventmodel::date::New(sd.year - ageTo - 1, sd.month, sd.day),
            .end = eventmodel::date::New(rd.year - ageFrom, rd.month, rd.day)};
}

// The settings an operation reads; the dates only when it needs R.
struct AgeGroups::Basis {
    std::int64_t value = 0;
    bool contestGroups = false;
    Date eventDate = eventmodel::date::ZeroDateVB;
    Date fixedDate = eventmodel::date::ZeroDateVB;

    bool ageBased() const { return value > 0; }
    bool dependsOnDay() const { return value != 3 && value != 5; }
};

AgeGroups::AgeGroups(database::Connection& db, const gen::LogAugmentor& aug, settings::Settings& settings,
                     contests::Contests& contests, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, ageGroupsConfig(db), [&db] { return db.AgeGroupsLoad(); }, clock),
      settings_(settings),
      contests_(contests) {}

AgeGroups::Basis AgeGroups::readBasis(bool withDates) {
    Basis b;
    b.value = variant::ToInt(settings_.GetValueNoError("InputAgeGroupsBasedOn"));
    b.contestGroups = variant::ToBool(settings_.GetValueNoError("contestAgeGroups"));
    if (withDates) readDates(b);
    return b;
}

void AgeGroups::readDates(Basis& b) {
    // An unset date reads as 1899-12-30.
    if (b.value == 3) {
        b.fixedDate = variant::ToDate(settings_.GetValueNoError("AgeGroupsReferenceDate"));
    } else {
        b.eventDate = variant::ToDate(settings_.GetValueNoError("EventDate"));
    }
}

std::int64_t AgeGroups::dayOffset(std::int64_t contestID) {
    if (contestID <= 0) return 0;
    // A contest that is missing or cannot be read has no offset.
    auto day = contests_.Read([&](const contests::Contests::Reader& rd) -> Result<std::int64_t> {
        const auto& c = rd.GetByPK(contestID);
        return c ? c->Day() : 0;
    });
    return day && *day > 0 ? *day - 1 : 0;
}

Date AgeGroups::referenceDate(const Basis& basis, std::int64_t contestID) {
    const std::int64_t offset = basis.dependsOnDay() ? dayOffset(contestID) : 0;
    return ReferenceDate(basis.value, basis.eventDate, basis.fixedDate, offset);
}

Result<std::optional<std::int64_t>> AgeGroups::Find(std::string_view sex, const Date& dateOfBirth,
                                                    std::int64_t contestID, std::int64_t set) {
    if (dateOfBirth.IsZero()) return std::nullopt;
    Basis basis = readBasis(/*withDates=*/false);
    const bool ageBased = basis.ageBased();
    std::int64_t age = 0;
    if (ageBased) {
        readDates(basis);
        age = lib::helpers::CalcAge(referenceDate(basis, contestID), dateOfBirth);
    }
    const auto dob = dateOfBirth.DaysSinceEpoch();
    return Read([&](const Reader& rd) -> Result<std::optional<std::int64_t>> {
        // The texts last: most groups fail on their range already.
        const Ref<AgeGroup>& g = rd.Find([&](const Ref<AgeGroup>& g) {
            if (!PassesNumbers(*g, contestID, set, basis.contestGroups)) return false;
            const bool holds = ageBased ? g->AgeFrom <= age && age <= g->AgeTo
                                        : g->DateStart.DaysSinceEpoch() <= dob && dob <= g->DateEnd.DaysSinceEpoch();
            return holds && FitsSex(*g, sex);
        });
        if (!g) return std::nullopt;
        return g->ID;
    });
}

Result<std::vector<std::optional<std::int64_t>>> AgeGroups::FindAll(std::span<const Person> people, std::int64_t set) {
    Basis basis = readBasis(/*withDates=*/false);
    // The contests of the list with their reference dates, taken before the table's lock like Find.
    struct ContestFit {
        std::int64_t contestID;
        zone::CivilDate r;
        std::vector<Candidate> candidates;
    };
    std::vector<ContestFit> contests;
    if (basis.ageBased()) readDates(basis);
    for (const Person& p : people) {
        if (std::none_of(contests.begin(), contests.end(),
                         [&](const ContestFit& c) { return c.contestID == p.contestID; })) {
            const Date r = basis.ageBased() ? referenceDate(basis, p.contestID) : Date();
            contests.push_back({p.contestID, r.YearMonthDay(), {}});
        }
    }
    std::vector<std::optional<std::int64_t>> out(people.size());
    auto found = Read([&](const Reader& rd) -> Result<void> {
        // Per contest the groups that can fit it, with their birth days: the ages' bounds turned into
        // days once instead of an age per participant.
        for (ContestFit& c : contests) {
            rd.Iterate([&](const Ref<AgeGroup>& g) {
                if (!PassesNumbers(*g, c.contestID, set, basis.contestGroups)) return;
                if (basis.ageBased()) {
                    c.candidates.push_back(
                        {g.get(), LatestBirthDay(c.r, g->AgeTo + 1) + 1, LatestBirthDay(c.r, g->AgeFrom)});
                } else {
                    c.candidates.push_back({g.get(), g->DateStart.DaysSinceEpoch(), g->DateEnd.DaysSinceEpoch()});
                }
            });
        }
        const ContestFit* c = contests.empty() ? nullptr : &contests.front();
        for (std::size_t i = 0; i < people.size(); ++i) {
            const Person& p = people[i];
            if (p.dateOfBirth.IsZero()) continue;
            if (c->contestID != p.contestID) {
                c = &*std::find_if(contests.begin(), contests.end(),
                                   [&](const ContestFit& f) { return f.contestID == p.contestID; });
            }
            const std::int64_t dob = p.dateOfBirth.DaysSinceEpoch();
            for (const Candidate& k : c->candidates) {
                if (k.start <= dob && dob <= k.end && FitsSex(*k.group, p.sex)) {
                    out[i] = k.group->ID;
                    break;
                }
            }
        }
        return {};
    });
    if (!found) return std::unexpected(std::move(found).error());
    return out;
}

Result<Ref<AgeGroup>> AgeGroups::FindByName(std::string_view name, std::int64_t contestID) {
    if (contestID == 0 && variant::ToBool(settings_.GetValueNoError("contestAgeGroups"))) {
        return std::unexpected(entitytable::Refused("contest age groups are enabled, but no contest ID given"));
    }
    return Read([&](const Reader& rd) -> Result<Ref<AgeGroup>> {
        const Ref<AgeGroup>& g = rd.Find([&](const Ref<AgeGroup>& g) {
            return (contestID <= 0 || g->Contest == contestID) &&
                   (EqualFold(g->Name, name) || EqualFold(g->NameShort, name));
        });
        if (!g) return std::unexpected(entitytable::NotFoundName(words().entity, name));
        return g;
    });
}

Result<std::vector<Ref<AgeGroup>>> AgeGroups::Get(std::int64_t contestID, std::int64_t set, std::string_view name,
                                                  bool perContest) {
    Basis basis = readBasis(/*withDates=*/false);
    if (basis.ageBased()) readDates(basis);
    auto groups = Read([&](const Reader& rd) -> Result<std::vector<Ref<AgeGroup>>> {
        return rd.Filter([&](const Ref<AgeGroup>& g) {
            return PassesNumbers(*g, contestID, set, basis.contestGroups) && (name.empty() || EqualFold(g->Name, name));
        });
    });
    if (!groups) return groups;
    if (perContest && !basis.contestGroups && basis.dependsOnDay()) {
        auto all = contests_.Get();
        if (!all) return std::unexpected(std::move(all).error());
        const bool someLaterDay = std::any_of(all->begin(), all->end(), [](const auto& c) { return c->Day() > 1; });
        if (someLaterDay) {
            std::vector<Ref<AgeGroup>> copies;
            copies.reserve(groups->size() * all->size());
            for (const auto& g : *groups) {
                for (const auto& c : *all) {
                    auto copy = std::make_shared<AgeGroup>(*g);
                    copy->Contest = c->ID();
                    copies.push_back(std::move(copy));
                }
            }
            *groups = std::move(copies);
        }
    }
    if (basis.ageBased()) {
        for (auto& g : *groups) {
            auto copy = std::make_shared<AgeGroup>(*g);
            const BirthDates dates = BirthDatesForAges(referenceDate(basis, copy->Contest), copy->AgeFrom, copy->AgeTo);
            copy->DateStart = dates.start;
            copy->DateEnd = dates.end;
            g = std::move(copy);
        }
    }
    return groups;
}

Result<std::vector<Ref<AgeGroup>>> AgeGroups::GetByIDs(const std::vector<std::int64_t>& ids) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<AgeGroup>>> {
        std::vector<Ref<AgeGroup>> out;
        out.reserve(ids.size());
        for (std::int64_t id : ids) out.push_back(rd.GetByPK(id));
        return out;
    });
}

Result<std::vector<std::int64_t>> AgeGroups::InsertChange(const std::vector<AgeGroup>& records) {
    const Basis basis = readBasis(/*withDates=*/true);
    // The side the basis does not define follows from the other on the R of the group's contest.
    return InsertChangeAll(records, "could not save age group", [&](AgeGroup& g) {
        const Date r = referenceDate(basis, g.Contest);
        if (basis.ageBased()) {
            const BirthDates dates = BirthDatesForAges(r, g.AgeFrom, g.AgeTo);
            g.DateStart = dates.start;
            g.DateEnd = dates.end;
        } else {
            g.AgeTo = lib::helpers::CalcAge(r, g.DateStart);
            g.AgeFrom = lib::helpers::CalcAge(r, g.DateEnd);
        }
    });
}

Result<void> AgeGroups::Delete(std::int64_t id, std::int64_t contestID, std::int64_t set) {
    auto r = DeleteWhere([&](const AgeGroup& g) {
        return (contestID <= 0 || g.Contest == contestID) && (set <= 0 || g.AGSet == set) && (id <= 0 || g.ID == id);
    });
    if (!r) {
        return std::unexpected(errors::WithMsgf(
            std::move(r).error(), "could not delete one ore more age groups for filter id %d contest %d AGSet %d", id,
            contestID, set));
    }
    return {};
}

Result<void> AgeGroups::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    // Under the write lock also when not loaded, so that no load runs between the file's change and
    // memory's.
    return Write([&](Writer& wr) -> Result<void> {
        if (auto r = db_.AgeGroupChangeContestID(oldID, newID); !r) return r;
        for (const auto& g : wr.Filter([&](const Ref<AgeGroup>& g) { return g->Contest == oldID; })) {
            auto moved = std::make_shared<AgeGroup>(*g);
            moved->Contest = newID;
            wr.AddOrUpdate(std::move(moved));
        }
        return {};
    });
}

Result<void> AgeGroups::OnContestDeleted(std::int64_t contestID) {
    return DeleteWhere([&](const AgeGroup& g) { return g.Contest == contestID; });
}

}  // namespace qelserver::events::memdb::agegroups
