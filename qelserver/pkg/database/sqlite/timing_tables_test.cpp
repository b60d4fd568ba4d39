// The result, raw-data rule and time tables of the event file: round trips, result ID moves with their
// times, the filters of time deletes, and rows that do not read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::Decimal;
using ResultDef = eventmodel::Result;

template <class T>
std::string recordJSON(const T& rec) {
    return eventmodel::record::ToJSON(rec);
}

ResultDef fullResult(std::int64_t id, std::string name = "Finish") {
    return {.ID = id,
            .Name = std::move(name),
            .Formula = "[T2]-[T1]",
            .TimeFormat = "HH:mm:ss.k",
            .Location = "Finish line",
            .TimeRounding = 3,
            .Group = "Times"};
}

class TimingTablesTest : public internal::TestStore {
protected:
    // Only result rows 1 .. n and participants 1 .. 3, each with a time in every result.
    void fill(int results) {
        exec("DELETE FROM participants");  // their times go with them
        exec("DELETE FROM results");
        for (int r = 1; r <= results; ++r)
            ASSERT_TRUE(store_->ResultCreateOrUpdateWithID(0, fullResult(r, "R" + std::to_string(r))));
        for (std::int64_t p = 1; p <= 3; ++p) {
            participant(p);
            for (int r = 1; r <= results; ++r) ASSERT_TRUE(store_->TimeCreateOrUpdate({.PID = p, .Result = r}));
        }
    }
    std::vector<std::int64_t> resultIDs() {
        std::vector<std::int64_t> out;
        const auto loaded = store_->ResultsLoad().value();
        for (const auto& r : loaded) out.push_back(r->ID);
        return out;
    }
    // "pid/result" of every stored time, in load order.
    std::vector<std::string> times() {
        std::vector<std::string> out;
        const auto loaded = store_->TimesLoad().value();
        for (const auto& t : loaded) out.push_back(fmt::format("{}/{}", t->PID, t->Result));
        return out;
    }
};

// ---- results ----

TEST_F(TimingTablesTest, ResultRoundTripThroughGroupName) {
    auto id = store_->ResultCreateOrUpdateWithID(0, fullResult(0));
    ASSERT_EQ(id.value_or(-1), 1);
    EXPECT_EQ(cell("SELECT GroupName FROM results"), Value{std::string("Times")});
    ASSERT_EQ(store_->ResultCreateOrUpdateWithID(0, fullResult(7)).value_or(-1), 7);  // exactly that ID
    ASSERT_EQ(store_->ResultCreateOrUpdateWithID(7, fullResult(7, "Changed")).value_or(-1), 7);
    EXPECT_EQ(store_->ResultCreateOrUpdateWithID(0, fullResult(0)).value_or(-1), 8);

    auto loaded = store_->ResultsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(resultIDs(), (std::vector<std::int64_t>{1, 7, 8}));
    EXPECT_EQ(recordJSON(*(*loaded)[0]), recordJSON(fullResult(1)));
    EXPECT_EQ(recordJSON(*(*loaded)[1]), recordJSON(fullResult(7, "Changed")));
}

TEST_F(TimingTablesTest, ResultIDMoveTakesItsTimesAlong) {
    fill(4);
    auto id = store_->ResultCreateOrUpdateWithID(4, fullResult(9, "Moved"));
    ASSERT_EQ(id.value_or(-1), 9) << (id ? "" : id.error().Text());
    EXPECT_EQ(resultIDs(), (std::vector<std::int64_t>{1, 2, 3, 9}));
    EXPECT_EQ(store_->ResultsLoad().value().back()->Name, "Moved");
    EXPECT_EQ(count("times WHERE ResultID = 4"), 0);
    EXPECT_EQ(count("times WHERE ResultID = 9"), 3);
}

TEST_F(TimingTablesTest, ResultIDMoveToATakenIDFailsAndChangesNothing) {
    fill(4);
    auto id = store_->ResultCreateOrUpdateWithID(4, fullResult(2, "Moved"));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Text().rfind("update failed: <nil>: ", 0), 0u) << id.error().Text();
    EXPECT_EQ(resultIDs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(store_->ResultsLoad().value()[1]->Name, "R2");
    EXPECT_EQ(count("times WHERE ResultID = 4"), 3);
}

TEST_F(TimingTablesTest, ResultIDMoveFromAnIDWithoutRowStoresTheNewRow) {
    fill(2);
    auto id = store_->ResultCreateOrUpdateWithID(5, fullResult(9, "New"));
    ASSERT_EQ(id.value_or(-1), 9) << (id ? "" : id.error().Text());
    ASSERT_EQ(resultIDs(), (std::vector<std::int64_t>{1, 2, 9}));
    EXPECT_EQ(recordJSON(*store_->ResultsLoad().value().back()), recordJSON(fullResult(9, "New")));

    // ... but it takes no ID that another row holds.
    EXPECT_FALSE(store_->ResultCreateOrUpdateWithID(5, fullResult(2, "Other")));
    EXPECT_EQ(store_->ResultsLoad().value()[1]->Name, "R2");
}

TEST_F(TimingTablesTest, ResultIDMoveNeedsANewIDAboveZero) {
    fill(1);
    for (std::int64_t newID : {0, -1}) {
        auto id = store_->ResultCreateOrUpdateWithID(1, fullResult(newID, "X"));
        ASSERT_FALSE(id) << newID;
        EXPECT_EQ(id.error().Text(), "no new result ID given");
    }
    EXPECT_EQ(resultIDs(), std::vector<std::int64_t>{1});
    EXPECT_EQ(store_->ResultsLoad().value()[0]->Name, "R1");
}

TEST_F(TimingTablesTest, ResultDeleteTakesItsTimesAlong) {
    fill(2);
    ASSERT_TRUE(store_->ResultDelete(1));
    ASSERT_TRUE(store_->ResultDelete(42));  // no such row: no error
    EXPECT_EQ(resultIDs(), std::vector<std::int64_t>{2});
    EXPECT_EQ(times(), (std::vector<std::string>{"1/2", "2/2", "3/2"}));
}

// ---- raw-data rules ----

TEST_F(TimingTablesTest, RawDataRuleRoundTripKeepsOffsetsBitForBit) {
    const eventmodel::RawDataRule rule{.ResultID = 3,
                                       .ContestID = 2,
                                       .Mode = 6,
                                       .N = 4,
                                       .Min = -2,
                                       .MinOffset = Decimal::FromRaw(-15000),
                                       .Max = 5,
                                       .MaxOffset = Decimal::FromRaw(INT64_MAX),
                                       .Ref = 1,
                                       .RefOffset = Decimal::FromRaw(INT64_MIN)};
    ASSERT_EQ(store_->RawDataRuleCreateOrUpdate(rule).value_or(-1), 1);
    auto second = rule;
    second.ID = 5;
    ASSERT_EQ(store_->RawDataRuleCreateOrUpdate(second).value_or(-1), 5);
    second.Mode = 1;
    ASSERT_EQ(store_->RawDataRuleCreateOrUpdate(second).value_or(-1), 5);  // updates row 5
    EXPECT_EQ(cell("SELECT MinOffset FROM rawdatarules WHERE ID = 1"), Value{std::int64_t{-15000}});

    auto loaded = store_->RawDataRulesLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->size(), 2u);
    auto first = rule;
    first.ID = 1;
    EXPECT_EQ(recordJSON(*(*loaded)[0]), recordJSON(first));
    EXPECT_EQ(recordJSON(*(*loaded)[1]), recordJSON(second));

    ASSERT_TRUE(store_->RawDataRuleDelete(1));
    ASSERT_TRUE(store_->RawDataRuleDelete(1));  // gone already: no error
    EXPECT_EQ(store_->RawDataRulesLoad().value().size(), 1u);
}

TEST_F(TimingTablesTest, ARawDataRuleWithANullColumnFailsTheLoad) {
    exec(
        "INSERT INTO rawdatarules (ResultID, ContestID, Mode, N, Min, MinOffset, Max, MaxOffset, Ref, RefOffset) "
        "VALUES (1, 1, 0, 0, 0, 0, 0, 0, 0, 0)");
    ASSERT_EQ(store_->RawDataRulesLoad().value().size(), 1u);
    exec("INSERT INTO rawdatarules (ResultID) VALUES (2)");  // written by another program
    auto loaded = store_->RawDataRulesLoad();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Text().find("query failed"), std::string::npos) << loaded.error().Text();
}

// ---- times ----

TEST_F(TimingTablesTest, TimesReplaceByParticipantAndResultAndLoadInKeyOrder) {
    fill(2);
    ASSERT_TRUE(store_->TimeCreateOrUpdate(
        {.PID = 1, .Result = 2, .DecimalTime = Decimal::FromRaw(-1), .TimeText = "x", .InfoText = "manual"}));
    auto loaded = store_->TimesLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(times(), (std::vector<std::string>{"1/1", "1/2", "2/1", "2/2", "3/1", "3/2"}));
    const auto& t = *(*loaded)[1];
    EXPECT_EQ(t.DecimalTime.Raw(), -1);
    EXPECT_EQ(t.InfoText, "manual");
    EXPECT_EQ(t.TimeText, "");  // not stored

    auto unknown = store_->TimeCreateOrUpdate({.PID = 99, .Result = 1});  // no such participant
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text().rfind("update failed: <nil>: ", 0), 0u) << unknown.error().Text();
    EXPECT_TRUE(store_->ResultCreateOrUpdateWithID(0, fullResult(0)));
    EXPECT_FALSE(store_->TimeCreateOrUpdate({.PID = 1, .Result = 42}));  // no such result
}

TEST_F(TimingTablesTest, TimeDeleteTakesTheParticipantFirst) {
    fill(2);
    ASSERT_TRUE(store_->TimeDelete(1, 2));
    ASSERT_TRUE(store_->TimeDelete(1, 2));  // no row left: no error
    EXPECT_EQ(times(), (std::vector<std::string>{"1/1", "2/1", "2/2", "3/1", "3/2"}));
    ASSERT_TRUE(store_->TimesDeleteAll());
    EXPECT_EQ(count("times"), 0);
}

TEST_F(TimingTablesTest, TimesGoWithTheirParticipant) {
    fill(1);
    exec("DELETE FROM participants WHERE ID = 2");
    EXPECT_EQ(times(), (std::vector<std::string>{"1/1", "3/1"}));
}

TEST_F(TimingTablesTest, TimesDeleteWithOptionsDeletesWhatEveryFilterMatches) {
    using dbmodel::TimesOptionWithContest;
    using dbmodel::TimesOptionWithInfoText;
    using dbmodel::TimesOptionWithResult;
    const dbmodel::TimesOption withPID3 = [](dbmodel::TimesOptions& o) { o.PIDFilter = true, o.PID = 3; };
    struct Case {
        const char* name;
        std::vector<dbmodel::TimesOption> options;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"result", {TimesOptionWithResult(2)}, {"1/1", "2/1", "3/1"}},
        {"contest", {TimesOptionWithContest(7)}, {"1/1", "1/2", "3/1", "3/2"}},
        {"contest and result",
         {TimesOptionWithContest(7), TimesOptionWithResult(1)},
         {"1/1", "1/2", "2/2", "3/1", "3/2"}},
        {"the later of two results", {TimesOptionWithResult(2), TimesOptionWithResult(1)}, {"1/2", "2/2", "3/2"}},
        {"info text, exact case", {TimesOptionWithInfoText("Manual")}, {"1/1", "1/2", "2/1", "2/2", "3/1"}},
        {"participant", {withPID3}, {"1/1", "1/2", "2/1", "2/2"}},
        {"every filter",
         {withPID3, TimesOptionWithResult(2), TimesOptionWithInfoText("Manual"), TimesOptionWithContest(8)},
         {"1/1", "1/2", "2/1", "2/2", "3/1"}},
        {"participant of another contest",
         {withPID3, TimesOptionWithContest(7)},
         {"1/1", "1/2", "2/1", "2/2", "3/1", "3/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(2);
        exec("UPDATE participants SET Contest = 7 WHERE ID = 2");
        exec("UPDATE participants SET Contest = 8 WHERE ID = 3");
        exec("UPDATE times SET InfoText = 'manual' WHERE PID = 1 AND ResultID = 1");
        exec("UPDATE times SET InfoText = 'Manual' WHERE PID = 3 AND ResultID = 2");
        auto r = store_->TimesDeleteWithOptions(c.options);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(times(), c.left);
    }
}

TEST_F(TimingTablesTest, TimesDeleteWithoutAFilterDeletesNothing) {
    fill(1);
    for (const auto& options : {std::vector<dbmodel::TimesOption>{}, std::vector<dbmodel::TimesOption>{{}}}) {
        auto r = store_->TimesDeleteWithOptions(options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "Not enough options for TimesDeleteWithOptions");
    }
    EXPECT_EQ(count("times"), 3);
}

}  // namespace
}  // namespace qelserver::database::sqlite
