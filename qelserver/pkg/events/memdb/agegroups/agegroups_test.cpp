#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::agegroups {
namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::date::New;
using ::testing::ElementsAre;

TEST(ReferenceDate, PerBasis) {
    const Date event = New(2024, 6, 15), fixed = New(2025, 1, 1);
    struct Case {
        std::int64_t basis, offset;
        Date want;
    };
    const Case cases[] = {
        {-1, 1, New(2024, 6, 16)},
        {0, 1, New(2024, 6, 16)},
        {1, 1, New(2024, 6, 16)},
        {2, 1, New(2024, 12, 31)},
        {3, 1, fixed},
        {4, 1, New(2023, 12, 31)},
        {5, 1, event},
        {6, 1, New(2024, 6, 16)},
        {1, 0, event},
        {2, 200, New(2025, 12, 31)},
        {4, 200, New(2024, 12, 31)},  // the offset can change the year
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReferenceDate(c.basis, event, fixed, c.offset), c.want) << c.basis << "+" << c.offset;
    }
}

TEST(BirthDatesForAges, BothEnds) {
    struct Case {
        Date r;
        std::int64_t from, to;
        Date start, end;
    };
    const Case cases[] = {
        {New(2024, 6, 16), 30, 39, New(1984, 6, 17), New(1994, 6, 16)},
        {New(2024, 12, 31), 0, 9, New(2015, 1, 1), New(2024, 12, 31)},  // R + 1 day moves into the next year
        {New(2024, 2, 29), 1, 1, New(2022, 3, 1), New(2023, 3, 1)},     // 29 February rolls to 1 March
        {New(2024, 2, 28), 4, 4, New(2019, 3, 1), New(2020, 2, 28)},
    };
    for (const Case& c : cases) {
        const BirthDates d = BirthDatesForAges(c.r, c.from, c.to);
        EXPECT_EQ(d.start, c.start) << c.r.String() << " " << c.from << "-" << c.to << ": " << d.start.String();
        EXPECT_EQ(d.end, c.end) << c.r.String() << " " << c.from << "-" << c.to << ": " << d.end.String();
    }
}

// A store whose age-group saves fail from the n-th on, and that counts deletes.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failFrom = -1;
    int saves = 0;
    Result<std::int64_t> AgeGroupCreateOrUpdate(const AgeGroup& g) override {
        if (failFrom >= 0 && saves++ >= failFrom) return std::unexpected(errors::New("disk full"));
        return SQLite::AgeGroupCreateOrUpdate(g);
    }
};

AgeGroup ByAge(std::string name, std::int64_t from, std::int64_t to, std::int64_t contest = 0, std::int64_t set = 1,
               std::string sex = "") {
    AgeGroup g;
    g.Name = std::move(name), g.AgeFrom = from, g.AgeTo = to, g.Contest = contest, g.AGSet = set,
    g.Sex = std::move(sex);
    return g;
}

AgeGroup ByDate(std::string name, Date start, Date end, std::int64_t contest = 0, std::int64_t set = 1) {
    AgeGroup g;
    g.Name = std::move(name), g.DateStart = start, g.DateEnd = end, g.Contest = contest, g.AGSet = set;
    return g;
}

class AgeGroupsTest : public entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        auto st = settings::Settings::NewSettings(db(), aug(), "", clock());
        ASSERT_TRUE(st) << st.error().Text();
        settings_ = std::move(*st);
        contests_.emplace(db(), aug(), clock());
        groups_.emplace(db(), aug(), *settings_, *contests_, clock());
        Set("EventDate", variant::RDate(New(2024, 6, 15)));
        AddContest(1, 1);
        AddContest(2, 2);
    }

    void Set(std::string_view name, const variant::Variant& v) {
        auto r = settings_->SaveValue(name, v, 0, 0);
        ASSERT_TRUE(r) << r.error().Text();
    }
    void AddContest(std::int64_t id, std::int64_t day) {
        eventmodel::Contest c;
        c.ID = id, c.Day = day, c.OrderPos = static_cast<double>(id);
        ASSERT_TRUE(contests_->InsertChange(0, c));
    }
    std::vector<std::int64_t> Add(const std::vector<AgeGroup>& groups) {
        auto ids = groups_->InsertChange(groups);
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids ? *ids : std::vector<std::int64_t>{};
    }
    std::optional<std::int64_t> Find(std::string_view sex, Date dob, std::int64_t contest, std::int64_t set = 1) {
        auto r = groups_->Find(sex, dob, contest, set);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? *r : std::nullopt;
    }
    static std::vector<std::string> Describe(const Result<std::vector<Ref<AgeGroup>>>& groups) {
        std::vector<std::string> out;
        for (const auto& g : *groups) {
            out.push_back(g->Name + "@" + std::to_string(g->Contest) + " " + g->DateStart.String() + ".." +
                          g->DateEnd.String());
        }
        return out;
    }

    AgeGroups& groups() { return *groups_; }

    std::unique_ptr<settings::Settings> settings_;
    std::optional<contests::Contests> contests_;
    std::optional<AgeGroups> groups_;
};

TEST_F(AgeGroupsTest, AgeBasedBoundariesOnTheContestDay) {
    Set("InputAgeGroupsBasedOn", variant::RInt(1));
    const auto ids = Add({ByAge("M30", 30, 39)});
    ASSERT_EQ(ids.size(), 1u);
    auto stored = groups().GetByID(ids[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)->DateEnd, New(1994, 6, 15));  // saved on the R of contest 0: the event date
    EXPECT_EQ((*stored)->DateStart, New(1984, 6, 16));

    struct Case {
        Date dob;
        std::int64_t contest;
        bool fits;
    };
    const Case cases[] = {
        {New(1994, 6, 16), 2, true},  {New(1994, 6, 17), 2, false},  // day 2: R is 16 June
        {New(1984, 6, 17), 2, true},  {New(1984, 6, 16), 2, false},
        {New(1994, 6, 16), 1, false}, {New(1994, 6, 15), 1, true},  // day 1: R is 15 June
        {New(1984, 6, 16), 1, true},  {New(1984, 6, 15), 1, false},
        {New(1994, 6, 15), 9, true},  {New(1994, 6, 16), 9, false},  // an unknown contest has no offset
    };
    std::vector<AgeGroups::Person> people;
    for (const Case& c : cases) {
        EXPECT_EQ(Find("m", c.dob, c.contest), c.fits ? std::optional(ids[0]) : std::nullopt)
            << c.dob.String() << " contest " << c.contest;
        people.push_back({"M", c.dob, c.contest});
    }
    people.push_back({"m", eventmodel::date::ZeroDateVB, 2});
    auto all = groups().FindAll(people, 1);  // the list form answers the same
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), people.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*all)[i], cases[i].fits ? std::optional(ids[0]) : std::nullopt) << i;
    }
    EXPECT_EQ(all->back(), std::nullopt);
}

TEST_F(AgeGroupsTest, FindAllAgreesWithFindAroundLeapDays) {
    // Day 1 and 2 of an event on 28 February 2024 put R on 28 and 29 February.
    Set("EventDate", variant::RDate(New(2024, 2, 28)));
    Set("InputAgeGroupsBasedOn", variant::RInt(1));  // saved by age; the derived dates serve basis 0
    std::vector<AgeGroup> gs;
    for (int age = 0; age < 40; ++age)
        gs.push_back(ByAge("A" + std::to_string(age), age, age, 0, 1, age % 3 ? "" : "m"));
    gs.push_back(ByAge("wide", 0, 99));
    Add(gs);
    std::vector<AgeGroups::Person> people;
    for (int year = 1990; year <= 2024; ++year) {
        for (Date d = New(year, 2, 20); d.Before(New(year, 3, 10)); d = d.Add(1)) {
            for (std::int64_t contest : {1, 2}) people.push_back({year % 2 ? "w" : "M", d, contest});
        }
    }
    for (std::int64_t basis : {0, 1, 2, 4}) {
        SCOPED_TRACE(basis);
        Set("InputAgeGroupsBasedOn", variant::RInt(basis));
        auto all = groups().FindAll(people, 1);
        ASSERT_TRUE(all);
        int mismatches = 0;
        std::size_t narrow = 0;  // found in a one-year group
        for (std::size_t i = 0; i < people.size() && mismatches < 5; ++i) {
            const auto& p = people[i];
            const auto one = Find(p.sex, p.dateOfBirth, p.contestID);
            if ((*all)[i] != one) ++mismatches;
            EXPECT_EQ((*all)[i], one) << p.dateOfBirth.String() << " contest " << p.contestID;
            narrow += one && *one <= 40;
        }
        EXPECT_GT(narrow, people.size() / 2);
    }
}

TEST_F(AgeGroupsTest, ReferenceDatePerBasisThroughTheSettings) {
    Set("AgeGroupsReferenceDate", variant::RDate(New(2020, 3, 1)));
    const std::pair<std::int64_t, Date> cases[] = {
        {1, New(2024, 6, 16)},  {2, New(2024, 12, 31)}, {3, New(2020, 3, 1)},
        {4, New(2023, 12, 31)}, {5, New(2024, 6, 15)},  {6, New(2024, 6, 16)},
    };
    Set("InputAgeGroupsBasedOn", variant::RInt(1));  // saved by age
    const auto id = Add({ByAge("A10", 10, 10)})[0];
    for (const auto& [basis, r] : cases) {
        SCOPED_TRACE(basis);
        Set("InputAgeGroupsBasedOn", variant::RInt(basis));
        const BirthDates d = BirthDatesForAges(r, 10, 10);
        EXPECT_EQ(Find("", d.end, 2), id);  // the latest birth date that is 10 on the R of day 2
        EXPECT_EQ(Find("", d.end.Add(1), 2), std::nullopt);
        EXPECT_EQ(Find("", d.start, 2), id);
        EXPECT_EQ(Find("", d.start.Add(-1), 2), std::nullopt);
    }
}

TEST_F(AgeGroupsTest, DateBasedGroupsDeriveAgesAndFitByDate) {
    // Basis 0: the dates decide; the ages are derived on R for display.
    const auto ids = Add({ByDate("70s", New(1970, 1, 1), New(1979, 12, 31))});
    auto g = groups().GetByID(ids[0]);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->AgeTo, 54);
    EXPECT_EQ((*g)->AgeFrom, 44);
    for (const auto& [dob, fits] : {std::pair{New(1970, 1, 1), true}, std::pair{New(1979, 12, 31), true},
                                    std::pair{New(1969, 12, 31), false}, std::pair{New(1980, 1, 1), false}}) {
        EXPECT_EQ(Find("f", dob, 2), fits ? std::optional(ids[0]) : std::nullopt) << dob.String();
    }
    for (const Date& empty : {Date(), eventmodel::date::ZeroDate, eventmodel::date::ZeroDateVB}) {
        EXPECT_EQ(Find("f", empty, 1), std::nullopt);
    }
}

TEST_F(AgeGroupsTest, OrderSexAndSetDecideAmongFittingGroups) {
    Set("InputAgeGroupsBasedOn", variant::RInt(1));
    auto a = ByAge("late", 20, 29), b = ByAge("early", 20, 29), women = ByAge("W", 20, 29, 0, 1, "W");
    a.OrderPos = 2, b.OrderPos = 1, women.OrderPos = 0;
    const auto ids = Add({a, b, women, ByAge("set2", 20, 29, 0, 2)});
    const Date dob = New(2000, 1, 1);
    EXPECT_EQ(Find("m", dob, 1), ids[1]);  // lower OrderPos; the women's group does not fit
    EXPECT_EQ(Find("w", dob, 1), ids[2]);  // sex compared without regard to case
    EXPECT_EQ(Find("", dob, 1), ids[2]);   // an empty sex fits every group
    EXPECT_EQ(Find("m", dob, 1, 2), ids[3]);
    EXPECT_EQ(Find("m", dob, 1, 0), ids[1]);  // any set: set 1 sorts first
}

TEST_F(AgeGroupsTest, ContestGroupsSwitch) {
    Set("InputAgeGroupsBasedOn", variant::RInt(1));
    const auto ids = Add({ByAge("all", 0, 99), ByAge("c2", 0, 99, 2), ByAge("c1", 0, 99, 1)});
    const Date dob = New(2000, 1, 1);

    EXPECT_EQ(Find("", dob, 2), ids[0]);  // off: only groups of all contests
    EXPECT_THAT(Describe(groups().Get(0, 0, "", false)), ElementsAre("all@0 1924-06-16..2024-06-15"));
    auto byName = groups().FindByName("C2", 0);  // yet FindByName finds contest groups
    ASSERT_TRUE(byName);
    EXPECT_EQ((*byName)->ID, ids[1]);

    Set("contestAgeGroups", variant::RBool(true));
    EXPECT_EQ(Find("", dob, 2), ids[1]);
    EXPECT_EQ(Find("", dob, 0), ids[2]);  // no contest: the lowest contest first
    EXPECT_EQ(Find("", dob, 3), std::nullopt);
    auto noContest = groups().FindByName("c2", 0);
    ASSERT_FALSE(noContest);
    EXPECT_EQ(noContest.error().Text(), "contest age groups are enabled, but no contest ID given");
    EXPECT_EQ(errors::No(noContest.error()), -400);
    auto missing = groups().FindByName("c3", 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "age group \"c3\" not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
}

TEST_F(AgeGroupsTest, GetPerContestCopiesGroupsWhenDaysDiffer) {
    Set("InputAgeGroupsBasedOn", variant::RInt(1));
    Add({ByAge("A", 10, 19), ByAge("B", 20, 29), ByAge("C", 30, 39)});
    EXPECT_THAT(Describe(groups().Get(0, 1, "", true)),
                ElementsAre("A@1 2004-06-16..2014-06-15", "A@2 2004-06-17..2014-06-16", "B@1 1994-06-16..2004-06-15",
                            "B@2 1994-06-17..2004-06-16", "C@1 1984-06-16..1994-06-15", "C@2 1984-06-17..1994-06-16"));
    EXPECT_EQ(groups().Get(0, 1, "b", false)->size(), 1u);

    Set("InputAgeGroupsBasedOn", variant::RInt(5));  // no day dependence: no copies
    EXPECT_EQ(groups().Get(0, 1, "", true)->size(), 3u);

    Set("InputAgeGroupsBasedOn", variant::RInt(1));
    eventmodel::Contest secondOnDayOne;
    secondOnDayOne.ID = 2, secondOnDayOne.Day = 1, secondOnDayOne.OrderPos = 2;
    ASSERT_TRUE(contests_->InsertChange(2, secondOnDayOne));
    EXPECT_EQ(groups().Get(0, 1, "", true)->size(), 3u);
    // The stored groups keep their own ranges.
    EXPECT_EQ((*groups().GetByID(1))->Contest, 0);
}

TEST_F(AgeGroupsTest, DeleteByFilter) {
    const auto ids =
        Add({ByAge("a", 0, 9, 1, 1), ByAge("b", 0, 9, 1, 2), ByAge("c", 0, 9, 2, 1), ByAge("d", 0, 9, 2, 2)});
    using ::testing::NotNull;
    ASSERT_TRUE(groups().Delete(0, 2, 0));
    EXPECT_THAT(*groups().GetByIDs(ids), ElementsAre(NotNull(), NotNull(), nullptr, nullptr));
    ASSERT_TRUE(groups().Delete(0, 0, 2));
    EXPECT_THAT(*groups().GetByIDs(ids), ElementsAre(NotNull(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(groups().Delete(99, 0, 0));      // nothing selected: no error
    ASSERT_TRUE(groups().Delete(ids[0], 2, 0));  // every part of the filter must hold
    EXPECT_THAT(*groups().GetByIDs(ids), ElementsAre(NotNull(), nullptr, nullptr, nullptr));
    EXPECT_EQ(db().AgeGroupsLoad()->size(), 1u);
    ASSERT_TRUE(groups().Delete(0, 0, 0));  // everything
    EXPECT_TRUE(groups().ListTable::Get()->empty());
    EXPECT_TRUE(db().AgeGroupsLoad()->empty());
}

TEST_F(AgeGroupsTest, InsertChangeIsAllOrNothing) {
    const auto ids = Add({ByAge("a", 0, 9)});
    db().failFrom = 1;
    auto changed = ByAge("a2", 0, 9);
    changed.ID = ids[0];
    auto r = groups().InsertChange({changed, ByAge("b", 10, 19)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "could not save age group: disk full");
    EXPECT_EQ((*groups().GetByID(ids[0]))->Name, "a");
    EXPECT_EQ(groups().ListTable::Get()->size(), 1u);
    auto file = db().AgeGroupsLoad();
    ASSERT_EQ(file->size(), 1u);
    EXPECT_EQ((*file)[0]->Name, "a");
}

TEST_F(AgeGroupsTest, ContestListeners) {
    Set("contestAgeGroups", variant::RBool(true));
    AddContest(5, 1);
    for (bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "loaded" : "not loaded");
        AgeGroups t(db(), aug(), *settings_, *contests_, clock());
        ASSERT_TRUE(t.InsertChange({ByAge("x", 0, 9, 5), ByAge("y", 10, 19, 5), ByAge("z", 0, 9, 1)}));
        AgeGroups other(db(), aug(), *settings_, *contests_, clock());
        if (loaded) {
            ASSERT_TRUE(other.ListTable::Get());
        }
        ASSERT_TRUE(other.OnContestIDChanged(5, 7));
        EXPECT_TRUE(other.Get(5, 0, "", false)->empty());
        EXPECT_EQ(other.Get(7, 0, "", false)->size(), 2u);
        EXPECT_EQ(AgeGroups(db(), aug(), *settings_, *contests_, clock()).Get(7, 0, "", false)->size(), 2u);

        ASSERT_TRUE(other.OnContestDeleted(7));
        EXPECT_TRUE(other.Get(7, 0, "", false)->empty());
        EXPECT_TRUE(AgeGroups(db(), aug(), *settings_, *contests_, clock()).Get(7, 0, "", false)->empty());
        ASSERT_TRUE(other.Delete(0, 0, 0));
    }
}

}  // namespace
}  // namespace qelserver::events::memdb::agegroups
