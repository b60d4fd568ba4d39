// The team score field family: the grammar of names in the ID and the name form, text forms that
// parse back, evaluation through the calculators, dependencies, sorting, simplifying and copying.
#include "qelserver/pkg/events/engine/fields/teamscorefields/teamscorefields.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::teamscorefields {
namespace {

using eventmodel::decimal::FromInt;
using Mode = IsFieldMode;

class TeamScoreFieldsTest : public enginetest::EventFixture {
protected:
    TeamScoreFieldsTest() {
        AddContest(1, "10 km");
        AddResult(5, "Finish");
        family = std::make_shared<TeamScoreFields>(*E().TeamScores, Registry(), E().LogAugmentor);
    }
    void define(std::int64_t id, std::string name) {
        eventmodel::TeamScore d;
        d.ID = id;
        d.Name = std::move(name);
        d.ResultID1 = 5;
        d.MinTotal = d.MaxTotal = 2;
        d.Assigning1 = "Club";
        auto r = E().TeamScores->InsertChange(d);
        ASSERT_TRUE(r) << r.error().Text();
        ASSERT_EQ(*r, id);
    }
    const teamscorefields::Field* parse(std::string_view name, Mode mode) {
        held = family->GetField(name, mode, nullptr);
        return dynamic_cast<const teamscorefields::Field*>(held.get());
    }
    std::string textOf(const FieldPtr& f) { return f ? f->ToString(false, 0) : "-"; }

    std::shared_ptr<TeamScoreFields> family;
    FieldPtr held;
};

constexpr LapFieldType kNoLap = static_cast<LapFieldType>(0);

TEST_F(TeamScoreFieldsTest, NamesInTheIDAndTheNameForm) {
    define(3, "Relay");
    define(1, "A");
    define(2, "A.B");
    define(4, "TS3");
    define(6, "\xce\x90 Team");  // ΐ: its upper case is three characters, six bytes
    struct Want {
        std::int64_t id;
        int code;
        std::int64_t index = 0;
        LapFieldType kind = kNoLap;
        std::string member = "";
        std::string indexText = "-";
    };
    struct Case {
        std::string name;
        Mode mode;
        std::optional<Want> want;
    };
    const std::string hundred = "TS3.P(1)." + std::string(91, 'x');
    const std::vector<Case> cases = {
        {"ts3.rank", Mode::kBuiltIn, Want{3, 1}},
        {"TS03.RANK", Mode::kAll, Want{3, 1}},
        {"TS+3.Rank", Mode::kBuiltIn, Want{3, 1}},
        {"TS-3.Rank", Mode::kBuiltIn, std::nullopt},
        {"TS 3.Rank", Mode::kBuiltIn, std::nullopt},
        {"TS3.Rank", Mode::kUserNames, Want{4, 1}},
        {"TS18446744073709551619.Rank", Mode::kBuiltIn, std::nullopt},  // 2^64 + 3
        {"Relay.Rank", Mode::kBuiltIn, std::nullopt},
        {"relay.rank", Mode::kUserNames, Want{3, 1}},
        {"A.B.Rank", Mode::kUserNames, std::nullopt},  // A comes first and "B.Rank" is no sub-field
        {"a.rank.th", Mode::kUserNames, Want{1, 3}},
        {"\xce\x90 team.Rank.P", Mode::kUserNames, Want{6, 2}},
        {"\xce\x90 team.P(1).Bib", Mode::kUserNames, Want{6, 62, 0, kNoLap, "Bib", "1"}},
        {"TS3.gender", Mode::kBuiltIn, Want{3, 4}},
        {"TS3.Laps.Sum.Decimal", Mode::kBuiltIn, Want{3, 51}},
        {"TS3.LapTimeSum", Mode::kBuiltIn, Want{3, 51}},
        {"TS3.LapTimeTeamPenaltyLapsText", Mode::kBuiltIn, Want{3, 41}},
        {"TS3.Time2", Mode::kBuiltIn, Want{3, 10, 2}},
        {"TS3.DecimalTimePrev4", Mode::kBuiltIn, Want{3, 13, 4}},
        {"TS3.Time5", Mode::kBuiltIn, std::nullopt},
        {"TS3.TimeText0", Mode::kBuiltIn, std::nullopt},
        {"TS3.DecimalTime", Mode::kBuiltIn, std::nullopt},
        {"TS3.P(1).Lastname", Mode::kBuiltIn, Want{3, 62, 0, kNoLap, "Lastname", "1"}},
        {"TS3.P(1).", Mode::kBuiltIn, std::nullopt},
        {"TS3.P().X", Mode::kBuiltIn, std::nullopt},
        {"TS3.P1.", Mode::kBuiltIn, Want{3, 62, 0, kNoLap, "", "1"}},
        {"TS3.P2.Contest.Name", Mode::kBuiltIn, Want{3, 62, 0, kNoLap, "Contest.Name", "2"}},
        {"TS3.P([A)]).X", Mode::kBuiltIn, Want{3, 62, 0, kNoLap, "X", "[A)]"}},
        {"TS3.P(\"\xce\x90\").Bib", Mode::kBuiltIn, Want{3, 62, 0, kNoLap, "Bib", "\"\xce\x90\""}},
        {"TS3.TeamLap(2)", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kText, "", "2"}},
        {"TS3.TeamLap(2).decimal", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kDecimal, "", "2"}},
        {"TS3.TeamLap(2).Gun.Text", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kGun, "", "2"}},
        {"TS3.TeamLap(2).P.", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kP, "", "2"}},
        {"TS3.TeamLap(2).X", Mode::kBuiltIn, std::nullopt},
        {"TS3.TeamLap().Gun", Mode::kBuiltIn, std::nullopt},
        {"TS3.Lap(2)", Mode::kBuiltIn, Want{3, 64, 0, LapFieldType::kText, "", "2"}},
        {"TS3.Lap(2+1).tod.decimal", Mode::kBuiltIn, Want{3, 64, 0, LapFieldType::kTODDecimal, "", "2+1"}},
        {"TS3.LapTimeTeamBib4", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kP, "Bib", "4"}},
        {"TS3.L4.Bib", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kP, "Bib", "4"}},
        {"TS3.TeamLap(4).P.Bib", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kP, "Bib", "4"}},
        {"TS3.LapTimeTeamBibX", Mode::kBuiltIn, std::nullopt},
        {"TS3.LapTimeTeamAbs4", Mode::kBuiltIn, Want{3, 63, 0, LapFieldType::kAbsDecimal, "", "4"}},
        {"TS3.LapTime+07", Mode::kBuiltIn, Want{3, 64, 0, LapFieldType::kDecimal, "", "7"}},
        {"TS3.LapTimeText2", Mode::kBuiltIn, Want{3, 64, 0, LapFieldType::kText, "", "2"}},
        {"TS3.X2.Bib", Mode::kBuiltIn, std::nullopt},
        {"TS3.Lx.Bib", Mode::kBuiltIn, std::nullopt},
        {"TS3Rank", Mode::kBuiltIn, std::nullopt},
        {"TS5.Rank", Mode::kBuiltIn, std::nullopt},
        {hundred, Mode::kBuiltIn, Want{3, 62, 0, kNoLap, std::string(91, 'x'), "1"}},
        {hundred + "x", Mode::kBuiltIn, std::nullopt},
    };
    ASSERT_EQ(hundred.size(), 100u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
        const teamscorefields::Field* f = parse(c.name, c.mode);
        if (!c.want) {
            EXPECT_EQ(f, nullptr) << textOf(held);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->TSID, c.want->id);
        EXPECT_EQ(static_cast<int>(f->SubField), c.want->code);
        EXPECT_EQ(f->Index(), c.want->index);
        EXPECT_EQ(f->LapField(), c.want->kind);
        EXPECT_EQ(f->ForwardText(), c.want->member);
        EXPECT_EQ(textOf(f->IndexField()),
                  c.want->indexText == "-" ? "-" : textOf(Registry().GetField(c.want->indexText, nullptr)));
    }
}

TEST(SplitParam, BracketsCountQuotesDoNot) {
    struct Case {
        std::string_view text, param;
    };
    for (const Case& c : std::vector<Case>{{"(1)", "1"},
                                           {"(a(b)c).X", "a(b)c"},
                                           {"([A)])x", "[A)]"},
                                           {"(\"a)b\")", "\"a"},
                                           {"(a", ""},
                                           {"x(a)", ""},
                                           {"(a])", ""},
                                           {"()", ""}}) {
        EXPECT_EQ(TeamScoreFields::splitParam(c.text), c.param) << c.text;
    }
}

TEST_F(TeamScoreFieldsTest, EveryTextFormParsesBack) {
    define(3, "Relay");
    struct Made {
        SubFieldTeamScore code;
        std::int64_t index;
        const char* indexText;
        LapFieldType kind;
        const char* member;
    };
    std::vector<Made> made;
    for (int c = 0; c <= 61; ++c) {
        const bool timed = c == 10 || c == 11 || (c >= 13 && c <= 16);
        made.push_back({static_cast<SubFieldTeamScore>(c), timed ? 3 : 0, nullptr, kNoLap, ""});
    }
    made.push_back({SubFieldTeamScore::kParticipantField, 0, "[Bib]-100", kNoLap, "Lastname"});
    made.push_back({SubFieldTeamScore::kParticipantField, 0, "2", kNoLap, ""});
    for (int k = 1; k <= 9; ++k) {
        const auto kind = static_cast<LapFieldType>(k);
        const char* member = k == 9 ? "Bib" : "";
        made.push_back({SubFieldTeamScore::kTeamLap, 0, "3", kind, member});
        made.push_back({SubFieldTeamScore::kLap, 0, "[Bib]", kind, member});
    }
    for (bool byName : {false, true}) {
        for (const Made& m : made) {
            const FieldPtr index = m.indexText ? Registry().GetField(m.indexText, nullptr) : nullptr;
            const FieldPtr f = family->newField(m.code, 3, m.index, index, m.kind, byName, m.member);
            const std::string text = f->ToString(false, 0);
            SCOPED_TRACE(text);
            EXPECT_EQ(text.starts_with("Relay."), byName);
            const teamscorefields::Field* back = parse(text, byName ? Mode::kUserNames : Mode::kBuiltIn);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->TSID, 3);
            EXPECT_EQ(back->SubField, m.code);
            EXPECT_EQ(back->Index(), m.index);
            EXPECT_EQ(back->LapField(), m.kind);
            const auto& original = dynamic_cast<const teamscorefields::Field&>(*f);
            EXPECT_EQ(textOf(back->ForwardField()), textOf(original.ForwardField()));
            EXPECT_EQ(back->ForwardText().empty(), std::string(m.member).empty());
            EXPECT_EQ(textOf(back->IndexField()), textOf(index));
            EXPECT_EQ(back->ToString(false, 0), text);
        }
    }
    struct Shown {
        std::string name;
        Mode mode;
        std::string text;
    };
    for (const Shown& s : std::vector<Shown>{{"ts3.rankth", Mode::kBuiltIn, "TS3.Rank.Th"},
                                             {"relay.teamlaps.count", Mode::kUserNames, "Relay.TeamLaps.Count"},
                                             {"TS3.Time2", Mode::kBuiltIn, "TS3.TimeText2"},
                                             {"TS3.LapTimeTeamAbs4", Mode::kBuiltIn, "TS3.TeamLap(4).Abs.Decimal"},
                                             {"TS3.L4.Bib", Mode::kBuiltIn, "TS3.TeamLap(4).P.BIB"},
                                             {"TS3.Lap(2)", Mode::kBuiltIn, "TS3.Lap(2)"},
                                             {"TS3.P1.", Mode::kBuiltIn, "TS3.P1."},
                                             {"TS3.P(1).bib", Mode::kBuiltIn, "TS3.P(1).BIB"}}) {
        EXPECT_EQ(textOf(family->GetField(s.name, s.mode, nullptr)), s.text) << s.name;
    }
}

TEST_F(TeamScoreFieldsTest, ValuesDependenciesAndDeletedTeamScores) {
    PartIDList pids;
    for (int i = 0; i < 4; ++i) {
        pids.push_back(AddParticipant(101 + i, 1, [&](eventmodel::Participant& p) {
            p.Club = i < 2 ? "A" : "B";
            p.Lastname = "L" + std::to_string(i);
        }));
        SetTime(pids.back(), 5, FromInt(100 - i));
    }
    pids.push_back(0);
    define(3, "Relay");
    auto calc = E().TeamScores->GetCalculator(3);
    ASSERT_NE(calc, nullptr);

    const auto rank = family->GetField("TS3.Rank", Mode::kBuiltIn, nullptr);
    ASSERT_NE(rank, nullptr);
    auto want = calc->GetValueMultiRank(pids, nullptr)->ToString();
    EXPECT_EQ(rank->GetValueMulti(pids, nullptr)->ToString()->Values(), want->Values());
    EXPECT_EQ(rank->GetValueMulti(pids, nullptr)->ToString()->Values(),
              (std::vector<std::string>{"2", "2", "1", "1", "0"}));
    EXPECT_EQ(
        family->GetField("TS3.Time1", Mode::kBuiltIn, nullptr)->GetValueMulti(pids, nullptr)->ToString()->Values(),
        calc->GetValueMultiTimeText(pids, 0, nullptr)->ToString()->Values());
    // The second member of each team: the other team member's last name for the first.
    const auto second = family->GetField("TS3.P(2).Lastname", Mode::kBuiltIn, nullptr);
    ASSERT_NE(second, nullptr);
    const auto names = second->GetValueMulti(pids, nullptr)->ToString()->Values();
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(names[2], names[3]);
    EXPECT_EQ(names[4], "");

    Dependency dep;
    second->AddDependency(dep);
    EXPECT_TRUE(dep.InterRecordDependency);
    EXPECT_TRUE(dep.HasEntityID(calc->EntityID()));
    Dependency twice;
    rank->AddDependency(twice);
    rank->AddDependency(twice);
    EXPECT_TRUE(twice.HasEntityID(calc->EntityID()));

    // SelfForSort: the rank texts sort by the number, in the ID form.
    const auto rankTh = family->GetField("Relay.RankTh", Mode::kUserNames, nullptr);
    EXPECT_EQ(textOf(rankTh), "Relay.Rank.Th");
    EXPECT_EQ(textOf(rankTh->SelfForSort(0)), "TS3.Rank");
    const auto rankMax = family->GetField("TS3.Rank.Max", Mode::kBuiltIn, nullptr);
    EXPECT_EQ(rankMax->SelfForSort(0), rankMax);

    // Copy keeps the name form; Simplify only touches the parameter and the member field.
    const auto byName = family->GetField("relay.P(Place).Lastname", Mode::kUserNames, nullptr);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(textOf(byName->Copy()), textOf(byName));
    EXPECT_EQ(rank->Simplify(nullptr, nullptr), nullptr);
    EXPECT_EQ(byName->Simplify(nullptr, nullptr), nullptr);
    eventmodel::variant::VariantMap args;
    args["PLACE"] = eventmodel::variant::RInt(2);  // a parameter of a function being inlined
    const auto simpler = byName->Copy()->Simplify(&args, nullptr);
    ASSERT_NE(simpler, nullptr);
    EXPECT_EQ(textOf(simpler), "Relay.P(2).LASTNAME");
    EXPECT_EQ(simpler->GetValueMulti(pids, nullptr)->ToString()->Values(), names);

    // Deleted: empty values for every handle and no dependency.
    ASSERT_TRUE(E().TeamScores->Delete(3));
    const auto values = rank->GetValueMulti(pids, nullptr);
    ASSERT_EQ(values->Len(), 5);
    for (std::int64_t i = 0; i < values->Len(); ++i) EXPECT_TRUE(eventmodel::variant::IsEmpty(values->Item(i))) << i;
    Dependency none;
    second->AddDependency(none);
    EXPECT_FALSE(none.InterRecordDependency);
    EXPECT_FALSE(none.HasEntityID(calc->EntityID()));
    EXPECT_EQ(textOf(family->newField(SubFieldTeamScore::kRank, 3, 0, nullptr, kNoLap, true, "")), "TS3.Rank")
        << "the stored name only while the definition exists";
}

}  // namespace
}  // namespace qelserver::events::engine::fields::teamscorefields
