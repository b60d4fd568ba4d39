#include "qelserver/pkg/events/command/times/times.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <gtest/gtest.h>

#include <re2/re2.h>
#include <functional>
#include <string>
#include <vector>

#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/events/command/times/internal/duration.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::times {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
namespace st = eventmodel::times_add;

PassingToProcess Passing(std::int64_t bib, std::int64_t seconds, std::string tp = "Finish") {
    PassingToProcess p;
    p.Bib = bib, p.TimingPoint = std::move(tp), p.Time = FromInt(seconds);
    return p;
}

// The event every passing case starts from: contest 1 starting at 10:00 with results 1 and 2 at the
// timing point "Finish" (type 0, double detection window 5 s), bib 120 in contest 1, bib 130 in no
// contest, bib range 200-400 for contest 2.
class TimesAddTest : public engine::enginetest::EventFixture {
public:
    TimesAddTest() {
        job.UserNameForHistory = "anna";
        eventmodel::Contest c;
        c.ID = 1, c.Name = "10 km", c.TimeDifference = FromInt(36000);
        AddContest(c);
        AddContest(2, "5 km");
        AddTimingPoint(eventmodel::TimingPoint{.Name = "Finish", .DDT = 5});
        AddResult(1, "Finish1", "", "Finish");
        AddResult(2, "Finish2", "", "Finish");
        AddResult(9, "Net", "[T1]-[T0]");
        eventmodel::BibRange r;
        r.ID = 1, r.BibStart = 200, r.BibEnd = 400, r.Contest = 2;
        auto saved = E().BibRanges->InsertChange({r});
        EXPECT_TRUE(saved) << saved.error().Text();
        AddParticipant(120, 1);
        AddParticipant(130, 0);
    }

    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::int64_t StoredID(std::int64_t bib) { return *E().Participants->IDByPID(Pid(bib)); }
    std::optional<Decimal> TimeOf(std::int64_t bib, std::int64_t result) {
        const auto t = E().Results->GetTime(Pid(bib), result, false, nullptr);
        return t ? std::optional<Decimal>(t->DecimalTime) : std::nullopt;
    }
    // Returns the raw data stored last.
    eventmodel::RawData LastRaw() {
        auto rows = E().RawData->GetEntries({}, {}, -1, 1, "ID");
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows && !rows->empty() ? *rows->front() : eventmodel::RawData{};
    }
    Added Add(std::vector<PassingToProcess> passings, std::vector<std::string> fields = {}, std::int64_t filter = 0) {
        return times.Add(fields, filter, false, std::move(passings), job);
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    jobsync::Sync sync{tx, [this](const QELJob&, bool settings) {
                           Solve();
                           E().ModJobIDs->IncModJobID(settings);
                       }};
    grouptimes::GroupTimes groups{E(), sync, Clock()};
    Times times{E(), sync, groups};
    QELJob job;
};

struct PassingCase {
    std::string name;
    std::function<void(TimesAddTest&)> setup;
    PassingToProcess passing;
    std::int64_t status;
    std::int64_t resultID;
    std::int64_t filedForBib;  // whose stored ID the raw data carries; 0 none, -1 a marker
    std::int64_t contestFilter = 0;
};

PassingToProcess With(PassingToProcess p, const std::function<void(PassingToProcess&)>& change) {
    change(p);
    return p;
}
PassingToProcess Chip(std::string code, std::int64_t seconds) {
    PassingToProcess p;
    p.TimingPoint = "Finish", p.Time = FromInt(seconds), p.Passing.Transponder = std::move(code);
    return p;
}
PassingToProcess Marker(PassingToProcess p, std::int64_t resultID = 0) {
    p.Passing.IsMarker = true;
    p.ResultID = resultID;
    return p;
}
void Setting(TimesAddTest& t, std::string_view name, std::int64_t v) { t.SetSetting(name, RInt(v)); }
void FinishPoint(TimesAddTest& t, const std::function<void(eventmodel::TimingPoint&)>& change) {
    eventmodel::TimingPoint tp{.Name = "Finish", .DDT = 5};
    change(tp);
    auto r = t.E().TimingPoints->InsertChange("Finish", tp);
    ASSERT_TRUE(r) << r.error().Text();
}
void Chips(TimesAddTest& t, std::string_view text) { ASSERT_TRUE(t.E().Chipfile->Set(text)); }
void Transponder(TimesAddTest& t, std::int64_t bib, std::string code, bool second = false) {
    auto up = t.E().Participants->UpdateParticipant(
        t.Pid(bib),
        {{second ? memdb::participants::participant::kTransponder2 : memdb::participants::participant::kTransponder1,
          RString(std::move(code))}},
        true, false, QELJob{});
    ASSERT_TRUE(up) << up.error.Text();
}

const std::vector<PassingCase>& Cases() {
    static const std::vector<PassingCase> cases = {
        {"KnownBibTakesTheFirstFreeResult", {}, Passing(120, 40000), st::kFiled, 1, 120},
        {"OwnResultID", {}, With(Passing(120, 40000), [](auto& p) { p.ResultID = 2; }), st::kFiled, 2, 120},
        {"UnknownBibIsCreatedInItsRangesContest", {}, Passing(300, 40000), st::kFiledNewParticipant, 1, 300},
        {"NeverCreate", [](auto& t) { Setting(t, "TimingDontCreateNotExisting", 1); }, Passing(300, 40000),
         st::kNoParticipant, 0, 0},
        {"UnknownChipCreatesAbove50000", {}, Chip("X9", 40000), st::kFiledNewParticipant, 1, 50001},
        {"UnknownChipCreatesAboveTheHighestBib", [](auto& t) { t.AddParticipant(50732, 0); }, Chip("X9", 40000),
         st::kFiledNewParticipant, 1, 50733},
        {"UnknownChipWithCreationOnlyForBibs", [](auto& t) { Setting(t, "TimingDontCreateNotExisting", 2); },
         Chip("X9", 40000), st::kNoParticipant, 0, 0},
        {"NoBibNoChip", {}, Passing(0, 40000), st::kNoParticipant, 0, 0},
        {"MarkerWithoutParticipant", {}, Marker(Passing(999, 40000), 4), st::kNotAParticipantTime, 4, -1},
        {"MarkerWithoutParticipantNeverCreating", [](auto& t) { Setting(t, "TimingDontCreateNotExisting", 1); },
         Marker(Chip("X9", 40000), 4), st::kNotAParticipantTime, 4, -1},
        {"MarkerOfAParticipantIsATime", {}, Marker(Passing(120, 40000)), st::kFiled, 1, 120},
        {"ChipFileNamesTheBib", [](auto& t) { Chips(t, "A1;120"); }, Chip("a1", 40000), st::kFiled, 1, 120},
        {"ChipFileSearchTransponder",
         [](auto& t) {
             Chips(t, "A1;T-77");
             t.SetSetting("ChipFileSearchTransponder", RInt(1));
             Transponder(t, 130, "t-77", true);
         },
         Chip("A1", 40000), st::kFiled, 1, 130},
        {"TransponderField", [](auto& t) { Transponder(t, 130, "Q5"); }, Chip("q5", 40000), st::kFiled, 1, 130},
        {"TransponderCustomField",
         [](auto& t) {
             eventmodel::CustomField f;
             f.Name = "Chip2", f.FieldType = eventmodel::CustomFieldType::kTransponder, f.Enabled = true;
             auto ids = t.E().CustomFields->InsertChange({f});
             ASSERT_TRUE(ids) << ids.error().Text();
             ASSERT_TRUE(t.E().CustomFields->SaveValue(t.Pid(130), ids->front(), RString("CF1"), true, nullptr));
         },
         Chip("CF1", 40000), st::kFiled, 1, 130},
        {"BibToBibAlways",
         [](auto& t) {
             Setting(t, "ChipFileBibToBib", 2);
             Transponder(t, 130, "123");
         },
         Passing(123, 40000), st::kFiled, 1, 130},
        {"BibToBibWhenTheChipFileKnowsIt",
         [](auto& t) {
             Setting(t, "ChipFileBibToBib", 1);
             Chips(t, "500;120");
         },
         Passing(500, 40000), st::kFiled, 1, 120},
        {"BibToBibLeavesUnknownBibs", [](auto& t) { Setting(t, "ChipFileBibToBib", 1); }, Passing(120, 40000),
         st::kFiled, 1, 120},
        {"UnknownTimingPoint", {}, Passing(120, 40000, "Nowhere"), st::kIgnoredByRules, 0, 120},
        {"UnknownTimingPointWithResultID",
         {},
         With(Passing(120, 40000, "Nowhere"), [](auto& p) { p.ResultID = 2; }),
         st::kFiled,
         2,
         120},
        {"TimingPointRule",
         [](auto& t) {
             eventmodel::TimingPointRule rule;
             rule.DecoderID = "D1", rule.TimingPoint = "Finish";
             ASSERT_TRUE(t.E().TimingPointRules->InsertChange(rule));
         },
         With(Passing(120, 40000, "Elsewhere"), [](auto& p) { p.Passing.DeviceID = "d1"; }), st::kFiled, 1, 120},
        {"RawDataOnlyPoint", [](auto& t) { FinishPoint(t, [](auto& tp) { tp.Type = 9; }); }, Passing(120, 40000),
         st::kRawDataOnly, 0, 120},
        {"BeforeTheTimingPointsWindow",
         [](auto& t) { FinishPoint(t, [](auto& tp) { tp.IgnoreBefore = FromInt(40001); }); }, Passing(120, 40000),
         st::kIgnoredByRules, 0, 120},
        {"AfterTheTimingPointsWindow",
         [](auto& t) { FinishPoint(t, [](auto& tp) { tp.IgnoreAfter = FromInt(39999); }); }, Passing(120, 40000),
         st::kIgnoredByRules, 0, 120},
        {"OtherContestThanTheFilter", {}, Passing(120, 40000), st::kIgnoredByRules, 0, 120, 2},
        {"NoContestPassesTheFilter", {}, Passing(130, 40000), st::kFiled, 1, 130, 2},
        {"BeforeTheStart", [](auto& t) { FinishPoint(t, [](auto& tp) { tp.IgnorePS = 1; }); }, Passing(120, 35000),
         st::kBeforeStart, 0, 120},
        {"AfterTheFinishLimit",
         [](auto& t) {
             Setting(t, "TimingIgnoreAfterFinishLimit2", 1);
             eventmodel::Contest c = (*t.E().Contests->GetByID(1))->Model();
             c.FinishTimeLimit = FromInt(39999);
             ASSERT_TRUE(t.E().Contests->InsertChange(1, c));
         },
         Passing(120, 40000), st::kAfterFinishLimit, 0, 120},
        {"AfterTheFinishLimitWithoutLaterTime",
         [](auto& t) {
             Setting(t, "TimingIgnoreAfterFinishLimit2", 2);
             eventmodel::Contest c = (*t.E().Contests->GetByID(1))->Model();
             c.FinishTimeLimit = FromInt(39999);
             ASSERT_TRUE(t.E().Contests->InsertChange(1, c));
         },
         Passing(120, 40000), st::kFiled, 1, 120},
        {"TimeAlreadyInTheIgnoreResult",
         [](auto& t) {
             FinishPoint(t, [](auto& tp) { tp.IgnoreIfTimeIn = 2; });
             t.SetTime(t.Pid(120), 2, FromInt(100));
         },
         Passing(120, 40000), st::kIgnoredByRules, 0, 120},
        {"DoubleDetectionWithinTheWindow", [](auto& t) { t.SetTime(t.Pid(120), 1, FromInt(39997)); },
         Passing(120, 40000), st::kDoubleDetection, 0, 120},
        {"NextResultOutsideTheWindow", [](auto& t) { t.SetTime(t.Pid(120), 1, FromInt(39994)); }, Passing(120, 40000),
         st::kFiled, 2, 120},
        {"ReplacesALaterTimeWithinTheWindow", [](auto& t) { t.SetTime(t.Pid(120), 1, FromInt(40003)); },
         Passing(120, 40000), st::kReplacedLater, 1, 120},
        {"NoWindowWithOwnResult", [](auto& t) { t.SetTime(t.Pid(120), 1, FromInt(39997)); },
         With(Passing(120, 40000), [](auto& p) { p.ResultID = 2; }), st::kFiled, 2, 120},
        {"AllResultsFullCreatesOne",
         [](auto& t) {
             t.SetTime(t.Pid(120), 1, FromInt(30000));
             t.SetTime(t.Pid(120), 2, FromInt(31000));
         },
         Passing(120, 40000), st::kFiledResultsChanged, 10, 120},
        {"ExcludedOrderID", [](auto& t) { t.SetSetting("TimingIgnoredOrderIDs", RString("5")); },
         With(Passing(120, 40000), [](auto& p) { p.Passing.OrderID = 5; }), st::kIgnoredByRules, 0, 120},
        {"SpecialResultIsIgnored",
         {},
         With(Passing(120, 40000), [](auto& p) { p.ResultID = -2; }),
         st::kIgnoredByRules,
         -2,
         120},
    };
    return cases;
}

class PassingCases : public TimesAddTest, public ::testing::WithParamInterface<PassingCase> {};

TEST_P(PassingCases, StatusResultAndRawData) {
    const PassingCase& c = GetParam();
    if (c.setup) c.setup(*this);
    ASSERT_FALSE(HasFatalFailure());
    const Added added = Add({c.passing}, {}, c.contestFilter);
    ASSERT_FALSE(added.error) << added.error.Text();
    ASSERT_EQ(added.items.size(), 1u);
    const TimesAddResponseItem& item = added.items[0];
    const eventmodel::RawData raw = LastRaw();
    EXPECT_EQ(item.Status, c.status);
    EXPECT_EQ(item.ResultID, c.resultID);
    EXPECT_FALSE(item.Fields.has_value());
    EXPECT_EQ(raw.Result, eventmodel::RawData::ResultFor(c.status, c.resultID));
    EXPECT_EQ(raw.PID, c.filedForBib > 0 ? StoredID(c.filedForBib) : c.filedForBib);
    EXPECT_EQ(raw.Time, c.passing.Time);
    EXPECT_FALSE(raw.Invalid);
    if (c.status == st::kNoParticipant || c.status == st::kNotAParticipantTime) {
        EXPECT_EQ(item.RawDataID, 0);
        EXPECT_EQ(item.TimingPoint, "");
    } else {
        EXPECT_EQ(item.RawDataID, raw.ID);
        EXPECT_EQ(item.TimingPoint, raw.TimingPoint);
    }
    if (eventmodel::times_add::IsFiled(c.status) || c.status == st::kReplacedLater) {
        EXPECT_EQ(TimeOf(c.filedForBib, c.resultID), c.passing.Time);
        EXPECT_EQ(item.ResultName, c.resultID == 10 ? "Dummy Finish" : "Finish" + std::to_string(c.resultID));
    }
}

INSTANTIATE_TEST_SUITE_P(Add, PassingCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TimesAddTest, CreatedParticipantsCarryTheirPassing) {
    const Added added = Add({Passing(300, 40000), Chip(" X9 ", 40000)});
    ASSERT_FALSE(added.error) << added.error.Text();
    auto ranged = E().Participants->Get(Pid(300));
    ASSERT_TRUE(ranged);
    EXPECT_EQ((*ranged)->Contest, 2);
    EXPECT_EQ((*ranged)->Lastname, "300");
    EXPECT_EQ((*ranged)->Firstname, "N.N.");
    EXPECT_EQ((*ranged)->CreatedBy, "anna");
    auto chipped = E().Participants->Get(Pid(50001));
    ASSERT_TRUE(chipped);
    EXPECT_EQ((*chipped)->Contest, 0);
    EXPECT_EQ((*chipped)->Transponder1, "X9");
    EXPECT_EQ((*chipped)->Lastname, "50001");
}

TEST_F(TimesAddTest, TimeIsRelativeToTheStartAndStoredAsReceived) {
    const Added added = Add({Passing(120, 40000), Passing(130, 40000)});
    ASSERT_FALSE(added.error) << added.error.Text();
    EXPECT_EQ(added.items[0].Time, FromInt(4000));
    EXPECT_EQ(added.items[1].Time, FromInt(40000));
    EXPECT_EQ(TimeOf(120, 1), FromInt(40000));

    SetSetting("TimingSubstractT0", RInt(1));
    ASSERT_FALSE(Add({Passing(120, 41000)}).error);
    EXPECT_EQ(TimeOf(120, 2), FromInt(5000));
}

TEST_F(TimesAddTest, StartTransponderSetsTheContestStartOnEveryRead) {
    eventmodel::Contest c = (*E().Contests->GetByID(1))->Model();
    c.StartTransponder = 9999;
    ASSERT_TRUE(E().Contests->InsertChange(1, c));
    Clock().Set(1'700'000'000);
    const auto before = E().ModJobIDs->GetMIDGeneral();

    const Added added = Add({Passing(9999, 36100, "Start"), Passing(9999, 36200, "Finish")});
    ASSERT_FALSE(added.error) << added.error.Text();
    for (const auto& item : added.items) {
        EXPECT_EQ(item.Status, st::kNotAParticipantTime);
        EXPECT_EQ(item.Time, Decimal{});
        EXPECT_EQ(item.RawDataID, 0);
    }
    EXPECT_EQ((*E().Contests->GetByID(1))->TimeDifference(), FromInt(36200));
    EXPECT_EQ(E().Settings->GetValueNoError("ContestHistory").toString(),
              "\r\n2023-11-14 22:13:20\t1: 10 km\t\t36000\t36100\r\n2023-11-14 22:13:20\t1: 10 km\t\t36100\t36200");
    // Once per read with the settings flag, once for the write job.
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), before + 3);
    EXPECT_EQ(E().ModJobIDs->GetMIDSettings(), before + 2);
    EXPECT_EQ(LastRaw().Result, -st::kNotAParticipantTime);
    EXPECT_EQ(LastRaw().PID, 0);
}

TEST_F(TimesAddTest, OwnResultThatTakesNoTimesEndsTheBatch) {
    struct Case {
        std::string name;
        std::int64_t resultID;
        std::string error;
    };
    const Case cases[] = {
        {"formula result", 9, "cannot insert time, result is formula result"},
        {"unknown result", 77, "result unknown"},
        {"unknown negative result", -5, "result unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().RawData->Delete({}, {}));
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        auto refused = With(Passing(130, 40000), [&](auto& p) { p.ResultID = c.resultID; });
        const Added added = Add({Passing(120, 40000), refused, Passing(130, 40010)});
        ASSERT_TRUE(added.error);
        EXPECT_EQ(added.error.Text(), c.error);
        EXPECT_EQ(lib::log::errors::No(added.error), -400);
        ASSERT_EQ(added.items.size(), 3u);
        EXPECT_EQ(added.items[0].Status, st::kFiled);
        EXPECT_EQ(TimeOf(120, 1), FromInt(40000)) << "the passing before it stays stored";
        EXPECT_EQ(added.items[1].RawDataID, 0);
        EXPECT_EQ(added.items[2].RawDataID, 0);
        EXPECT_FALSE(TimeOf(130, 1)) << "the batch ended at the refused passing";
        auto count = E().RawData->Count({}, {});
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, 1);
    }
}

TEST_F(TimesAddTest, EmptyBatchWritesAndLogsNothing) {
    lib::testsupport::CapturedLog log;
    const auto before = E().ModJobIDs->GetMIDGeneral();
    const Added added = Add({});
    EXPECT_FALSE(added.error);
    EXPECT_TRUE(added.items.empty());
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), before);
    EXPECT_FALSE(log.sink->Has("Added"));
}

TEST_F(TimesAddTest, LogLineCountsThePassingsGiven) {
    lib::testsupport::CapturedLog log;
    ASSERT_FALSE(Add({Passing(120, 40000), Passing(0, 40000)}).error);
    const std::string text = log.sink->Text();
    const RE2 line("\"msg\":\"Added 2 time\\(s\\) in [0-9hm.]+(ns|\u00b5s|ms|s)\"");
    EXPECT_TRUE(RE2::PartialMatch(text, line)) << text;
}

TEST_F(TimesAddTest, ReturnFieldsPerParticipant) {
    // Every passing has a participant: one evaluation for the batch.
    Added added = Add({Passing(120, 40000), Passing(130, 40000)}, {"Bib", "Contest"});
    ASSERT_FALSE(added.error) << added.error.Text();
    ASSERT_TRUE(added.items[1].Fields.has_value());
    EXPECT_EQ(added.items[0].Fields->at("Bib").text, "120");
    EXPECT_EQ(added.items[0].Fields->at("Contest").text, "1");
    EXPECT_EQ(added.items[1].Fields->at("Bib").text, "130");

    // A passing without participant gets an empty map, the others their values.
    Setting(*this, "TimingDontCreateNotExisting", 1);
    added = Add({Passing(999, 40100), Marker(Passing(998, 40100)), Passing(120, 40100)}, {"Bib"});
    ASSERT_FALSE(added.error) << added.error.Text();
    ASSERT_TRUE(added.items[0].Fields.has_value());
    EXPECT_TRUE(added.items[0].Fields->empty());
    EXPECT_TRUE(added.items[1].Fields->empty());
    EXPECT_EQ(added.items[2].Fields->at("Bib").text, "120");
}

TEST(ElapsedText, GoDurationForm) {
    using std::chrono::nanoseconds;
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0s"},
        {830, "830ns"},
        {830'000, "830\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {12'040'000, "12.04ms"},
        {1'500'000'000, "1.5s"},
        {62'500'000'000, "1m2.5s"},
        {3'600'000'000'000, "1h0m0s"},
        {7'384'000'000'001, "2h3m4.000000001s"},
        {-1'500'000, "-1.5ms"},
    };
    for (const auto& [ns, want] : cases) EXPECT_EQ(internal::ElapsedText(nanoseconds(ns)), want) << ns;
}

}  // namespace
}  // namespace qelserver::events::command::times
