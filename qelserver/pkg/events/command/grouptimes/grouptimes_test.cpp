#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::grouptimes {
namespace {

using eventmodel::decimal::FromInt;
using eventmodel::record::RawJSON;
using eventmodel::variant::RString;

class GroupTimesTest : public engine::enginetest::EventFixture {
protected:
    GroupTimesTest() {
        // 2023-11-14 22:13:20 UTC, 23:13:20 in the event's zone.
        Clock().Set(1'700'000'000);
        SetSetting("EventTimeZone", RString("Europe/Berlin"));
    }

    std::string Setting(std::string_view name) { return E().Settings->GetValueNoError(name).toString(); }
    std::string Log() { return Setting(kStartTimesHistorySetting); }
    std::int64_t AddContestAt(std::int64_t id, std::string name, std::int64_t start, std::int64_t limit = 0) {
        eventmodel::Contest c;
        c.ID = id, c.Name = std::move(name), c.TimeDifference = FromInt(start), c.FinishTimeLimit = FromInt(limit);
        return AddContest(c);
    }
    void AddRange(std::int64_t id, std::int64_t first, std::int64_t last, std::int64_t contest, std::int64_t start) {
        eventmodel::BibRange r;
        r.ID = id, r.BibStart = first, r.BibEnd = last, r.Contest = contest, r.TimeDifference = FromInt(start);
        auto saved = E().BibRanges->InsertChange({r});
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    eventmodel::Decimal ContestStart(std::int64_t id) { return (*E().Contests->GetByID(id))->TimeDifference(); }
    eventmodel::Decimal ContestLimit(std::int64_t id) { return (*E().Contests->GetByID(id))->FinishTimeLimit(); }

    static GroupTime Item(RawJSON id, std::int64_t seconds) { return {.ID = std::move(id), .Time = FromInt(seconds)}; }
    // Returns "ID=Time/Count" per item.
    static std::vector<std::string> Shown(const eventmodel::GroupTimes& g) {
        std::vector<std::string> out;
        for (const auto& i : g.Items.value_or(std::vector<GroupTime>{}))
            out.push_back(i.ID.text + "=" + i.Time.ToString() + "/" + std::to_string(i.Count));
        return out;
    }
    eventmodel::GroupTimes MustGet(std::string_view type) {
        auto g = groups.Get(type);
        EXPECT_TRUE(g) << g.error().Text();
        return g ? *g : eventmodel::GroupTimes{};
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    jobsync::Sync sync{tx, [this](const QELJob&, bool settings) {
                           Solve();
                           E().ModJobIDs->IncModJobID(settings);
                       }};
    GroupTimes groups{E(), sync, Clock()};
    QELJob job;
};

TEST_F(GroupTimesTest, TypeIsCaseInsensitiveAndOthersAreRefusedWithoutWriting) {
    AddContestAt(1, "10 km", 36000);
    EXPECT_EQ(Shown(MustGet("StartTimes")), (std::vector<std::string>{"1=36000/0"}));
    EXPECT_EQ(Shown(MustGet("FINISHTIMELIMITS")), (std::vector<std::string>{"1=0/0"}));

    const auto before = E().ModJobIDs->GetMIDGeneral();
    auto got = groups.Get("starttime");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "unsupported type");
    EXPECT_EQ(lib::log::errors::No(got.error()), -400);
    const Error saved = groups.Save("", "", {Item(RawJSON::Int(1), 1)}, "starttime", job);
    EXPECT_EQ(saved.Text(), "unsupported type");
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), before);
    EXPECT_EQ(ContestStart(1), FromInt(36000));
}

TEST_F(GroupTimesTest, WavesAreCountedUpperCasedAndSorted) {
    SetSetting("TimeDifferenceMode", RString("Wave"));
    SetSetting("WaveStartField", RString("Club"));
    SetSetting("WaveStartTable", RString("3600;A\r\nbad line\r\n1,5;9\r\n"));
    for (const auto& [bib, club] : std::vector<std::pair<int, std::string>>{
             {1, "a"}, {2, "B"}, {3, ""}, {4, "10"}, {5, "z"}, {6, "1a"}, {7, "B"}}) {
        AddParticipant(bib, 0, [&](eventmodel::Participant& p) { p.Club = club; });
    }
    const auto g = MustGet("starttimes");
    EXPECT_EQ(g.Mode, "Wave");
    EXPECT_EQ(g.WaveField, "Club");
    // Integers by number, the rest by collation, the two merged by collation.
    EXPECT_EQ(Shown(g), (std::vector<std::string>{"\"\"=0/1", "\"1A\"=0/1", "\"9\"=1.5/0", "\"10\"=0/1", "\"A\"=3600/1",
                                                  "\"B\"=0/2", "\"Z\"=0/1"}));
    for (const auto& i : *g.Items) EXPECT_TRUE(i.Item.IsEmpty());
}

TEST_F(GroupTimesTest, ContestAndBibRangeItemsCarryTheirRecordAndCount) {
    AddContestAt(1, "10 km", 36000, 50000);
    AddContestAt(2, "5 km", 37000);
    AddRange(7, 1, 100, 1, 36500);
    AddParticipant(1, 1);
    AddParticipant(2, 1);
    AddParticipant(200, 2);

    // "wave" in lower case is no wave mode.
    SetSetting("TimeDifferenceMode", RString("wave"));
    auto g = MustGet("starttimes");
    EXPECT_EQ(Shown(g), (std::vector<std::string>{"1=36000/2", "2=37000/1"}));
    EXPECT_EQ(nlohmann::json::parse((*g.Items)[0].Item.text)["Name"], "10 km");
    EXPECT_EQ(Shown(MustGet("finishtimelimits")), (std::vector<std::string>{"1=50000/2", "2=0/1"}));

    SetSetting("TimeDifferenceMode", RString("BibRange"));
    g = MustGet("starttimes");
    EXPECT_EQ(Shown(g), (std::vector<std::string>{"7=36500/2"}));
    EXPECT_EQ(nlohmann::json::parse((*g.Items)[0].Item.text)["BibEnd"], 100);
}

TEST_F(GroupTimesTest, NoGroupsGiveNullItems) {
    const auto g = MustGet("starttimes");
    EXPECT_FALSE(g.Items.has_value());
}

TEST_F(GroupTimesTest, ChangedContestStartIsSavedAndLoggedOnce) {
    AddContestAt(1, "10 km", 36000);
    AddContestAt(2, "5 km", 37000);
    const auto before = E().ModJobIDs->GetMIDGeneral();

    ASSERT_FALSE(groups.Save("", "", {Item(RawJSON::Int(1), 36060), Item(RawJSON::Int(2), 37000)}, "starttimes", job));
    EXPECT_EQ(ContestStart(1), FromInt(36060));
    EXPECT_EQ(Log(), "\r\n2023-11-14 23:13:20\t1: 10 km\t\t36000\t36060");

    // Nothing differs: no record changes, no line, but the write is counted as a settings write.
    Clock().Advance(std::chrono::seconds(1));
    ASSERT_FALSE(groups.Save("", "", {Item(RawJSON::Int(1), 36060)}, "starttimes", job));
    EXPECT_EQ(Log(), "\r\n2023-11-14 23:13:20\t1: 10 km\t\t36000\t36060");
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), before + 2);
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), E().ModJobIDs->GetMIDSettings());

    // A later change appends, keeping the stored lines as they were.
    ASSERT_FALSE(groups.Save("", "", {Item(RawJSON::Text("2"), 37000 - 1)}, "StartTimes", job));
    EXPECT_EQ(Log(),
              "\r\n2023-11-14 23:13:20\t1: 10 km\t\t36000\t36060\r\n2023-11-14 23:13:21\t2: 5 km\t\t37000\t36999");
}

TEST_F(GroupTimesTest, LogKeepsLinesOfAnyLineEnd) {
    SetSetting(kStartTimesHistorySetting, RString("old one\nold two\r\n"));
    ASSERT_TRUE(groups.AddToStartTimesHistory("W", "", FromInt(0), eventmodel::decimal::Decimal::FromRaw(15)));
    EXPECT_EQ(Log(), "old one\r\nold two\r\n\r\n2023-11-14 23:13:20\tW\t\t0\t0.0015");
}

TEST_F(GroupTimesTest, FinishLimitsAreRewrittenAndNeverLogged) {
    AddContestAt(1, "10 km", 36000, 5000);
    ASSERT_FALSE(groups.Save("", "", {Item(RawJSON::Int(1), 5000)}, "finishtimelimits", job));
    ASSERT_FALSE(groups.Save("", "", {Item(RawJSON::Int(1), 6000)}, "finishtimelimits", job));
    EXPECT_EQ(ContestLimit(1), FromInt(6000));
    EXPECT_EQ(ContestStart(1), FromInt(36000));
    EXPECT_EQ(Log(), "");
}

TEST_F(GroupTimesTest, MissingGroupEndsTheSaveKeepingEarlierOnes) {
    AddContestAt(1, "10 km", 36000);
    const Error err = groups.Save("", "", {Item(RawJSON::Int(1), 1), Item(RawJSON::Int(9), 2)}, "starttimes", job);
    EXPECT_EQ(err.Text(), "contest 9 not found");
    EXPECT_EQ(lib::log::errors::No(err), -404);
    EXPECT_EQ(ContestStart(1), FromInt(1));
}

TEST_F(GroupTimesTest, ModeAndFieldAreSavedOnlyWhenGiven) {
    AddContestAt(1, "10 km", 36000);
    SetSetting("WaveStartField", RString("Club"));
    ASSERT_FALSE(groups.Save("BibRange", "", {}, "starttimes", job));
    EXPECT_EQ(Setting("TimeDifferenceMode"), "BibRange");
    EXPECT_EQ(Setting("WaveStartField"), "Club");

    // An empty mode applies the items by the stored one: here bib ranges, so contest 1 is no group.
    AddRange(1, 1, 10, 1, 0);
    ASSERT_FALSE(groups.Save("", "City", {Item(RawJSON::Int(1), 500)}, "starttimes", job));
    EXPECT_EQ(Setting("WaveStartField"), "City");
    EXPECT_EQ(ContestStart(1), FromInt(36000));
    EXPECT_EQ(Log(), "\r\n2023-11-14 23:13:20\t1: 10 km\t1-10\t0\t500");
}

TEST_F(GroupTimesTest, WaveNamesInAnotherCaseAreTheSameWave) {
    SetSetting("WaveStartTable", RString("3600;A"));
    ASSERT_FALSE(groups.Save("Wave", "Club", {Item(RawJSON::Text("a"), 3600)}, "starttimes", job));
    EXPECT_EQ(Log(), "");
    ASSERT_FALSE(
        groups.Save("Wave", "", {Item(RawJSON::Text("a"), 4000), Item(RawJSON::Int(5), 10)}, "starttimes", job));
    EXPECT_EQ(Log(), "\r\n2023-11-14 23:13:20\tA\t\t3600\t4000\r\n2023-11-14 23:13:20\t5\t\t0\t10");
    const auto table = engine::results::calculator::CreateWaveTimeTable(Setting("WaveStartTable"));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("A"), FromInt(4000));
    EXPECT_EQ(table.at("5"), FromInt(10));

    // Finish limits of waves are stored without comparison and without a log line.
    ASSERT_FALSE(groups.Save("Wave", "", {Item(RawJSON::Text("b"), 7)}, "finishtimelimits", job));
    EXPECT_EQ(Setting("WaveFinishTimeLimitTable"), "7;B");
    EXPECT_EQ(Log(), "\r\n2023-11-14 23:13:20\tA\t\t3600\t4000\r\n2023-11-14 23:13:20\t5\t\t0\t10");
}

}  // namespace
}  // namespace qelserver::events::command::grouptimes
