#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"

#include "eventmodel/collate/collate.h"
#include "lib/helpers/timetext.h"

namespace qelserver::events::memdb::agegroups {

namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::collate::EqualFold;
using Table = entitytable::ListTable<AgeGroup>;

Table::Config ageGroupsConfig(database::Connection& db) {
  return {
      .words = {"age group", "Start loading age groups", "Age groups loaded [%d]", "could not load age groups"},
      .save = [&db](const AgeGroup& g) { return db.AgeGroupCreateOrUpdate(g); },
      .remove = [&db](const std::int64_t& id) { return db.AgeGroupDelete(id); },
      .sorter = [](const AgeGroup& a, const AgeGroup& b) {
        if (a.Contest != b.Contest) return a.Contest < b.Contest;
        if (a.AGSet != b.AGSet) return a.AGSet < b.AGSet;
        if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
        return a.ID < b.ID;
      },
      .cacheTTL = std::chrono::seconds(600),
  };
}

// The group filter of Find and Get: name, set, sex and contest.
bool Passes(const AgeGroup& g, std::string_view name, std::int64_t contestID, std::int64_t set, std::string_view sex,
            bool contestGroups) {
  if (!name.empty() && !EqualFold(g.Name, name)) return false;
  if (set != 0 && g.AGSet != set) return false;
  if (!sex.empty() && !g.Sex.empty() && !EqualFold(g.Sex, sex)) return false;
  if (contestGroups) return g.Contest != 0 && (contestID <= 0 || g.Contest == contestID);
  return g.Contest == 0;
}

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
  const Date s = r.Add(1);
  return {.start = eventmodel::date::New(s.Year() - ageTo - 1, s.Month(), s.Day()),
          .end = eventmodel::date::New(r.Year() - ageFrom, r.Month(), r.Day())};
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
    : ListTable(db, aug, ageGroupsConfig(db), [&db] { return db.AgeGroupsLoad(); }, clock),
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
  if (ageBased) readDates(basis);
  const std::int64_t age = ageBased ? lib::helpers::CalcAge(referenceDate(basis, contestID), dateOfBirth) : 0;
  const auto dob = dateOfBirth.DaysSinceEpoch();
  return Read([&](const Reader& rd) -> Result<std::optional<std::int64_t>> {
    const Ref<AgeGroup>& g = rd.Find([&](const Ref<AgeGroup>& g) {
      if (!Passes(*g, {}, contestID, set, sex, basis.contestGroups)) return false;
      if (ageBased) return g->AgeFrom <= age && age <= g->AgeTo;
      return g->DateStart.DaysSinceEpoch() <= dob && dob <= g->DateEnd.DaysSinceEpoch();
    });
    if (!g) return std::nullopt;
    return g->ID;
  });
}

Result<Ref<AgeGroup>> AgeGroups::FindByName(std::string_view name, std::int64_t contestID) {
  if (contestID == 0 && variant::ToBool(settings_.GetValueNoError("contestAgeGroups"))) {
    return std::unexpected(entitytable::Refused("contest age groups are enabled, but no contest ID given"));
  }
  return Read([&](const Reader& rd) -> Result<Ref<AgeGroup>> {
    const Ref<AgeGroup>& g = rd.Find([&](const Ref<AgeGroup>& g) {
      return (contestID <= 0 || g->Contest == contestID) && (EqualFold(g->Name, name) || EqualFold(g->NameShort, name));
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
    return rd.Filter([&](const Ref<AgeGroup>& g) { return Passes(*g, name, contestID, set, {}, basis.contestGroups); });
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
    return std::unexpected(errors::WithMsgf(std::move(r).error(),
                                            "could not delete one ore more age groups for filter id %d contest %d AGSet %d",
                                            id, contestID, set));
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
