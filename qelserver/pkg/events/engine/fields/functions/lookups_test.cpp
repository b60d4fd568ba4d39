// The look-ups of entry fees, settings, direct-debit amounts, eligibility, fitting contests, chips and
// first names on an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/information/information.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
namespace dec = eventmodel::decimal;

class LookupsTest : public enginetest::EventFixture {
protected:
    // The texts of the call's values for pids; "<empty>" marks the empty value.
    std::vector<std::string> texts(const std::string& call) {
        auto l = Values(call, pids);
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < l->Len(); ++i) {
            const Variant v = l->Item(i);
            out.push_back(vt::IsEmpty(v) ? "<empty>" : v.toString());
        }
        return out;
    }
    // Saves the rules; returns their IDs.
    std::vector<std::int64_t> addRules(std::vector<eventmodel::EntryFee> rules) {
        auto ids = E().EntryFees->InsertChange(rules);
        EXPECT_TRUE(ids) << (ids ? "" : ids.error().Text());
        return ids ? *ids : std::vector<std::int64_t>{};
    }
    static eventmodel::EntryFee rule(std::string name, const char* fee, std::int64_t contest = 0) {
        eventmodel::EntryFee r;
        r.Name = std::move(name);
        r.Fee = *dec::FromString(fee);
        r.Contest = contest;
        r.DateStart = eventmodel::date::New(1900, 1, 1), r.DateEnd = eventmodel::date::New(2100, 1, 1);
        r.RegStart = eventmodel::date::ZeroDate, r.RegEnd = eventmodel::date::New(2100, 1, 1);
        return r;
    }

    PartIDList pids;
};

TEST_F(LookupsTest, EntryFeeAmountAndNamePerRunOfIDs) {
    const auto ids = addRules({rule("Adult", "25.50"), rule("Child", "10")});
    ASSERT_EQ(ids.size(), 2u);
    for (std::int64_t bib : {1, 2, 3, 4}) pids.push_back(AddParticipant(bib, 1));
    const std::string a = std::to_string(ids[0]), c = std::to_string(ids[1]);
    // Runs of equal IDs, an unknown ID in the middle and as the first value.
    const std::string sorted = "choose([Bib]; " + a + "; " + a + "; 999; " + c + ")";
    const std::string unknownFirst = "choose([Bib]; 999; " + c + "; " + c + "; 999)";
    EXPECT_EQ(texts("entryFeeAmount(" + sorted + ")"), (std::vector<std::string>{"25.5", "25.5", "<empty>", "10"}));
    EXPECT_EQ(texts("entryFeeName(" + sorted + ")"), (std::vector<std::string>{"Adult", "Adult", "", "Child"}));
    EXPECT_EQ(texts("entryFeeAmount(" + unknownFirst + ")"),
              (std::vector<std::string>{"<empty>", "10", "10", "<empty>"}));
    EXPECT_EQ(texts("entryFeeName(" + unknownFirst + ")"), (std::vector<std::string>{"", "Child", "Child", ""}));
    EXPECT_EQ(texts("entryFeeAmount()"), (std::vector<std::string>(4, "<empty>")));

    Dependency dep;
    FuncEntryFeeAmount(E().EntryFees.get()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
}

TEST_F(LookupsTest, HasEntryFeeFollowsTheRuleContest) {
    const auto ids = addRules({rule("All", "5"), rule("Only 2", "7", 2)});
    ASSERT_EQ(ids.size(), 2u);
    pids = {AddParticipant(1, 1), AddParticipant(2, 2)};
    const std::string all = std::to_string(ids[0]), two = std::to_string(ids[1]);
    EXPECT_EQ(texts("hasEntryFee(" + all + ")"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(texts("hasEntryFee(" + two + ")"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(texts("hasEntryFee(999)"), (std::vector<std::string>{"0", "0"}));

    // The answer reads the rules and the participant's contest: both must be dependencies.
    Dependency dep;
    FuncHasEntryFee(E().EntryFees.get()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
    EXPECT_GT(dep.GetEntityIDs().size(), 1u);  // also the participant fields the rules read
}

TEST_F(LookupsTest, EntryFeeMatrixCellsAndDependency) {
    addRules({rule("Adult", "20")});
    pids = {AddParticipant(1, 1), AddParticipant(2, 1)};
    // Each participant's own three values reach the engine.
    for (int column : {2, 4}) {
        const std::string want =
            E().EntryFees->EntryFeeMatrixValue("[Bib]=1", 0, dec::FromInt(column), nullptr).toString();
        const std::string call = "entryfeematrix(if([Bib]=1; \"[Bib]=1\"; \"x\"); 0; " + std::to_string(column) + ")";
        EXPECT_EQ(texts(call)[0], want) << call;
    }
    EXPECT_EQ(texts("entryfeematrix(\"\"; 99; 4)"), (std::vector<std::string>(2, "<empty>")));
    EXPECT_EQ(texts("entryfeematrix(\"\"; 1)"), (std::vector<std::string>(2, "<empty>")));

    Dependency dep;
    FuncEntryfeeMatrix(E().EntryFees.get()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
    EXPECT_TRUE(dep.InterRecordDependency);
}

TEST_F(LookupsTest, SettingReadsOnlyAllowedNames) {
    SetSetting("CreditorID", vt::RString("DE98ZZZ09999999999"));
    SetSetting("SEPAFILE_Bank", vt::RString("Bank A"));
    SetSetting("EventPassword", vt::RString("hidden"));
    pids = {AddParticipant(1, 1), AddParticipant(2, 1)};
    struct Case {
        const char* call;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"setting(\"creditorid\")", {"DE98ZZZ09999999999", "DE98ZZZ09999999999"}},
        {"setting(\"SepaFile_bank\")", {"Bank A", "Bank A"}},
        {"setting(\"SepaFile_Missing\")", {"<empty>", "<empty>"}},
        {"setting(\"EventPassword\")", {"ERR:not_allowed", "ERR:not_allowed"}},
        {"setting(\"CreditorIDX\")", {"ERR:not_allowed", "ERR:not_allowed"}},
        {"setting(\"\")", {"ERR:not_allowed", "ERR:not_allowed"}},
        {"setting(if([Bib]=1; \"EventPassword\"; \"CreditorID\"))", {"ERR:not_allowed", "DE98ZZZ09999999999"}},
        {"setting()", {"<empty>", "<empty>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.call), c.want) << c.call;

    Dependency dep;
    FuncSetting(E().Settings.get()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(LookupsTest, SepaAmountByParticipantID) {
    pids = AddParticipants(12, 1);
    const auto amounts = texts(
        "sepaAmount(\"12;15.50\n7;3\n5;x\n1\n"
        "11;1;2\")");
    ASSERT_EQ(amounts.size(), 12u);
    EXPECT_EQ(amounts[11], "15.5");
    EXPECT_EQ(amounts[6], "3");
    EXPECT_EQ(amounts[4], "0");        // not a number
    EXPECT_EQ(amounts[0], "<empty>");  // "1" alone, and "12;..." is not ID 1
    EXPECT_EQ(amounts[10], "1");       // the second field only
    EXPECT_EQ(amounts[1], "<empty>");
}

TEST_F(LookupsTest, IsEligibleByAgeSexAndContest) {
    eventmodel::Contest men;
    men.ID = 1, men.Name = "Men 1980-99", men.Sex = "m";
    men.AgeStart = eventmodel::date::New(1980, 1, 1), men.AgeEnd = eventmodel::date::New(1999, 12, 31);
    AddContest(men);
    eventmodel::Contest open;
    open.ID = 2, open.Name = "Open", open.Sex = "MF";
    open.AgeStart = eventmodel::date::New(1800, 1, 1), open.AgeEnd = eventmodel::date::New(2100, 1, 1);
    AddContest(open);
    const auto person = [](const char* sex, eventmodel::Date born) {
        return [=](eventmodel::Participant& p) { p.Sex = sex, p.DateOfBirth = born; };
    };
    pids = {AddParticipant(1, 1, person("M", eventmodel::date::New(1990, 6, 1))),
            AddParticipant(2, 1, person("f", eventmodel::date::New(1990, 6, 1))),
            AddParticipant(3, 1, person("m", eventmodel::date::New(1975, 6, 1))),
            AddParticipant(4, 7, person("m", eventmodel::date::New(1990, 6, 1)))};  // contest 7 does not exist
    struct Case {
        const char* call;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"isEligible()", {"1", "0", "0", "0"}},
        {"isEligible(1990)", {"1", "0", "1", "0"}},  // the year stands for 1 January
        {"isEligible(1979)", {"0", "0", "0", "0"}},
        {"isEligible(#2000-01-01#)", {"0", "0", "0", "0"}},  // one day after the latest
        {"isEligible(#1999-12-31#; \"M\")", {"1", "1", "1", "0"}},
        {"isEligible(1990; \"\")", {"1", "1", "1", "0"}},     // an empty sex: only the ages count
        {"isEligible(NULL)", {"0", "0", "0", "0"}},           // the zero date of 1899
        {"isEligible(1990; NULL; 1)", {"1", "0", "1", "1"}},  // the own sex, the given contest
        {"isEligible(1990; \"m\"; 99)", {"0", "0", "0", "0"}},
        {"isEligible(1990; \"m\"; NULL)", {"1", "1", "1", "0"}},  // the own contest
        {"isEligible(1800; \"f\"; 2)", {"1", "1", "1", "1"}},     // the earliest day itself
        {"isEligible(1800; \"x\"; 2)", {"0", "0", "0", "0"}},     // a sex the contest does not name
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.call), c.want) << c.call;

    Dependency dep;
    FuncIsEligible(E().Participants.get(), E().Contests.get(), &Registry()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Contests->EntityID()));
}

TEST_F(LookupsTest, ChipFileHasIgnoresCase) {
    pids = {AddParticipant(1, 1), AddParticipant(2, 1)};
    const std::string call = "ChipFileHas(if([Bib]=1; \"abc1\"; \"ZZZ\"))";
    EXPECT_EQ(texts(call), (std::vector<std::string>{"0", "0"}));  // no chip file
    ASSERT_TRUE(E().Chipfile->Set("ABC1;1\r\nDEF2;2"));
    EXPECT_EQ(texts(call), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(texts("ChipFileHas(\"def2\")"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(texts("ChipFileHas()"), (std::vector<std::string>{"0", "0"}));

    Dependency dep;
    FuncChipFileHas(E().Chipfile.get()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Chipfile->EntityID()));
}

// Participants 1..4 with bibs 1..4; 1 and 2 carry chips, 3 carries the second chip of 1's code in
// upper case.
class HasChipTest : public LookupsTest {
protected:
    HasChipTest() {
        const auto chips = [](const char* t1, const char* t2) {
            return [=](eventmodel::Participant& p) { p.Transponder1 = t1, p.Transponder2 = t2; };
        };
        pids = {AddParticipant(1, 1, chips("AA1", "")), AddParticipant(2, 1, chips("BB2", "")),
                AddParticipant(3, 1, chips("", "CC3")), AddParticipant(4, 1, chips("", ""))};
    }
    // The same code for everyone as a literal and as a value computed per participant.
    void expectBoth(const std::string& code, const std::vector<std::string>& want) {
        EXPECT_EQ(texts("hasChip(\"" + code + "\")"), want) << code;
        EXPECT_EQ(texts("hasChip(if([Bib]>0; \"" + code + "\"; \"\"))"), want) << code << " evaluated";
    }
    // One code per participant, so each goes its own way.
    std::vector<std::string> perParticipant(const std::string& c1, const std::string& c2, const std::string& c3,
                                            const std::string& c4) {
        return texts("hasChip(choose([Bib]; \"" + c1 + "\"; \"" + c2 + "\"; \"" + c3 + "\"; \"" + c4 + "\"))");
    }
};

TEST_F(HasChipTest, TranspondersWithoutChipFile) {
    expectBoth("aa1", {"1", "0", "0", "0"});  // letter case ignored
    expectBoth("cc3", {"0", "0", "1", "0"});  // the second transponder
    expectBoth("", {"0", "0", "0", "0"});
    expectBoth("4", {"0", "0", "0", "0"});  // bibs count only when the chip file maps bibs to bibs
    EXPECT_EQ(perParticipant("aa1", "AA1", "cc3", ""), (std::vector<std::string>{"1", "0", "1", "0"}));
    EXPECT_EQ(texts("hasChip()"), (std::vector<std::string>(4, "0")));

    SetSetting("ChipFileBibToBib", vt::RInt(1));
    expectBoth("4", {"0", "0", "0", "1"});
    EXPECT_EQ(perParticipant("1", "1", "3", "4"), (std::vector<std::string>{"1", "0", "1", "1"}));
}

TEST_F(HasChipTest, ChipFileInBibMode) {
    // The chip file names the bib that carries the chip, whatever the transponders say.
    ASSERT_TRUE(E().Chipfile->Set("XX9;2\r\nAA1;3\r\nNOBODY;77"));
    expectBoth("xx9", {"0", "1", "0", "0"});
    expectBoth("AA1", {"0", "0", "1", "0"});
    expectBoth("nobody", {"0", "0", "0", "0"});
    expectBoth("BB2", {"0", "1", "0", "0"});  // not in the chip file: the transponders decide
    EXPECT_EQ(perParticipant("xx9", "XX9", "aa1", "NOBODY"), (std::vector<std::string>{"0", "1", "1", "0"}));
}

TEST_F(HasChipTest, ChipFileInTranspondersMode) {
    // The identification replaces the code and is searched among the transponders.
    SetSetting("ChipFileSearchTransponder", vt::RBool(true));
    ASSERT_TRUE(E().Chipfile->Set("X1;aa1\r\nX3;CC3"));
    expectBoth("x1", {"1", "0", "0", "0"});
    expectBoth("X3", {"0", "0", "1", "0"});
    expectBoth("AA1", {"1", "0", "0", "0"});  // a code the chip file lacks stays
    EXPECT_EQ(perParticipant("x1", "x1", "x3", "bb2"), (std::vector<std::string>{"1", "0", "1", "0"}));

    Dependency dep;
    FuncHasChip(E().Chipfile.get(), E().Indexes.get(), &Registry()).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Chipfile->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID()));
}

TEST_F(HasChipTest, IndexFollowsChangedTransponders) {
    expectBoth("AA1", {"1", "0", "0", "0"});
    const lib::qelbase::job::QELJob job;
    auto up = E().Participants->UpdateParticipant(
        pids[3], {{memdb::participants::participant::kTransponder1, vt::RString("aa1")}}, false, false, job);
    ASSERT_TRUE(up) << up.error.Text();
    Solve();
    expectBoth("AA1", {"1", "0", "0", "1"});
}

// Percentiles as a test sets them, with the filters asked for.
class FixedQuantiles final : public QuantileReader {
public:
    std::map<std::pair<std::string, std::int64_t>, Variant> values;  // (filter, percent) -> value
    mutable std::vector<std::string> asked;
    Variant DQuantile(std::string_view expr, std::string_view filter, std::int64_t percent, std::int64_t,
                      GetValueEnv*) const override {
        asked.push_back(std::string(expr) + " | " + std::string(filter));
        auto it = values.find({std::string(filter), percent});
        return it == values.end() ? Variant{} : it->second;
    }
};

TEST_F(LookupsTest, FittingContestsByStartWindows) {
    AddTimingPoint("Start");
    AddResult(1, "Start", "", "Start");
    for (std::int64_t id : {1, 2, 3, 4}) {
        eventmodel::Contest c;
        c.ID = id, c.Name = "C" + std::to_string(id), c.StartResult = id == 3 ? 0 : 1;
        AddContest(c);
    }
    const auto at = [](std::int64_t s) { return dec::FromInt(s); };
    auto quantiles = std::make_shared<FixedQuantiles>();
    const std::string f1 = "T1>0 AND [Status]=0 AND [Contest]=1", f2 = "T1>0 AND [Status]=0 AND [Contest]=2";
    // Contest 1: 60 s apart, so the margins are the least ones: [35970, 36180).
    quantiles->values[{f1, 10}] = vt::RDecimal(at(36000));
    quantiles->values[{f1, 90}] = vt::RDecimal(at(36060));
    // Contest 2: 400 s apart, margin 100 s: [39500, 40500). Contest 4: nobody, so [-30, 120).
    quantiles->values[{f2, 10}] = vt::RDecimal(at(39600));
    quantiles->values[{f2, 90}] = vt::RDecimal(at(40000));

    struct Starter {
        std::int64_t contest;
        std::vector<std::int64_t> reads;
        std::string want;
    };
    const Starter starters[] = {
        {1, {36000}, "1"},
        {1, {35970}, "1"},  // the lower bound belongs to the window
        {1, {36180}, ""},   // the upper one does not; the own contest needs no read at all
        {1, {39700}, "2"},
        {2, {}, "2"},                // no read: the own contest only
        {2, {36010, 39800}, "1;2"},  // window order
        {3, {36000}, "3"},           // no start result: the own contest alone
        {4, {60}, "4"},
        {1, {-10, 100}, "4"},
    };
    for (const Starter& s : starters) {
        pids.push_back(AddParticipant(static_cast<std::int64_t>(pids.size()) + 1, s.contest));
        for (std::int64_t t : s.reads) AddRead(pids.back(), "Start", at(t));
    }
    StartWindowSources sources{.contests = E().Contests.get(),
                               .results = E().Results.get(),
                               .timingPoints = E().TimingPoints.get(),
                               .splits = E().Splits.get(),
                               .rawData = E().RawData.get(),
                               .quantiles = quantiles};
    const FuncFittingContests fn(sources, &Registry());
    const FieldParams none({});
    auto got = fn.GetValueMulti(pids, none, nullptr);
    ASSERT_EQ(got->Len(), static_cast<std::int64_t>(std::size(starters)));
    for (std::size_t i = 0; i < std::size(starters); ++i) {
        EXPECT_EQ(got->Item(static_cast<std::int64_t>(i)).toString(), starters[i].want) << "starter " << i;
    }
    EXPECT_EQ(quantiles->asked.size(), 6u);  // two per contest with a start result, once per call
    EXPECT_EQ(quantiles->asked.front(), "T1 | " + f1);

    // A start timing point that subtracts T0 asks for the times after T0.
    SetSetting("TimingSubstractT0", vt::RBool(true));
    quantiles->asked.clear();
    (void)fn.GetValueMulti(pids, none, nullptr);
    ASSERT_FALSE(quantiles->asked.empty());
    EXPECT_EQ(quantiles->asked.front(), "T1+T0 | T1+T0>0 AND [Status]=0 AND [Contest]=1");

    // Through the registry: a contest without start result needs no percentiles.
    EXPECT_EQ(texts("fittingContests()")[6], "3");
}

// First names with their bearers as the reference data counts them (names upper-cased); counts the
// look-ups and can be made to fail.
class NameCounts final : public lib::information::NamesSource {
public:
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;  // name -> (men, women)
    bool failing = false;
    std::atomic<int> asked{0};

    lib::log::errors::Result<std::optional<lib::information::NameInfo>> GetName(std::string_view name) override {
        ++asked;
        if (failing) return std::unexpected(lib::log::errors::New("names unreadable"));
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        const auto it = counts.find(key);
        if (it == counts.end()) return std::optional<lib::information::NameInfo>();
        return lib::information::NameInfo{key, it->second.first, it->second.second};
    }
    lib::log::errors::Result<void> UpdateName(const lib::information::NameInfo&) override { return {}; }
    lib::log::errors::Result<std::vector<std::string>> FrequentNames(std::string_view, std::int64_t) override {
        return std::vector<std::string>{};
    }
};

TEST_F(LookupsTest, SexAndFrequencyOfFirstNames) {
    lib::testsupport::ReferenceData keep;
    auto names = std::make_shared<NameCounts>();
    names->counts = {{"JOHN", {1000, 10}}, {"ALEX", {100, 90}}, {"KIM", {50, 50}},
                     {"MARIA", {3, 500}},  {"NOONE", {0, 0}},   {"LENA", {0, 7}}};
    lib::information::Bind(nullptr, nullptr, names, nullptr);
    struct Case {
        const char* firstname;
        const char* sex;
        const char* frequency;
    };
    const Case cases[] = {
        {"John", "m", "1010"},                            // 1,000 men and 10 women
        {"alex", "m/f", "190"},                           // 100 men and 90 women
        {"Kim", "f/m", "100"},                            // equal numbers
        {"Maria", "f", "503"},       {"Lena", "f", "7"},  // no men at all
        {"Noone", "", "0"},                               // known, but nobody bears it
        {"Zork-Alex", "m/f", "190"},                      // the first known part of a double name counts
        {"Zork Kim", "f/m", "100"},  {"Alex-John", "m/f", "190"}, {"Zork", "", "0"}, {"", "", "0"},
    };
    for (const Case& c : cases) {
        pids.push_back(AddParticipant(static_cast<std::int64_t>(pids.size()) + 1, 1,
                                      [&](eventmodel::Participant& p) { p.Firstname = c.firstname; }));
    }
    const auto sexes = texts("getSex([Firstname])");
    const auto frequencies = texts("getNameFrequency([Firstname])");
    ASSERT_EQ(sexes.size(), std::size(cases));
    ASSERT_EQ(frequencies.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sexes[i], cases[i].sex) << cases[i].firstname;
        EXPECT_EQ(frequencies[i], cases[i].frequency) << cases[i].firstname;
    }
    EXPECT_EQ(texts("getSex()")[0], "");
    EXPECT_EQ(texts("getNameFrequency()")[0], "0");
    const int before = names->asked.load();
    EXPECT_EQ(texts("getSex(\"John\")"), std::vector<std::string>(std::size(cases), "m"));
    EXPECT_EQ(names->asked.load() - before, 1) << "one look-up per name and call";

    names->failing = true;
    EXPECT_EQ(texts("getSex([Firstname])"), std::vector<std::string>(std::size(cases), ""));
    EXPECT_EQ(texts("getNameFrequency([Firstname])"), std::vector<std::string>(std::size(cases), "0"));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
