#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/json.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/participantscmd/internal/cmdtest.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::participantscmd {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::variant::RFloat;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using memdb::gen::PartIDList;
using nlohmann::json;

using cmdtest::ParticipantsCmdTest;

// ---- allocation ----

enum class Call { kNew, kContest, kPID, kRecord, kFreeBib, kInRange };

struct AllocCase {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> held;  // bib, contest
    std::vector<BibRange> ranges;
    std::string forbidden;
    Call call;
    bool firstFree;  // for kFreeBib / kInRange: the max-bib-plus-one flag
    std::int64_t preferred = 0;
    std::int64_t minimum = 0;
    std::int64_t contest = 0;  // kContest, kFreeBib; kPID: index into held
    VariantMap record{};       // kRecord
    std::int64_t want = 0;
};

BibRange R(std::int64_t id, std::int64_t start, std::int64_t end, std::int64_t contest, bool disabled = false,
           std::string filter = "") {
    BibRange r;
    r.ID = id, r.BibStart = start, r.BibEnd = end, r.Contest = contest, r.Disabled = disabled;
    r.Filter = std::move(filter);
    return r;
}

std::vector<std::pair<std::int64_t, std::int64_t>> Run(std::int64_t from, std::int64_t to, std::int64_t contest) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t b = from; b <= to; ++b) out.emplace_back(b, contest);
    return out;
}
template <class... L>
std::vector<std::pair<std::int64_t, std::int64_t>> Cat(L... lists) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

class AllocationTest : public ParticipantsCmdTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AllocationTest, Allocates) {
    const AllocCase& c = GetParam();
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    AddContest(3, "Kids");
    PartIDList pids;
    for (auto [bib, contest] : c.held) pids.push_back(AddParticipant(bib, contest));
    for (const auto& r : c.ranges) AddRange(r.ID, r.BibStart, r.BibEnd, r.Contest, r.Filter, r.Disabled);
    if (!c.forbidden.empty()) SetSetting("ForbiddenBibs", RString(c.forbidden));

    Result<std::int64_t> got;
    switch (c.call) {
        case Call::kNew:
            got = parts.GetNewBib(c.firstFree, c.preferred, c.minimum);
            break;
        case Call::kContest:
            got = parts.GetNewBibInRangesForContest(c.firstFree, c.preferred, c.contest);
            break;
        case Call::kPID:
            got = parts.GetNewBibInRangesForPID(c.firstFree, c.minimum, c.preferred,
                                                pids[static_cast<std::size_t>(c.contest)]);
            break;
        case Call::kRecord:
            got = parts.GetNewBibInRangesForRecord(c.firstFree, c.preferred, c.record);
            break;
        case Call::kFreeBib:
            got = parts.FreeBib(c.firstFree, c.contest, c.preferred, c.minimum);
            break;
        case Call::kInRange:
            got = parts.FreeBibInRange(c.firstFree, c.ranges.at(0).ID);
            break;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_TRUE(NoDummies());
}

const AllocCase kAllocCases[] = {
    {"EmptyEventGivesOne", {}, {}, "", Call::kNew, true, 0, 0, 0, {}, 1},
    {"MinimumIsTheFloor", {}, {}, "", Call::kNew, true, 0, 50, 0, {}, 50},
    {"ForbiddenFirstBibSkipped", {}, {}, "1", Call::kNew, true, 0, 0, 0, {}, 2},
    {"FirstFreeFillsTheGap", {{1, 1}, {2, 1}, {4, 1}}, {}, "", Call::kNew, true, 0, 0, 0, {}, 3},
    {"AfterHighest", {{1, 1}, {2, 1}, {4, 1}}, {}, "", Call::kNew, false, 0, 0, 0, {}, 5},
    {"FirstFreeSkipsForbiddenGap", {{1, 1}, {2, 1}, {4, 1}}, {}, "3", Call::kNew, true, 0, 0, 0, {}, 5},
    {"FirstFreeStepsOverAForbiddenSpan",
     Cat(Run(1, 4, 1), Run(8, 10, 1), Run(12, 12, 1)),
     {},
     "5-7",
     Call::kNew,
     true,
     0,
     0,
     0,
     {},
     11},
    {"FreeBibWithoutMaxBibPlusOneIsFirstFree", {{1, 1}, {2, 1}, {4, 1}}, {}, "", Call::kFreeBib, false, 0, 0, 0, {}, 3},
    {"FreeBibWithMaxBibPlusOneIsAfterHighest", {{1, 1}, {2, 1}, {4, 1}}, {}, "", Call::kFreeBib, true, 0, 0, 0, {}, 5},
    {"PreferredFreeBibWins", {{1, 1}}, {}, "", Call::kNew, true, 7, 0, 0, {}, 7},
    {"PreferredHeldBibLoses", {{1, 1}, {7, 1}}, {}, "", Call::kNew, true, 7, 0, 0, {}, 2},
    {"PreferredBelowMinimumLoses", {}, {}, "", Call::kNew, false, 7, 10, 0, {}, 10},
    {"RangeFirstFree", Run(100, 150, 1), {R(1, 100, 199, 1)}, "", Call::kContest, true, 0, 0, 1, {}, 151},
    {"RangeAfterHighest", Run(100, 150, 1), {R(1, 100, 199, 1)}, "", Call::kContest, false, 0, 0, 1, {}, 151},
    {"RangeFirstFreeTakesTheGap",
     Cat(Run(100, 120, 1), Run(150, 150, 1)),
     {R(1, 100, 199, 1)},
     "",
     Call::kContest,
     true,
     0,
     0,
     1,
     {},
     121},
    {"RangeAfterHighestGoesAboveIt",
     Cat(Run(100, 120, 1), Run(150, 150, 1)),
     {R(1, 100, 199, 1)},
     "",
     Call::kContest,
     false,
     0,
     0,
     1,
     {},
     151},
    {"FullRangeFirstFreeWalksGapsOutsideRanges",
     Cat(Run(100, 109, 1), Run(1, 3, 2), Run(300, 300, 2)),
     {R(1, 100, 109, 1)},
     "",
     Call::kContest,
     true,
     0,
     0,
     1,
     {},
     4},
    {"FullRangeFirstFreeJumpsOverRanges",
     Cat(Run(1, 99, 2), Run(100, 109, 1), Run(300, 300, 2)),
     {R(1, 100, 109, 1)},
     "",
     Call::kContest,
     true,
     0,
     0,
     1,
     {},
     110},
    {"FullRangeAfterHighestFallsBack",
     Cat(Run(100, 109, 1), Run(300, 300, 2)),
     {R(1, 100, 109, 1)},
     "",
     Call::kContest,
     false,
     0,
     0,
     1,
     {},
     301},
    {"PreferredInsideEnabledRange", {}, {R(1, 100, 199, 1)}, "", Call::kContest, false, 120, 0, 1, {}, 120},
    {"PreferredOutsideEnabledRangesLoses", {}, {R(1, 100, 199, 1)}, "", Call::kContest, false, 500, 0, 1, {}, 100},
    {"OwnBibInDisabledRangeKept", {{150, 1}}, {R(1, 100, 199, 1, true)}, "", Call::kPID, false, 150, 1, 0, {}, 150},
    {"OtherFreeBibInDisabledRangeLoses",
     {{150, 1}},
     {R(1, 100, 199, 1, true)},
     "",
     Call::kPID,
     false,
     160,
     1,
     0,
     {},
     200},
    {"NoContestPreferredInsideSomeRangeLoses",
     {{5, 0}},
     {R(1, 100, 199, 1)},
     "",
     Call::kPID,
     false,
     120,
     1,
     0,
     {},
     200},
    {"NoContestPreferredOutsideAllRanges", {{5, 0}}, {R(1, 100, 199, 1)}, "", Call::kPID, false, 500, 1, 0, {}, 500},
    {"FallbackStaysOnRangesEnd", {{199, 2}}, {R(1, 150, 200, 1, true)}, "", Call::kFreeBib, true, 0, 0, 2, {}, 200},
    {"FallbackGoesPastRangesEnd", {{198, 2}}, {R(1, 150, 200, 1, true)}, "", Call::kFreeBib, true, 0, 0, 2, {}, 201},
    {"FallbackSkipsForbidden", {{10, 1}}, {}, "11-12", Call::kNew, false, 0, 0, 0, {}, 13},
    {"DisabledRangeFirstFreeSearchesOutside",
     Cat(Run(1, 5, 1), Run(30, 30, 1)),
     {R(1, 10, 20, 1, true)},
     "",
     Call::kInRange,
     false,
     0,
     0,
     0,
     {},
     6},
    {"DisabledRangeAfterHighestFallsBack",
     Cat(Run(1, 5, 1), Run(30, 30, 1)),
     {R(1, 10, 20, 1, true)},
     "",
     Call::kInRange,
     true,
     0,
     0,
     0,
     {},
     31},
    {"RecordFilterHolds",
     {},
     {R(1, 500, 599, 1, false, "[Sex]=\"f\""), R(2, 100, 199, 1)},
     "",
     Call::kRecord,
     true,
     0,
     0,
     0,
     VariantMap{{"contest", RFloat(1)}, {"Sex", RString("f")}},
     500},
    {"RecordFilterFails",
     {},
     {R(1, 500, 599, 1, false, "[Sex]=\"f\""), R(2, 100, 199, 1)},
     "",
     Call::kRecord,
     true,
     0,
     0,
     0,
     VariantMap{{"contest", RFloat(1)}, {"Sex", RString("m")}},
     100},
};

INSTANTIATE_TEST_SUITE_P(Cases, AllocationTest, ::testing::ValuesIn(kAllocCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParticipantsCmdTest, AllocationErrors) {
    auto unknown = parts.FreeBibInRange(false, 77);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(lib::log::errors::No(unknown.error()), -404);
    auto noPID = parts.BibRanges(12345, nullptr);
    ASSERT_FALSE(noPID);
    EXPECT_EQ(lib::log::errors::No(noPID.error()), -400);
    EXPECT_EQ(noPID.error().Text(), "pid not found");
}

TEST_F(ParticipantsCmdTest, BibRangesApplyFiltersAndChanges) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    AddRange(1, 100, 199, 1, "[Sex]=\"f\"");
    AddRange(2, 200, 299, 1);
    AddRange(3, 300, 399, 2);
    const PartID anna = AddParticipant(5, 1, [](eventmodel::Participant& p) { p.Sex = "f"; });
    const std::int64_t id = *E().Participants->IDByPID(anna);
    auto ids = [](const Result<std::vector<BibRange>>& r) {
        std::vector<std::int64_t> out;
        for (const auto& b : *r) out.push_back(b.ID);
        return out;
    };
    auto own = parts.BibRanges(id, nullptr);
    ASSERT_TRUE(own) << own.error().Text();
    EXPECT_EQ(ids(own), (std::vector<std::int64_t>{1, 2}));
    const VariantMap male{{"Sex", RString("m")}};
    EXPECT_EQ(ids(parts.BibRanges(id, &male)), (std::vector<std::int64_t>{2}));
    const VariantMap moved{{"contest", RString("2")}};
    EXPECT_EQ(ids(parts.BibRanges(id, &moved)), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(parts.BibRanges(0, nullptr)->empty());  // a new record has no contest
    EXPECT_TRUE(NoDummies());
    EXPECT_TRUE(
        engine::enginetest::SameValue(Value("Sex", anna), RString("f")));  // the previews left the stored record alone
}

// ---- renumbering ----

TEST_F(ParticipantsCmdTest, ReassignKeepsAcceptableBibsAndMovesOthers) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    AddRange(1, 100, 199, 1);
    const PartID a = AddParticipant(5, 1);
    const PartID b = AddParticipant(150, 1);
    const PartID c = AddParticipant(7, 1);
    const PartID other = AddParticipant(8, 2);
    ASSERT_FALSE(parts.ReassignBibs("[Contest]=1", true, true, job));
    EXPECT_EQ(Bibs({a, b, c, other}), (std::vector<std::int64_t>{100, 150, 101, 8}));
    EXPECT_EQ(BibHistoryRows(a), 0);  // no history asked for
    ASSERT_FALSE(parts.ReassignBibs("", false, false, job));
    EXPECT_EQ(Bibs({a, b, c, other}), (std::vector<std::int64_t>{100, 150, 101, 8}));
}

TEST_F(ParticipantsCmdTest, ResetNumbersInSortOrderSkippingForbiddenAndHeld) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    PartIDList named;
    for (const char* name : {"Adams", "Baker", "Clark", "Davis"}) {
        named.push_back(AddParticipant(20 + static_cast<std::int64_t>(named.size()), 1,
                                       [&](eventmodel::Participant& p) { p.Lastname = name; }));
    }
    const PartID unselected = AddParticipant(4, 2);
    SetSetting("ForbiddenBibs", RString("2"));
    ASSERT_FALSE(parts.ResetBibs("Lastname DESC", 1, false, "[Contest]=1", true, job));
    EXPECT_EQ(Bibs(named), (std::vector<std::int64_t>{6, 5, 3, 1}));
    EXPECT_EQ(Bib(unselected), 4);
}

TEST_F(ParticipantsCmdTest, ResetInRangesStartsAtTheFirstBib) {
    AddContest(1, "10 km");
    AddRange(1, 100, 199, 1);
    const PartIDList p = {AddParticipant(3, 1), AddParticipant(1, 1), AddParticipant(2, 1)};
    ASSERT_FALSE(parts.ResetBibs("", 110, true, "", true, job));
    EXPECT_EQ(Bibs(p), (std::vector<std::int64_t>{112, 110, 111}));  // sorted by bib
}

TEST_F(ParticipantsCmdTest, ResetRefusedWhenTemporaryBibsWouldOverflow) {
    AddContest(1, "10 km");
    const PartID a = AddParticipant(999'999'998, 1);
    const PartID b = AddParticipant(5, 1);
    Error err = parts.ResetBibs("", 1, false, "", false, job);
    ASSERT_TRUE(err);
    EXPECT_EQ(lib::log::errors::No(err), -400);
    EXPECT_EQ(Bibs({a, b}), (std::vector<std::int64_t>{999'999'998, 5}));
}

TEST_F(ParticipantsCmdTest, SwapExchangesBibsWithHistory) {
    AddContest(1, "10 km");
    const PartID a = AddParticipant(7, 1);
    const PartID b = AddParticipant(9, 1);
    ASSERT_FALSE(parts.SwapBibs(a, b, job));
    EXPECT_EQ(Bibs({a, b}), (std::vector<std::int64_t>{9, 7}));
    EXPECT_EQ(BibHistoryRows(a), 2);
    EXPECT_EQ(BibHistoryRows(b), 1);
    EXPECT_TRUE(parts.SwapBibs(a, 999, job));  // an unknown handle changes nothing
    EXPECT_EQ(Bibs({a, b}), (std::vector<std::int64_t>{9, 7}));
}

TEST_F(ParticipantsCmdTest, BlanksFillFreeBibs) {
    AddContest(3, "Kids");
    AddParticipant(3, 3);
    AddParticipant(4, 3);
    SetSetting("ForbiddenBibs", RString("6"));
    ASSERT_FALSE(parts.CreateBlanks(1, 10, 3, false, job));
    EXPECT_EQ(E().Participants->Count(), 10);
    auto [pid, found] = E().Participants->PIDByBib(10);
    ASSERT_TRUE(found);
    EXPECT_TRUE(engine::enginetest::SameValue(Value("Contest", pid), RInt(3)));
    EXPECT_EQ((*E().Participants->Get(pid))->CreatedBy, "anna");
    ASSERT_FALSE(parts.CreateBlanks(11, 20, 3, true, job));
    EXPECT_EQ(E().Participants->Count(), 20);  // 6 was below this span
    SetSetting("ForbiddenBibs", RString("15-30"));
    ASSERT_FALSE(parts.CreateBlanks(21, 40, 3, true, job));
    EXPECT_EQ(E().Participants->Count(), 30);
}

TEST_F(ParticipantsCmdTest, BlanksRefusedBeyondTheLimits) {
    AddContest(3, "Kids");
    const struct {
        std::int64_t first, last;
    } cases[] = {{1, kMaxBlanksPerCall + 1}, {999'999'990, 1'000'000'000}, {0, 5}};
    for (const auto& c : cases) {
        Error err = parts.CreateBlanks(c.first, c.last, 3, false, job);
        ASSERT_TRUE(err) << c.first << ".." << c.last;
        EXPECT_EQ(lib::log::errors::No(err), -400);
    }
    EXPECT_EQ(E().Participants->Count(), 0);
}

// A participant deleted after the bulk operation chose it, before its write job ran, is left out.
TEST_F(ParticipantsCmdTest, VanishedParticipantSkipped) {
    AddContest(1, "10 km");
    AddRange(1, 100, 199, 1);
    const PartID a = AddParticipant(5, 1);
    const PartID gone = AddParticipant(6, 1);
    const PartID c = AddParticipant(7, 1);

    Error err;
    std::atomic<bool> done = false;
    sync.GlobalMux().Lock();
    {
        lib::testsupport::Threads threads;
        threads.Start([&] {
            err = parts.ReassignBibs("", true, true, job);
            done = true;
        });
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return sync.GlobalMux().Snapshot().waitingWriters == 1; },
                                                "the write job waiting"));
        ASSERT_TRUE(E().Participants->Delete({gone}));
        sync.GlobalMux().Unlock();
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return done.load(); }, "the reassignment"));
    }
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Bibs({a, c}), (std::vector<std::int64_t>{100, 101}));
}

// ---- field retrieval ----

TEST_F(ParticipantsCmdTest, PlainFieldsKeepRequestOrderAndKeys) {
    AddContest(1, "10 km");
    const PartID p = AddParticipant(12, 1, [](eventmodel::Participant& r) { r.Lastname = "Meyer"; });
    auto r = parts.GetFields(p, {"lastname", "Bib", "Bib", "[Bib]+1", "times[]", "NoSuchName!"});
    ASSERT_TRUE(r) << r.error().Text();
    std::vector<std::string> keys;
    for (const auto& item : r->items) keys.push_back(item.Key);
    EXPECT_EQ(keys, (std::vector<std::string>{"lastname", "Bib", "Bib", "[Bib]+1", "times[]", "NoSuchName!"}));
    EXPECT_EQ(r->items[0].Value.text, "\"Meyer\"");
    EXPECT_EQ(r->items[1].Value.text, "12");
    EXPECT_EQ(r->items[3].Value.text, "13");
    EXPECT_EQ(r->items[4].Value.text.front(), '[');
}

TEST_F(ParticipantsCmdTest, TimesListResults) {
    AddContest(1, "10 km");
    AddResult(1, "Finish");
    AddResult(2, "Seconds", "", "", "s.kk");
    AddResult(3, "Place", "dCount(\"[T1]<\" & [T1])");  // reads other participants
    AddResult(4, "Empty");
    const PartID p = AddParticipant(12, 1);
    const PartID q = AddParticipant(13, 1);
    SetTime(p, 1, eventmodel::decimal::FromInt(3725));
    SetTime(p, 2, Decimal::FromRaw(12345));
    SetTime(q, 1, eventmodel::decimal::FromInt(3000));
    SetOverwrite(p, 2, Decimal::FromRaw(12345));
    Solve();

    const json times = Fields(p, {"TIMES[]"})["TIMES[]"];
    ASSERT_EQ(times.size(), 6u);  // finish time limit, T0, then the four results
    EXPECT_EQ(times[0].value("ID", 0), -2);
    EXPECT_EQ(times[1].value("ID", 99), 0);
    EXPECT_EQ(
        times[2],
        json::parse(
            R"({"ID":1,"Name":"Finish","Text":"1:02:05,00","FullText":"01:02:05.0","Info":"","Overwritten":false})"))
        << times[2].dump();
    EXPECT_EQ(times[3]["FullText"], "1.2345");
    EXPECT_EQ(times[3]["Overwritten"], true);
    EXPECT_EQ(times[4], json::parse(R"({"ID":3,"Name":"Place","Text":"?","FullText":"?"})")) << times[4].dump();
    EXPECT_EQ(times[5], json::object());  // no time

    const json onDemand = Fields(p, {"timesrt[]"})["timesrt[]"];
    ASSERT_EQ(onDemand.size(), 6u);
    EXPECT_EQ(onDemand[4].value("ID", 0), 3);
    EXPECT_NE(onDemand[4].value("Text", "?"), "?");
}

TEST_F(ParticipantsCmdTest, RanksAnswerOnlyWhatIsCalculated) {
    AddContest(1, "10 km");
    AddResult(1, "Finish");
    eventmodel::Ranking overall;
    overall.ID = 1, overall.Name = "Overall", overall.GroupName = "All";
    overall.Sort = std::vector<std::string>{"dCount(\"[T1]<\" & [T1])"};  // reads other participants: not real-time
    ASSERT_TRUE(E().Rankings->InsertChange({overall}));
    const PartID p = AddParticipant(12, 1);
    SetTime(p, 1, eventmodel::decimal::FromInt(3600));
    Solve();
    const json plain = Fields(p, {"RANKS[]"})["RANKS[]"];
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], json::parse(R"({"ID":1,"Name":"Overall","GroupName":"All","Rank":"?","RankMax":"?"})"))
        << plain[0].dump();
    const json rt = Fields(p, {"RanksRT[]"})["RanksRT[]"];
    ASSERT_EQ(rt.size(), 1u);
    EXPECT_TRUE(rt[0]["Rank"].is_number_integer()) << rt[0].dump();
    EXPECT_TRUE(rt[0]["RankMax"].is_number_integer());
    EXPECT_EQ(Fields(p, {"TEAMSCORES[]"})["TEAMSCORES[]"], json::array());
}

TEST_F(ParticipantsCmdTest, NoContestGivesEmptyLegsAndSplits) {
    const PartID p = AddParticipant(12, 0);
    const json out = Fields(p, {"LEGS[]", "SPLITS[OVERALL]"});
    EXPECT_EQ(out["LEGS[]"], json::object());
    EXPECT_EQ(out["SPLITS[OVERALL]"], json::object());
}

// One contest from 10:00:00 with the splits Km5, Water (internal), Finish and the leg Run from Km5 to
// the finish. a passes all three, b misses Water, c has no time at all.
class SplitsJsonTest : public ParticipantsCmdTest {
protected:
    void SetUp() override {
        eventmodel::Contest c;
        c.ID = 1, c.Name = "10 km", c.TimeFormat = "h:mm:ss", c.TimeDifference = kT0;
        AddContest(c);
        split(1, "Km5", "TP1", 5000, 10);
        split(2, "Water", "TPW", 7000, 20, eventmodel::split::kInternal);
        split(3, "Finish", "TPF", 10000, 30);
        split(4, "Run", "", 0, 1000, eventmodel::split::kLeg, 1, 3);
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        c_ = AddParticipant(3, 1);
        AddRead(a, "TP1", at(25));
        AddRead(a, "TPW", at(35));
        AddRead(a, "TPF", at(50));
        AddRead(b, "TP1", at(24));
        AddRead(b, "TPF", at(55));
        Solve();
    }
    void split(std::int64_t id, std::string name, std::string tp, std::int64_t metres, std::int64_t order,
               std::int64_t type = eventmodel::split::kOrdinary, std::int64_t from = 0, std::int64_t to = 0) {
        if (!tp.empty()) AddTimingPoint(tp);
        eventmodel::Split s;
        s.ID = id, s.Contest = 1, s.Name = std::move(name), s.TimingPoint = std::move(tp);
        s.Distance = eventmodel::decimal::FromInt(metres), s.DistanceUnit = "m", s.OrderPos = order;
        s.SplitType = type, s.SectorFrom = from, s.SectorTo = to;
        auto saved = E().Splits->InsertChange({s});
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    static Decimal at(int minutes) { return kT0 + eventmodel::decimal::FromInt(minutes * 60); }
    nlohmann::ordered_json Ordered(PartID pid, const std::string& name) {
        auto r = parts.GetFields(pid, {name});
        EXPECT_TRUE(r) << r.error().Text();
        return r ? nlohmann::ordered_json::parse(r->MarshalJSON())[name] : nlohmann::ordered_json();
    }
    static std::vector<std::string> Keys(const nlohmann::ordered_json& o) {
        std::vector<std::string> out;
        for (const auto& [k, v] : o.items()) out.push_back(k);
        return out;
    }
    static constexpr Decimal kT0 = eventmodel::decimal::FromInt(36000);
    PartID a = 0, b = 0, c_ = 0;
};

TEST_F(SplitsJsonTest, SplitsInOrderWithRanksOfTheKindAsked) {
    using V = std::vector<std::string>;
    const auto overall = Ordered(a, "splits[overall]");
    ASSERT_EQ(Keys(overall), (V{"Km5", "Water", "Finish"})) << overall.dump();
    EXPECT_EQ(Keys(overall["Km5"]), (V{"TOD", "TOD.Decimal", "Gun", "Chip", "Sector", "Rank", "RankMax", "SpeedOrPace",
                                       "Predicted", "FromBackup", "BackupOffset"}))
        << overall["Km5"].dump();
    EXPECT_EQ(overall["Km5"]["Rank"], 2);  // b was faster there
    EXPECT_EQ(overall["Km5"]["RankMax"], 2);
    EXPECT_EQ(overall["Finish"]["Rank"], 1);
    EXPECT_EQ(overall["Km5"]["Predicted"], false);
    EXPECT_EQ(overall["Water"]["SpeedOrPace"], "");  // internal splits show none
    EXPECT_NE(overall["Km5"]["SpeedOrPace"], "");
    for (const char* name : {"Km5", "Water", "Finish"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        EXPECT_EQ(overall[name]["Gun"], json::parse(eventmodel::variant::MarshalJSON(Value(n + ".Predicted.Gun", a))));
        EXPECT_EQ(overall[name]["TOD.Decimal"],
                  json::parse(eventmodel::variant::MarshalJSON(Value(n + ".Predicted.TOD.Decimal", a))));
    }
    const auto plain = Ordered(a, "SPLITS[]");
    EXPECT_FALSE(plain["Km5"].contains("Rank")) << plain.dump();
    EXPECT_EQ(Ordered(a, "SPLITS[GENDER]")["Finish"]["Rank"], 1);

    // No time at all: no splits. b missed Water: it is predicted there, with no rank.
    EXPECT_EQ(Ordered(c_, "SPLITS[OVERALL]"), nlohmann::ordered_json::object());
    const auto forB = Ordered(b, "SPLITS[OVERALL]");
    ASSERT_TRUE(forB.contains("Water")) << forB.dump();
    EXPECT_EQ(forB["Water"]["Predicted"], true) << forB.dump();
    EXPECT_FALSE(forB["Water"].contains("Rank")) << forB.dump();
}

TEST_F(SplitsJsonTest, LegsFromTheirSectors) {
    using V = std::vector<std::string>;
    const auto legs = Ordered(a, "LEGS[AGEGROUP]");
    ASSERT_EQ(Keys(legs), (V{"Run"})) << legs.dump();
    EXPECT_EQ(legs["Run"]["Decimal"], json::parse(eventmodel::variant::MarshalJSON(Value("Run.Predicted.Decimal", a))));
    EXPECT_EQ(Keys(Ordered(a, "LEGS[]")["Run"]), (V{"Decimal", "Time", "SpeedOrPace", "Predicted"}));
    EXPECT_EQ(Ordered(c_, "LEGS[OVERALL]"), nlohmann::ordered_json::object());
}

// ---- changes on a temporary record ----

struct AgeCase {
    const char* name;
    std::string eventDate;
    std::int64_t contestDay;  // the participant's contest's day; 0: no contest
    VariantMap changes;
    std::string wantDOB;  // "" empty
};

TEST_F(ParticipantsCmdTest, AgeAndYearSetTheDateOfBirth) {
    const AgeCase cases[] = {
        {"age from the contest date", "2024-06-10", 6, {{"Age", RFloat(30)}}, "1994-06-15"},
        {"age from the event date", "2020-03-01", 0, {{"Age", RString("30")}}, "1990-03-01"},
        {"age without a reference keeps the date", "", 0, {{"Age", RInt(30)}}, "1980-05-05"},
        {"age landing on 29 February of a common year", "2024-02-29", 1, {{"Age", RInt(1)}}, ""},
        {"year", "", 0, {{"Year", RInt(1990)}}, "1990-01-01"},
        {"year 0 clears", "", 0, {{"Year", RInt(0)}}, ""},
        {"date of birth with an empty age",
         "2024-06-15",
         1,
         {{"DateOfBirth", RString("2001-02-03")}, {"Age", RString("")}},
         "2001-02-03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting("EventDate", RString(c.eventDate));
        eventmodel::Contest contest;
        contest.ID = 1;
        contest.Name = "10 km";
        contest.Day = c.contestDay;
        AddContest(contest);
        const PartID p = AddParticipant(12, c.contestDay > 0 ? 1 : 0, [](eventmodel::Participant& r) {
            r.DateOfBirth = eventmodel::date::New(1980, 5, 5);
        });
        EXPECT_EQ(WithChanges(p, {"DateOfBirth"}, c.changes)["DateOfBirth"],
                  c.wantDOB.empty() ? json("") : json(c.wantDOB));
        EXPECT_TRUE(engine::enginetest::SameValue(Value("DateOfBirth", p),
                                                  eventmodel::variant::RDate(eventmodel::date::New(1980, 5, 5))));
        EXPECT_TRUE(NoDummies());
        ASSERT_TRUE(E().Participants->Delete({p}));
    }
}

TEST_F(ParticipantsCmdTest, AgeGroupsAssignedUnlessGivenExplicitly) {
    AddContest(1, "10 km");
    eventmodel::AgeGroup m40, w40;
    m40.ID = 11, m40.Contest = 0, m40.Name = "M40", m40.Sex = "m", m40.AGSet = 1;
    m40.DateStart = eventmodel::date::New(1975, 1, 1), m40.DateEnd = eventmodel::date::New(1984, 12, 31);
    w40 = m40;
    w40.ID = 12, w40.Name = "W40", w40.Sex = "f";
    ASSERT_TRUE(E().AgeGroups->InsertChange({m40, w40}));
    SetSetting("EventDate", RString("2024-05-01"));
    const PartID p = AddParticipant(12, 1, [](eventmodel::Participant& r) {
        r.Sex = "m";
        r.DateOfBirth = eventmodel::date::New(1980, 1, 1);
        r.AgeGroup1 = 11;
    });
    EXPECT_EQ(WithChanges(p, {"AgeGroup1"}, {{"Sex", RString("f")}})["AgeGroup1"], 12);
    EXPECT_EQ(WithChanges(p, {"AgeGroup1", "AgeGroup2"}, {{"Sex", RString("f")}, {"AgeGroup2", RInt(5)}}),
              json::parse(R"({"AgeGroup1":11,"AgeGroup2":5})"));
    EXPECT_EQ(WithChanges(p, {"AgeGroup1"}, {{"Club", RString("TV")}})["AgeGroup1"], 11);  // nothing that decides
    // A new record gets its groups from the changes whatever they are.
    EXPECT_EQ(
        WithChanges(0, {"AgeGroup1", "Club"}, {{"Club", RString("TV")}, {"Sex", RString("f")}, {"Year", RInt(1980)}}),
        json::parse(R"({"AgeGroup1":12,"Club":"TV"})"));
    EXPECT_TRUE(NoDummies());
}

TEST_F(ParticipantsCmdTest, TemporaryRecordGoneAfterAnError) {
    AddContest(1, "10 km");
    const PartID p = AddParticipant(12, 1);
    auto* db = dynamic_cast<database::sqlite::SQLite*>(&E().Tables().DB());
    ASSERT_NE(db, nullptr);
    // Rankings not loaded yet and unreadable now: the pseudo-field's error ends the call.
    ASSERT_TRUE(db->Exec("DROP TABLE rankings; CREATE VIEW rankings AS SELECT 1/0 AS x"));
    auto r = parts.GetFieldsWithChanges(p, {"Bib", "RANKS[]"}, {{"Sex", RString("f")}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("rankings"), std::string::npos) << r.error().Text();
    EXPECT_TRUE(NoDummies());
    auto unknown = parts.GetFieldsWithChanges(999, {"Bib"}, {});
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(NoDummies());
}

}  // namespace
}  // namespace qelserver::events::command::participantscmd
