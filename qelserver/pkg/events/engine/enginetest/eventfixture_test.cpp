#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

#include <gtest/gtest.h>

#include "eventmodel/variant/variant.h"

namespace qelserver::events::engine::enginetest {
namespace {

using eventmodel::decimal::FromInt;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;

class EventFixtureTest : public EventFixture {
protected:
    // Two contests, results 1-3 with stored times, participants a (contest 1) and b (contest 2).
    void SetUp() override {
        AddContest(1, "Half", "h:mm:ss");
        eventmodel::Contest c;
        c.ID = 2;
        c.Name = "Full";
        c.Laps = 3;
        c.MinLapTime = FromInt(60);
        AddContest(c);
        AddResult(1, "Start");
        AddResult(2, "Split");
        AddResult(3, "Finish");
        a = AddParticipant(11, 1, [](eventmodel::Participant& p) {
            p.Sex = "f";
            p.AgeGroup1 = 7;
        });
        b = AddParticipant(12, 2);
        SetTime(a, 1, FromInt(10));
        SetTime(a, 3, FromInt(5));
        SetTime(b, 2, FromInt(20));
        Solve();
    }
    PartID a = 0, b = 0;
};

TEST_F(EventFixtureTest, ParticipantAndContestFields) {
    struct Case {
        std::string name;
        Variant a, b;
    };
    const std::vector<Case> cases = {
        {"Bib", RInt(11), RInt(12)},
        {"contest", RInt(1), RInt(2)},
        {"SEX", RString("f"), RString("")},
        {"AGEGROUP1", RInt(7), RInt(0)},
        {"Contest.TimeFormat", RString("h:mm:ss"), RString("")},
        {"Contest.Laps", RInt(0), RInt(3)},
        {"Contest.MinLapTime", RDecimal(FromInt(0)), RDecimal(FromInt(60))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(Value(c.name, a), c.a)) << c.name;
        EXPECT_TRUE(SameValue(Value(c.name, b), c.b)) << c.name;
    }
}

TEST_F(EventFixtureTest, ResultFunctions) {
    struct Case {
        std::string text;
        Variant a, b;
    };
    const std::vector<Case> cases = {
        {"TMinID(1;999999)", RInt(3), RInt(2)},
        {"TMaxID(1;999999)", RInt(1), RInt(2)},
        {"TCount(1;999999)", RInt(2), RInt(1)},
        {"TCount(2;3)", RInt(1), RInt(1)},
        {"TTLast(1;2;3)", RDecimal(FromInt(5)), RDecimal(FromInt(20))},
        {"TTLastID(3;2;1)", RInt(1), RInt(2)},
        {"TTLastIndex(3;2;1)", RInt(3), RInt(2)},
        {"TTLastName(1;2)", RString("Start"), RString("Split")},
        {"TTLast(4)", Variant(), Variant()},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameValue(Value(c.text, a), c.a)) << c.text;
        EXPECT_TRUE(SameValue(Value(c.text, b), c.b)) << c.text;
    }
}

TEST_F(EventFixtureTest, ReopenKeepsWhatWasStored) {
    Reopen();
    EXPECT_TRUE(SameValue(Value("TCount(1;3)", a), RInt(2)));
    EXPECT_TRUE(SameValue(Value("Bib", b), RInt(12)));
}

}  // namespace
}  // namespace qelserver::events::engine::enginetest
