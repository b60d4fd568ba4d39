#include "qelserver/pkg/events/engine/fields/rankingfields/rankingfields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::rankingfields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using Code = SubFieldRanking;

// An event with rankings 2 "Overall" (by the time of result 5, per contest), 4 "Over" and 6
// "OverNext", results 3 and 5, and four participants with bibs 1 to 4 and times 10, 20, 30, 40 s in
// result 5 (result 3: 100 s less each).
class RankingFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        AddContest(1, "10 km");
        AddResult(3, "Lap");
        AddResult(5, "Finish");
        pids = AddParticipants(4, 1);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            SetTime(pids[i], 5, FromInt(10 * std::int64_t(i + 1)));
            SetTime(pids[i], 3, FromInt(1000 - 100 * std::int64_t(i + 1)));
        }
        auto saved = E().Rankings->InsertChange({def(2, "Overall"), def(4, "Over"), def(6, "OverNext")});
        ASSERT_TRUE(saved) << saved.error().Text();
        Solve();
    }
    static eventmodel::Ranking def(std::int64_t id, std::string name) {
        eventmodel::Ranking d;
        d.ID = id;
        d.Name = std::move(name);
        d.Group = std::vector<std::string>{"Contest"};
        d.Sort = std::vector<std::string>{"T5"};
        return d;
    }
    RankingFields& family() { return *E().RankingFields; }
    // Returns the family's field of the name in the mode, as the ranking field it is (null if none).
    std::shared_ptr<const rankingfields::Field> field(std::string_view name, IsFieldMode mode) {
        return std::dynamic_pointer_cast<const rankingfields::Field>(family().GetField(name, mode, nullptr));
    }

    PartIDList pids;
};

TEST_F(RankingFieldsTest, GrammarGivesRankingCodeForwardFieldAndTextForm) {
    struct Case {
        std::string_view name;
        IsFieldMode mode;
        std::int64_t id;
        Code code;
        std::string_view forward;
        std::string_view text;
    };
    constexpr auto kB = IsFieldMode::kBuiltIn;
    constexpr auto kU = IsFieldMode::kUserNames;
    constexpr auto kA = IsFieldMode::kAll;
    const Case cases[] = {
        {"RANK2", kB, 2, Code::kRank, "", "Rank2"},
        {"rank2.p", kB, 2, Code::kRankP, "", "Rank2.P"},
        {"RANK2P", kB, 2, Code::kRankP, "", "Rank2.P"},
        {"RANK2TH", kB, 2, Code::kRankTh, "", "Rank2.Th"},
        {"RANK2.MAX", kB, 2, Code::kMaxRank, "", "Rank2.Max"},
        {"RANKMAX2", kB, 2, Code::kMaxRank, "", "Rank2.Max"},
        {"Rank2.Rank", kA, 2, Code::kRank, "", "Rank2"},
        {"RANK2.PREV.[Bib]", kB, 2, Code::kPrev, "[BIB]", "Rank2.Prev.BIB"},
        {"RANK2PREV5R", kB, 2, Code::kPrev, "TIME5.ROUNDED", "Rank2.Prev.Time5.Rounded"},
        {"RANK2.TOP3", kB, 2, Code::kTop, "TIME3.DECIMAL", "Rank2.Top.Time3.Decimal"},
        {"RANK2.LAST3TEXT", kB, 2, Code::kLast, "TIME3.TEXT", "Rank2.Last.Time3.Text"},
        {"RANK2.NEXT03R", kB, 2, Code::kNext, "TIME3.ROUNDED", "Rank2.Next.Time3.Rounded"},
        {"overall", kU, 2, Code::kRank, "", "Overall"},
        {"Overall.Th", kU, 2, Code::kRankTh, "", "Overall.Th"},
        {"OverallP", kA, 2, Code::kRankP, "", "Overall.P"},
        {"Overall.Next.[Bib]", kU, 2, Code::kNext, "[BIB]", "Overall.Next.BIB"},
        // A name followed by "." wins over an earlier name followed by the sub-field directly.
        {"OverNext.P", kU, 6, Code::kRankP, "", "OverNext.P"},
        {"OverMax", kU, 4, Code::kMaxRank, "", "Over.Max"},
        {"AUTORANK", kU, kAutoRankID, Code::kRank, "", "AutoRank"},
        {"AutoRank.P", kU, kAutoRankID, Code::kRankP, "", "AutoRank.P"},
        {"AUTORANKP", kA, kAutoRankID, Code::kRankP, "", "AutoRank.P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = field(c.name, c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->RankID, c.id);
        EXPECT_EQ(f->SubField, c.code);
        EXPECT_EQ(f->RankingSubField(), static_cast<int>(c.code));
        EXPECT_EQ(f->ToString(false, 0), c.text);
        const auto target = family().Find(c.name, c.mode);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->forward, c.forward);
        // The text form reads back to the same field, through the whole registry too.
        auto back = family().Find(f->ToString(false, 0), IsFieldMode::kAll);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->rankingID, c.id);
        EXPECT_EQ(back->code, c.code);
        EXPECT_EQ(Registry().GetField(c.text, nullptr)->ToString(false, 0), c.text);
    }
}

TEST_F(RankingFieldsTest, UnknownFormsAreLeftToOtherFamilies) {
    struct Case {
        std::string name;
        IsFieldMode mode;
    };
    const Case cases[] = {
        {"RANK2", IsFieldMode::kUserNames},  // number forms are not names
        {"Overall", IsFieldMode::kBuiltIn},  // names are not number forms
        {"RANK9", IsFieldMode::kAll},        // no ranking 9
        {"RANKMAX9", IsFieldMode::kAll},
        {"RANK9.P", IsFieldMode::kBuiltIn},
        {"RANK2.XYZ", IsFieldMode::kAll},  // a defined number decides: no name is tried
        {"RANK2.TOPX", IsFieldMode::kAll},
        {"RANK2.TOP-3", IsFieldMode::kAll},
        {"RANK2.PREV", IsFieldMode::kAll},
        {"Overall.Bib", IsFieldMode::kAll},
        {"AutoRank.X", IsFieldMode::kAll},
        {"", IsFieldMode::kAll},
        {"Rank" + std::string(94, '0') + "2.P", IsFieldMode::kAll},  // 101 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(family().GetField(c.name, c.mode, nullptr), nullptr) << c.name;
    EXPECT_NE(family().GetField("Rank" + std::string(93, '0') + "2.P", IsFieldMode::kAll, nullptr), nullptr);
}

TEST_F(RankingFieldsTest, ValuesComeFromTheRanking) {
    struct Case {
        std::string_view name;
        std::vector<Variant> want;  // for participants ranked 1, 2, 3, 4
    };
    const Case cases[] = {
        {"Rank2", {RInt(1), RInt(2), RInt(3), RInt(4)}},
        {"Rank2.P", {RString("1."), RString("2."), RString("3."), RString("4.")}},
        {"Overall.Th", {RString("1st"), RString("2nd"), RString("3rd"), RString("4th")}},
        {"RankMax2", {RInt(4), RInt(4), RInt(4), RInt(4)}},
        {"Rank2.Prev.[Bib]", {Variant(), RInt(1), RInt(2), RInt(3)}},
        {"Rank2.Next.Bib", {RInt(2), RInt(3), RInt(4), Variant()}},
        {"Rank2Top3", {RDecimal(FromInt(900)), RDecimal(FromInt(900)), RDecimal(FromInt(900)), RDecimal(FromInt(900))}},
        {"Rank2.Last5", {RDecimal(FromInt(40)), RDecimal(FromInt(40)), RDecimal(FromInt(40)), RDecimal(FromInt(40))}},
    };
    for (const Case& c : cases) {
        auto got = Values(c.name, pids);
        ASSERT_EQ(got->Len(), 4) << c.name;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(SameValue(got->Item(std::int64_t(i)), c.want[i])) << c.name << " " << i;
    }
}

TEST_F(RankingFieldsTest, AutoRankReadsTheContextsAutomaticRanking) {
    auto f = Field("AutoRank.P");
    EXPECT_TRUE(SameValue(f->GetValueMulti(pids, nullptr)->Item(0), Variant()));
    auto env = memdb::gen::NewGetValueEnv();
    EXPECT_TRUE(SameValue(f->GetValueMulti(pids, env.get())->Item(0), Variant()));
    auto a =
        E().Rankings->GetAutoRank({.Group = {}, .Sort = {"T5"}, .SortDesc = {true}, .Filter = "", .UseTies = false}, 0);
    env->AutoRankID = a->ID();
    EXPECT_TRUE(SameValue(f->GetValueMulti(pids, env.get())->Item(0), RString("4.")));
    dependencies::Dependency dep;
    f->AddDependency(dep);
    EXPECT_TRUE(dep.GetEntityIDs().empty());
    EXPECT_FALSE(dep.InterRecordDependency);
}

TEST_F(RankingFieldsTest, FiltersOnRanksKeepTheRankedOnly) {
    auto env = memdb::gen::NewGetValueEnv();
    auto a =
        E().Rankings->GetAutoRank({.Group = {}, .Sort = {"T5"}, .SortDesc = {true}, .Filter = "", .UseTies = false}, 0);
    env->AutoRankID = a->ID();
    struct Case {
        std::string_view filter;
        GetValueEnv* env;
        PartIDList want;
    };
    const Case cases[] = {
        {"[Rank2]<=2", nullptr, {pids[0], pids[1]}},
        {"[Rank2]>=2 AND [Rank2]<4", nullptr, {pids[1], pids[2]}},
        {"[Overall]=3", nullptr, {pids[2]}},
        {"[AutoRank]=1", env.get(), {pids[3]}},
        {"[AutoRank]=1", nullptr, {}},
        {"[Rank2]=0", nullptr, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Field(c.filter)->Filter(pids, c.env), c.want) << c.filter;
}

TEST_F(RankingFieldsTest, FieldOfADeletedRankingGivesEmptyValues) {
    auto f = family().GetField("Rank4", IsFieldMode::kBuiltIn, nullptr);
    EXPECT_TRUE(SameValue(f->GetValue(pids[0], nullptr), RInt(1)));
    ASSERT_TRUE(E().Rankings->Delete(4));
    EXPECT_TRUE(SameValue(f->GetValue(pids[0], nullptr), Variant()));
    EXPECT_EQ(family().GetField("Rank4", IsFieldMode::kBuiltIn, nullptr), nullptr);
}

TEST_F(RankingFieldsTest, DependenciesNameTheRankingAndTheForwardField) {
    const auto rank2 = E().Rankings->GetCalculator(2)->EntityID();
    const auto result3 = E().Results->GetCalculator(3)->EntityID();
    struct Case {
        std::string_view name;
        bool topPrevNextLast;
        bool readsResult3;
    };
    for (const Case& c : {Case{"Rank2", false, false}, Case{"Rank2.Th", false, false}, Case{"Rank2.Top3", true, true},
                          Case{"Overall.Prev.[Bib]", true, false}}) {
        dependencies::Dependency dep;
        Field(c.name)->AddDependency(dep);
        EXPECT_TRUE(dep.InterRecordDependency) << c.name;
        EXPECT_EQ(dep.TopPrevNextLastDependency, c.topPrevNextLast) << c.name;
        EXPECT_TRUE(dep.HasEntityID(rank2)) << c.name;
        EXPECT_EQ(dep.HasEntityID(result3), c.readsResult3) << c.name;
    }
}

TEST_F(RankingFieldsTest, RankTextsSortByTheNumber) {
    for (std::string_view name : {"Rank2.P", "Overall.Th"}) {
        auto sort =
            std::dynamic_pointer_cast<const rankingfields::Field>(field(name, IsFieldMode::kAll)->SelfForSort(0));
        ASSERT_NE(sort, nullptr) << name;
        EXPECT_EQ(sort->SubField, Code::kRank) << name;
        EXPECT_EQ(sort->ToString(false, 0), "Rank2") << name;
    }
    auto max = field("Rank2.Max", IsFieldMode::kAll);
    EXPECT_EQ(max->SelfForSort(0), max);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::rankingfields
