#include "qelserver/pkg/events/memdb/contests/contests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "eventmodel/date/date.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::contests {
namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::date::New;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

eventmodel::Contest Rec(std::int64_t id, std::string name = "", double orderPos = 0) {
    eventmodel::Contest c;
    c.ID = id;
    c.Name = std::move(name);
    c.OrderPos = orderPos;
    return c;
}

TEST(ContestWrapper, AttributesParsedOnceWithUpperCaseNames) {
    eventmodel::Contest rec;
    rec.Attributes = R"({"Distance":10,"start":"2024-06-15","flag":true,"list":[1],"straße":"x"})";
    Contest c(rec);
    EXPECT_EQ(variant::GetType(c.GetAttribute("distance")), variant::kTypeFloat);
    EXPECT_EQ(variant::ToFloat64(c.GetAttribute("DISTANCE")), 10.0);
    EXPECT_EQ(variant::GetType(c.GetAttribute("START")), variant::kTypeDate);
    EXPECT_EQ(variant::ToDate(c.GetAttribute("Start")), New(2024, 6, 15));
    EXPECT_EQ(variant::GetType(c.GetAttribute("flag")), variant::kTypeBool);
    EXPECT_TRUE(variant::IsEmpty(c.GetAttribute("list")));  // arrays have no Variant
    EXPECT_TRUE(variant::IsEmpty(c.GetAttribute("missing")));
    EXPECT_EQ(variant::ToString(c.GetAttribute("STRAßE")), "x");  // simple mapping keeps ß
    EXPECT_EQ(c.Data().Attributes, rec.Attributes);

    for (const char* text : {"", "[1,2]", "{broken", "17", "null"}) {
        rec.Attributes = text;
        EXPECT_TRUE(variant::IsEmpty(Contest(rec).GetAttribute("distance"))) << text;
    }
}

TEST(ContestWrapper, SortDefinitionSkipsEmptyFields) {
    eventmodel::Contest rec;
    rec.Sort2 = "Time";
    rec.SortDesc2 = true;
    rec.Sort4 = "Name";
    rec.SortDesc1 = true;  // belongs to an empty field
    Contest c(rec);
    EXPECT_THAT(c.SortFields(), ElementsAre("Time", "Name"));
    EXPECT_THAT(c.SortDesc(), ElementsAre(true, false));
}

TEST(ContestWrapper, Eligible) {
    eventmodel::Contest rec;
    rec.AgeStart = New(1980, 1, 1);
    rec.AgeEnd = New(1999, 12, 31);
    rec.Sex = "mf";
    struct Case {
        eventmodel::Date dob;
        std::string sex, contestSex;
        int mask;
    };
    const Case cases[] = {
        {New(1980, 1, 1), "m", "mf", 0},  // both ends belong to the range
        {New(1999, 12, 31), "F", "mf", 0},
        {New(1979, 12, 31), "m", "mf", kBornTooEarly},
        {New(2000, 1, 1), "m", "mf", kBornTooLate},
        {New(1990, 1, 1), "x", "mf", kWrongSex},
        {New(1990, 1, 1), "", "mf", 0},  // an empty sex always fits
        {New(1990, 1, 1), "", "", 0},
        {New(1990, 1, 1), "M", "", kWrongSex},
        {New(1970, 1, 1), "x", "mf", kBornTooEarly | kWrongSex},
    };
    for (const Case& tc : cases) {
        rec.Sex = tc.contestSex;
        EXPECT_EQ(Contest(rec).Eligible(tc.dob, tc.sex), tc.mask)
            << tc.dob.String() << " " << tc.sex << "/" << tc.contestSex;
    }
}

TEST(ContestWrapper, DayTimeFormat) {
    const std::pair<std::string, std::string> cases[] = {
        {"hh:mm:ss.kkk", "D:hh:mm:ss.kkk"},
        {"%hh:mm:ss", "%hh:mm:ss"},
        {"%mm:ss.k", "%hh:mm:ss.k"},
        {"hh:mm", "D:hh:mm:ss"},
        {"", "D:hh:mm:ss"},
        {"s.kk s", "D:hh:mm:ss"},  // after the last "s" only
    };
    eventmodel::Contest rec;
    for (const auto& [format, want] : cases) {
        rec.TimeFormat = format;
        EXPECT_EQ(Contest(rec).DayTimeFormat(), want) << format;
    }
}

TEST(ContestWrapper, MarshalsAsTheBareRecord) {
    eventmodel::Contest rec = Rec(3, "10 km", 2);
    EXPECT_EQ(Contest(rec).MarshalJSON(), eventmodel::record::ToJSON(rec));
}

// A store whose contest writes fail once asked to.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failWrites = false;
    int deletes = 0;
    Result<std::int64_t> ContestCreateOrUpdate(std::int64_t oldID, const eventmodel::Contest& c) override {
        if (failWrites) return std::unexpected(errors::New("disk full"));
        return SQLite::ContestCreateOrUpdate(oldID, c);
    }
    Result<void> ContestDelete(std::int64_t id) override {
        ++deletes;
        return SQLite::ContestDelete(id);
    }
};

class ContestsTest : public entitytable::TestEvent<FlakyStore> {
protected:
    Contests table() { return Contests(db(), aug(), clock()); }

    static std::vector<std::int64_t> IDs(Contests& t) { return *t.ExistingIDs(); }
    static std::vector<double> OrderPositions(Contests& t) {
        std::vector<double> out;
        auto rows = t.Get();
        for (const auto& c : *rows) out.push_back(c->OrderPos());
        return out;
    }
};

TEST_F(ContestsTest, OrderPosDefaultsToOneAboveTheHighest) {
    Contests t(db(), aug(), clock());
    ASSERT_EQ(t.InsertChange(0, Rec(0, "a")), 1);
    ASSERT_EQ(t.InsertChange(0, Rec(0, "b", 2.5)), 2);
    ASSERT_EQ(t.InsertChange(0, Rec(0, "c", -4)), 3);  // an explicit position stays, negative or not
    ASSERT_EQ(t.InsertChange(0, Rec(0, "d")), 4);
    EXPECT_THAT(IDs(t), ElementsAre(3, 1, 2, 4));
    EXPECT_THAT(OrderPositions(t), ElementsAre(-4, 1, 2.5, 3.5));

    Contests fresh(db(), aug(), clock());  // the file holds the same
    EXPECT_THAT(OrderPositions(fresh), ElementsAre(-4, 1, 2.5, 3.5));

    Contests onlyNegative(db(), aug(), clock());
    for (std::int64_t id : {1, 2, 4}) ASSERT_TRUE(onlyNegative.Delete(id));
    ASSERT_TRUE(onlyNegative.InsertChange(0, Rec(0, "e")));
    EXPECT_THAT(OrderPositions(onlyNegative), ElementsAre(-4, 1));  // negatives count as 0
}

TEST_F(ContestsTest, EqualOrderPosSortsByIDAndAChangeMovesTheContest) {
    Contests t(db(), aug(), clock());
    for (std::int64_t id : {3, 1, 2}) ASSERT_TRUE(t.InsertChange(0, Rec(id, "x", 5)));
    EXPECT_THAT(IDs(t), ElementsAre(1, 2, 3));
    ASSERT_TRUE(t.InsertChange(1, Rec(1, "x", 7)));
    EXPECT_THAT(IDs(t), ElementsAre(2, 3, 1));
    Contests fresh(db(), aug(), clock());
    EXPECT_THAT(IDs(fresh), ElementsAre(2, 3, 1));
}

TEST_F(ContestsTest, IDMoves) {
    Contests t(db(), aug(), clock());
    ASSERT_EQ(t.InsertChange(0, Rec(5, "five", 1)), 5);
    eventmodel::BibRange br;
    br.BibStart = 1, br.BibEnd = 10, br.Contest = 5;
    ASSERT_TRUE(db().BibRangeCreateOrUpdate(br));

    ASSERT_EQ(t.InsertChange(5, Rec(5, "renamed", 1)), 5);  // same ID: changed in place
    EXPECT_EQ((*t.GetByID(5))->Name(), "renamed");

    ASSERT_EQ(t.InsertChange(5, Rec(7, "seven", 1)), 7);
    auto gone = t.GetByID(5);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "contest 5 not found");
    EXPECT_EQ(errors::No(gone.error()), -404);
    EXPECT_EQ((*t.GetByID(7))->Name(), "seven");
    EXPECT_THAT(IDs(t), ElementsAre(7));

    Contests fresh(db(), aug(), clock());
    EXPECT_THAT(IDs(fresh), ElementsAre(7));
    EXPECT_EQ((*db().BibRangesLoad())[0]->Contest, 7);  // the ranges followed

    auto noNewID = t.InsertChange(7, Rec(0, "none", 1));
    ASSERT_FALSE(noNewID);
    EXPECT_EQ(noNewID.error().Text(), "no new contest ID given");
    EXPECT_THAT(IDs(t), ElementsAre(7));
    EXPECT_EQ((*t.GetByID(7))->Name(), "seven");

    // Moving a contest that does not exist would write nothing and report success.
    auto missing = t.InsertChange(9, Rec(10, "ten", 1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "contest 9 not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_THAT(IDs(t), ElementsAre(7));
    EXPECT_THAT(IDs(fresh), ElementsAre(7));
}

TEST_F(ContestsTest, FailedFileWriteLeavesMemoryAlone) {
    Contests t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(0, Rec(1, "one", 1)));
    db().failWrites = true;
    EXPECT_FALSE(t.InsertChange(1, Rec(1, "changed", 1)));
    EXPECT_FALSE(t.InsertChange(1, Rec(2, "moved", 1)));
    EXPECT_FALSE(t.InsertChange(0, Rec(0, "new")));
    EXPECT_THAT(IDs(t), ElementsAre(1));
    EXPECT_EQ((*t.GetByID(1))->Name(), "one");
}

TEST_F(ContestsTest, DeleteOfAMissingIDWritesNothing) {
    Contests t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(0, Rec(1, "one", 1)));
    auto r = t.Delete(2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "contest 2 not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(db().deletes, 0);
    ASSERT_TRUE(t.Delete(1));
    EXPECT_EQ(db().deletes, 1);
    EXPECT_TRUE(IDs(t).empty());
}

TEST_F(ContestsTest, Lookups) {
    Contests t(db(), aug(), clock());
    auto add = [&](std::int64_t id, std::string name, std::int64_t transponder, std::int64_t start,
                   std::int64_t finish) {
        auto rec = Rec(id, std::move(name), static_cast<double>(id));
        rec.StartTransponder = transponder, rec.StartResult = start, rec.FinishResult = finish;
        ASSERT_TRUE(t.InsertChange(0, rec));
    };
    add(1, " 10 km ", 9001, 1, 0);
    add(2, "Straße", 0, 1, 5);
    add(3, "10 KM", 9001, 2, 5);

    EXPECT_EQ(*t.GetIDByName("10 km"), 1);  // the first in table order
    EXPECT_EQ(*t.GetIDByName("\t10 Km  "), 1);
    EXPECT_EQ(*t.GetIDByName("STRAßE"), 2);
    EXPECT_EQ(*t.GetIDByName("strasse"), std::nullopt);  // simple folding keeps ß
    EXPECT_EQ(*t.GetIDByName(""), std::nullopt);

    auto byIDs = *t.GetByIDs({3, 3, 4, 1, 1, 4});
    ASSERT_EQ(byIDs.size(), 6u);
    EXPECT_EQ(byIDs[0]->ID(), 3);
    EXPECT_EQ(byIDs[1]->ID(), 3);
    EXPECT_EQ(byIDs[2], nullptr);
    EXPECT_EQ(byIDs[3]->ID(), 1);
    EXPECT_EQ(byIDs[4]->ID(), 1);
    EXPECT_EQ(byIDs[5], nullptr);

    std::vector<std::int64_t> byTransponder;
    auto withTransponder = t.GetByStartTransponder(9001);
    for (const auto& c : *withTransponder) byTransponder.push_back(c->ID());
    EXPECT_THAT(byTransponder, ElementsAre(1, 3));
    EXPECT_THAT(*t.StartResultIDs(), UnorderedElementsAre(1, 2));
    EXPECT_THAT(*t.FinishResultIDs(), UnorderedElementsAre(0, 5));
}

TEST_F(ContestsTest, DroppedAfterIdleLifetimeAndLoadedAgain) {
    Contests t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(0, Rec(1, "one", 1)));
    clock().Advance(std::chrono::seconds(1199));
    t.ReduceMem();
    EXPECT_TRUE(t.IsLoaded());
    clock().Advance(std::chrono::seconds(1));
    t.ReduceMem();
    EXPECT_FALSE(t.IsLoaded());
    EXPECT_THAT(IDs(t), ElementsAre(1));
}

}  // namespace
}  // namespace qelserver::events::memdb::contests
