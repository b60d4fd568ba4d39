// The results part over a real event file: the load of the stored times (also after a failed one),
// definition changes with their calculators and listeners, the entity look-ups, the time writes with
// their history rows, swap and copy, bulk deletes, and the checks of the passing intake.
#include "qelserver/pkg/events/engine/results/results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/results/calculator/internal/test_event.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/results/results.h"

namespace qelserver::events::engine::results {
namespace {

using eventmodel::decimal::FromInt;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

eventmodel::Result def(std::int64_t id, std::string location = "F", std::string formula = "") {
    eventmodel::Result r;
    r.ID = id;
    r.Name = "R" + std::to_string(id);
    r.Location = std::move(location);
    r.Formula = std::move(formula);
    return r;
}

class Journal final : public dependencies::ListenerTimeAdded,
                      public dependencies::ListenerResultIDChanged,
                      public dependencies::ListenerResultDeleted {
public:
    Result<void> OnTimeAdded(PartID pid, std::int64_t id) override {
        return add("TimeAdded " + std::to_string(pid) + " " + std::to_string(id));
    }
    Result<void> OnResultIDChanged(std::int64_t o, std::int64_t n) override {
        return add("ResultIDChanged " + std::to_string(o) + " " + std::to_string(n));
    }
    Result<void> OnResultDeleted(std::int64_t id) override { return add("ResultDeleted " + std::to_string(id)); }
    Result<void> add(std::string line) {
        lines.push_back(std::move(line));
        return {};
    }
    std::vector<std::string> lines;
};

class ResultsTest : public calculator::internal::TestEvent {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        results = std::make_unique<Results>(*registry, mdb.PartIDs(), mdb, aug, *settings, *graph, nullptr,
                                            *timingPoints, *rawData, *rawDataRules, *overwrites, *dlm);
        auto& l = graph->Listeners();
        l.AddTimeAddedListener(&journal);
        l.AddResultIDChangedListener(&journal);
        l.AddResultDeletedListener(&journal);
    }
    void teardownParts() override {
        auto& l = graph->Listeners();
        l.RemoveTimeAddedListener(&journal);
        l.RemoveResultIDChangedListener(&journal);
        l.RemoveResultDeletedListener(&journal);
        results.reset();
    }
    void define(std::vector<eventmodel::Result> defs) {
        std::vector<ResultWithOldID> list;
        for (auto& d : defs) list.push_back({.OldID = 0, .Result = std::move(d)});
        auto r = results->InsertChange(list);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Stores a time in the file only, as another program would have left it.
    void fileTime(PartID pid, std::int64_t result, std::int64_t seconds, std::string info = "") {
        eventmodel::Time t;
        t.PID = *mdb.IDByPID(pid);
        t.Result = result;
        t.DecimalTime = FromInt(seconds);
        t.InfoText = std::move(info);
        auto r = mdb.DB().TimeCreateOrUpdate(t);
        ASSERT_TRUE(r) << r.error().Text();
    }
    void insert(PartID pid, std::int64_t result, std::int64_t seconds, std::string info = "") {
        auto r = results->InsertChangeTime(pid, result, FromInt(seconds), info, false, "anna", "test");
        ASSERT_TRUE(r) << r.error().Text();
    }
    // "seconds/info" of the participant in the result, "-" for none.
    std::string timeOf(PartID pid, std::int64_t result) {
        auto t = results->GetTime(pid, result, false, nullptr);
        return t ? t->DecimalTime.ToString() + "/" + t->InfoText : "-";
    }
    // The history rows of the event: "field old>new user".
    std::vector<std::string> history() {
        auto rows = mdb.History().Get({}, 0, 0, "ID");
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        if (rows)
            for (const auto& h : *rows)
                out.push_back(std::to_string(h->Field) + " " + h->OldValue + ">" + h->NewValue + " " + h->User);
        return out;
    }
    std::int64_t fileTimes() {
        auto t = mdb.DB().TimesLoad();
        EXPECT_TRUE(t);
        return t ? static_cast<std::int64_t>(t->size()) : -1;
    }
    database::sqlite::SQLite& sql() { return dynamic_cast<database::sqlite::SQLite&>(mdb.DB()); }

    std::unique_ptr<Results> results;
    Journal journal;
};

TEST_F(ResultsTest, SpecialResultsAnswerBeforeAnyDefinition) {
    EXPECT_EQ(results->GetCalculator(0)->Name(), "T0");
    EXPECT_EQ(results->GetCalculator(-1)->Name(), "FinishResult");
    EXPECT_EQ(results->GetCalculator(-2)->Name(), "FinishTimeLimit");
    EXPECT_EQ(results->GetCalculator(-3)->Name(), "StartResult");
    EXPECT_EQ(results->GetFirstResultCalculator()->ID(), 0);
    EXPECT_EQ(results->GetCalculator(4), nullptr);
}

TEST_F(ResultsTest, StoredTimesLoadOnFirstLookUpAndAgainAfterAFailure) {
    auto p = addParticipants(2);
    ASSERT_TRUE(mdb.Results().InsertChange({.OldID = 0, .Result = def(1)}));
    fileTime(p[0], 1, 100, "a");
    fileTime(p[1], 1, 200);

    ASSERT_TRUE(sql().Exec("ALTER TABLE times RENAME TO times_away"));
    EXPECT_EQ(timeOf(p[0], 1), "-");
    EXPECT_NE(sink->Text().find("error loading times"), std::string::npos);
    // Writes refuse rather than act on memory without the stored times.
    EXPECT_FALSE(results->InsertChangeTime(p[0], 1, FromInt(5), "", false, "", ""));
    EXPECT_FALSE(results->Swap(p[0], p[1], "", ""));

    ASSERT_TRUE(sql().Exec("ALTER TABLE times_away RENAME TO times"));
    results->GetCalculator(1)->Rescore();
    EXPECT_EQ(timeOf(p[0], 1), "100/a");
    EXPECT_EQ(timeOf(p[1], 1), "200/");
    EXPECT_NE(sink->Text().find("Times loaded [2]"), std::string::npos);
}

TEST_F(ResultsTest, DefinitionsComeAndGoWithTheirCalculators) {
    auto& l = graph->Listeners();
    define({def(7)});
    auto seven = results->GetCalculator(7);
    ASSERT_TRUE(seven);
    std::vector<ResultWithOldID> move{{.OldID = 7, .Result = def(9)}};
    ASSERT_TRUE(results->InsertChange(move));
    EXPECT_EQ(results->GetCalculator(7), nullptr);
    EXPECT_EQ(results->GetCalculator(9), seven);  // the same calculator under its new key
    EXPECT_EQ(seven->ID(), 9);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"ResultIDChanged 7 9"}));

    std::vector<ResultWithOldID> bad{{.OldID = 0, .Result = def(0)}};
    auto refused = results->InsertChange(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(lib::log::errors::No(refused.error()), -400);

    define({def(5)});
    auto unknown = results->Delete({42});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text(), "result ID not found");
    EXPECT_TRUE(results->GetCalculator(5));

    auto partly = results->Delete({5, 0});  // 5 goes, the special 0 is no definition
    ASSERT_FALSE(partly);
    EXPECT_EQ(lib::log::errors::No(partly.error()), -400);
    EXPECT_EQ(results->GetCalculator(5), nullptr);
    EXPECT_FALSE(mdb.Results().GetByID(5));
    EXPECT_EQ(journal.lines.back(), "ResultDeleted 5");
    (void)l;
}

TEST_F(ResultsTest, EntityLookUps) {
    define({def(1), def(2, "G"), def(5)});
    auto [range, inter] = results->EntityIDsFromTo(0, 3);
    EXPECT_EQ(range.size(), 2u);  // 1 and 2; never T0
    EXPECT_FALSE(inter);
    EXPECT_EQ(
        results->EntityIDsPerTimingPoint("f"),
        (std::vector<std::int64_t>{results->GetCalculator(1)->EntityID(), results->GetCalculator(5)->EntityID()}));
    EXPECT_EQ(results->EntityIDsPerTimingPoint("").size(), 3u);
    EXPECT_EQ(results->EntityIDs({5, 5, 77}).first.size(), 2u);
}

TEST_F(ResultsTest, TimeWritesWithHistoryRows) {
    auto p = addParticipants(1);
    define({def(3), def(4, "F", "[A]")});
    insert(p[0], 3, 100, "x");
    insert(p[0], 3, 100, "y");  // same time: the file and memory change, no history row
    insert(p[0], 3, 120, "y");
    EXPECT_EQ(timeOf(p[0], 3), "120/y");
    EXPECT_EQ(history(), (std::vector<std::string>{"-3 >100 anna", "-3 100>120 anna"}));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"TimeAdded " + std::to_string(p[0]) + " 3"}));
    EXPECT_EQ(fileTimes(), 1);

    auto formula = results->InsertChangeTime(p[0], 4, FromInt(1), "", false, "", "");
    ASSERT_FALSE(formula);
    EXPECT_EQ(formula.error().Text(), "cannot insert time, result is formula result");
    EXPECT_EQ(results->InsertChangeTime(p[0], 99, FromInt(1), "", false, "", "").error().Text(), "result unknown");

    auto same = results->SetTimeFieldValue(p[0], 3, FromInt(120), false, "", "");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    auto info = results->SetTimeFieldInfo(p[0], 3, "z", false, "", "");
    ASSERT_TRUE(info);
    EXPECT_TRUE(*info);
    EXPECT_EQ(timeOf(p[0], 3), "120/z");
    EXPECT_FALSE(results->SetTimeFieldInfo(p[0], 0, "z", false, "", ""));

    ASSERT_TRUE(results->DeleteTime(p[0], 3, "other", "anna", "test"));  // other info: nothing deleted
    EXPECT_EQ(timeOf(p[0], 3), "120/z");
    ASSERT_TRUE(results->DeleteTime(p[0], 3, "", "anna", "test"));
    EXPECT_EQ(timeOf(p[0], 3), "-");
    EXPECT_EQ(fileTimes(), 0);
    EXPECT_EQ(history().back(), "-3 120> anna");
}

TEST_F(ResultsTest, SwapAndCopyMoveEveryStoredTime) {
    auto p = addParticipants(2);
    define({def(1), def(2), def(3)});
    insert(p[0], 3, 30, "first");
    insert(p[0], 1, 10);
    insert(p[1], 1, 11);
    const std::size_t rows = history().size();
    ASSERT_TRUE(results->Swap(p[0], p[1], "anna", "test"));
    EXPECT_EQ(timeOf(p[0], 1), "11/");
    EXPECT_EQ(timeOf(p[1], 1), "10/");
    EXPECT_EQ(timeOf(p[1], 3), "30/first");
    EXPECT_EQ(timeOf(p[0], 3), "-");
    EXPECT_EQ(history().size(), rows + 4);  // two changes in 1, one insert and one delete in 3

    insert(p[1], 2, 20);
    ASSERT_TRUE(results->CopyTimes(p[0], p[1], false, "", ""));
    ASSERT_TRUE(results->CopyTimes(p[1], p[0], false, "", ""));
    EXPECT_EQ(timeOf(p[0], 1), "11/");  // kept: no overwrite
    EXPECT_EQ(timeOf(p[0], 2), "20/");
    EXPECT_EQ(timeOf(p[0], 3), "30/first");
    ASSERT_TRUE(results->CopyTimes(p[1], p[0], true, "", ""));
    EXPECT_EQ(timeOf(p[0], 1), "10/");
}

TEST_F(ResultsTest, BulkDeletesAndCounts) {
    auto p = addParticipants(2);
    define({def(3), def(4)});
    insert(p[0], 3, 1);
    insert(p[0], 4, 2, "x");
    insert(p[1], 4, 3, "y");
    auto all = results->Count(p, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 3);
    ASSERT_TRUE(results->DeleteTimes(4, 0, "x"));
    EXPECT_EQ(timeOf(p[0], 4), "-");
    EXPECT_EQ(timeOf(p[1], 4), "3/y");
    EXPECT_EQ(fileTimes(), 2);
    ASSERT_TRUE(results->DeleteTimes(0, 0, ""));
    EXPECT_EQ(*results->Count(p, 0), 0);
    EXPECT_EQ(fileTimes(), 0);

    insert(p[1], 3, 5, "k");
    ASSERT_TRUE(results->DeleteParticipantsTimes(p[1], "other"));
    EXPECT_EQ(*results->Count(p, 3), 1);
    ASSERT_TRUE(results->DeleteParticipantsTimes(p[1], ""));
    EXPECT_EQ(*results->Count(p, 3), 0);
}

TEST_F(ResultsTest, DoubleDetectionWindowOnBothSides) {
    auto p = addParticipants(1);
    define({def(2)});
    insert(p[0], 2, 100);
    const Decimal window = FromInt(5);
    EXPECT_EQ(results->CheckForDoubleDetection(p[0], FromInt(104), window, "F"), -2);
    EXPECT_EQ(results->CheckForDoubleDetection(p[0], FromInt(105), window, "F"), -2);
    EXPECT_EQ(results->CheckForDoubleDetection(p[0], FromInt(96), window, "F"), 2);
    EXPECT_EQ(results->CheckForDoubleDetection(p[0], FromInt(106), window, "F"), 0);
    EXPECT_EQ(results->CheckForDoubleDetection(p[0], FromInt(104), window, "G"), 0);
    EXPECT_TRUE(results->CheckIfTimeAfterFinishTimeLimitExists(p[0], FromInt(99), "f"));
    EXPECT_FALSE(results->CheckIfTimeAfterFinishTimeLimitExists(p[0], FromInt(100), "F"));
}

TEST_F(ResultsTest, ChoosingTheResultOfANewTime) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> stored;  // seconds in results 1, 2, 3 (0 none)
        std::int64_t type, time, want;
        std::vector<std::int64_t> after;  // seconds in results 1..4 afterwards
    } cases[] = {
        {"first empty", {100, 200, 0}, 0, 300, 3, {100, 200, 0, 0}},
        {"all full creates a result", {100, 200, 300}, 0, 400, -4, {100, 200, 300, 0}},
        {"type 2 takes the first", {100, 200, 300}, 2, 400, 1, {100, 200, 300, 0}},
        {"type 3 takes the second", {100, 200, 300}, 3, 400, 2, {100, 200, 300, 0}},
        {"type 1 shifts later times", {100, 200, 0}, 1, 150, 2, {100, 200, 200, 0}},
        {"type 1 shifts all", {100, 200, 0}, 1, 50, 1, {100, 100, 200, 0}},
        {"type 1 creates a result", {100, 200, 300}, 1, 150, -2, {100, 200, 200, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = addParticipants(1);
        if (!results->GetCalculator(1)) define({def(1), def(2), def(3)});
        for (std::int64_t id = 1; id <= 3; ++id)
            if (c.stored[id - 1]) insert(p[0], id, c.stored[id - 1]);
        EXPECT_EQ(results->ReturnEmptyResultID(p[0], 1, "F", c.type, FromInt(c.time)), c.want);
        for (std::int64_t id = 1; id <= 4; ++id) {
            const std::string want = c.after[id - 1] ? std::to_string(c.after[id - 1]) + "/" : "-";
            EXPECT_EQ(timeOf(p[0], id), want) << "result " << id;
        }
        if (c.want == -4 || c.want == -2) {
            EXPECT_EQ(results->GetCalculator(4)->Name(), "Dummy F");
            EXPECT_EQ(results->GetCalculator(4)->TimingPoint(), "F");
            ASSERT_TRUE(results->Delete({4}));
        }
    }
    auto p = addParticipants(1);
    EXPECT_EQ(results->ReturnEmptyResultID(p[0], 1, "", 0, FromInt(1)), 0);  // no result without timing point
}

TEST_F(ResultsTest, TimingPointChangesReachTheirResults) {
    timingPoint("Loop", calculator::kRawDataTimingPointType);
    define({def(1, "loop", "(RAWDATAF)"), def(2, "Other")});
    eventmodel::TimingPoint renamed;
    renamed.Name = "Ring";
    renamed.Type = calculator::kRawDataTimingPointType;
    ASSERT_TRUE(timingPoints->InsertChange("Loop", renamed));
    EXPECT_EQ(results->GetCalculator(1)->TimingPoint(), "Ring");
    EXPECT_EQ((*mdb.Results().GetByID(1))->Location, "Ring");
    EXPECT_EQ(results->GetCalculator(2)->TimingPoint(), "Other");

    renamed.Type = 0;
    ASSERT_TRUE(timingPoints->InsertChange("", renamed));
    EXPECT_EQ(results->GetCalculator(1)->Formula(), "");
    EXPECT_EQ((*mdb.Results().GetByID(1))->Formula, "");
}

TEST_F(ResultsTest, SettingsSetTheModes) {
    ASSERT_TRUE(settings->SaveValue("TimeDifferenceMode", RString("wave"), 0, 0));
    EXPECT_EQ(results->References().StartTimeMode.load(), calculator::GroupTimeMode::kByWave);
    ASSERT_TRUE(settings->SaveValue("TimingIgnoreAfterFinishLimit2", RInt(2), 0, 0));
    EXPECT_EQ(results->References().IgnoreAfterFinishTimeLimit.load(), 2);
}

}  // namespace
}  // namespace qelserver::events::engine::results
