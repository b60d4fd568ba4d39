#include "qelserver/pkg/events/engine/fields/arrayeval.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/internal/testcolumns.h"

namespace qelserver::events::engine::fields::testcolumns {
namespace {

using Strings = std::vector<std::string>;
using vt::RInt;
using vt::RString;

// Answers the ID of the context it was evaluated with, and remembers that context.
class EnvProbe final : public LeafField {
public:
    FieldPtr Copy() const override { return std::make_shared<EnvProbe>(); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        {
            std::lock_guard l(mu);
            seen.push_back(env);
        }
        return lists::StringList::FromValues(std::vector<std::string>(pids.size(), memdb::gen::ID(env)));
    }
    std::string ToString(bool, int) const override { return "EnvProbe"; }
    mutable std::mutex mu;
    mutable std::vector<const GetValueEnv*> seen;
};

TEST(MultiEvalArraySimple, OneFieldRunsWithTheCallersContextSeveralWithCopies) {
    Event ev(3);
    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList pids{1, 2, 3};
    auto probe = std::make_shared<EnvProbe>();
    auto one = MultiEvalArraySimple(ev.reg, pids, std::vector<FieldPtr>{probe}, env.get());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(probe->seen, std::vector<const GetValueEnv*>{env.get()});

    auto a = std::make_shared<EnvProbe>();
    auto b = std::make_shared<EnvProbe>();
    auto two = MultiEvalArraySimple(ev.reg, pids, std::vector<FieldPtr>{a, b}, env.get());
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(a->seen.size(), 1u);
    ASSERT_EQ(b->seen.size(), 1u);
    EXPECT_NE(a->seen[0], env.get());
    EXPECT_NE(b->seen[0], env.get());
    const std::string parent = memdb::gen::ID(env.get());
    for (const auto& col : two) {
        ASSERT_EQ(col->Len(), 3);
        EXPECT_EQ(col->Item(0).toString().rfind(parent + "/", 0), 0u) << col->Item(0).toString();
    }
}

TEST(MultiEvalArray, ACrashingColumnGivesEmptyValuesAndTheOthersAreComplete) {
    Event ev(3);
    ev.columns->Set("Crash", {});
    ev.columns->Set("Name", {{1, RString("a")}, {2, RString("b")}, {3, RString("c")}});
    const PartIDList pids{3, 1, 2};
    for (const Strings& cols : {Strings{"Crash", "Name"}, Strings{"Name", "Crash"}}) {
        auto out = MultiEvalArray(ev.reg, pids, cols, {}, nullptr);
        ASSERT_EQ(out.size(), 2u);
        const std::size_t crash = cols[0] == "Crash" ? 0 : 1;
        EXPECT_EQ(Texts(out[crash]), (Strings{"", "", ""}));
        EXPECT_EQ(Texts(out[1 - crash]), (Strings{"c", "a", "b"}));
    }
    // A text no family knows is a column of empty values too.
    auto out = MultiEvalArray(ev.reg, pids, Strings{"Nobody"}, {}, nullptr);
    EXPECT_EQ(Texts(out[0]), (Strings{"", "", ""}));
}

TEST(MultiEvalArray, PositionColumnsCountWithinTheirGroups) {
    Event ev(6);
    ev.columns->Set("Contest", {{1, RString("10 km")},
                                {2, RString("10 km")},
                                {3, RString("5 km")},
                                {4, RString("5 km")},
                                {5, RString("5 km")},
                                {6, RInt(5)}});
    ev.columns->Set("Sex", {{1, RString("f")},
                            {2, RString("m")},
                            {3, RString("m")},
                            {4, RString("m")},
                            {5, RString("f")},
                            {6, RString("f")}});
    const PartIDList pids{1, 2, 3, 4, 5, 6};
    auto env = memdb::gen::NewGetValueEnv();
    auto out =
        MultiEvalArray(ev.reg, pids, Strings{"Contest", "Sex", "Position", "Position1", "Position2"}, {}, env.get());
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(Texts(out[2]), (Strings{"1", "2", "3", "4", "5", "6"}));
    // The integer 5 after the text "5 km" is another kind: a new group.
    EXPECT_EQ(Texts(out[3]), (Strings{"1", "2", "1", "2", "3", "1"}));
    EXPECT_EQ(Texts(out[4]), (Strings{"1", "1", "1", "2", "1", "1"}));
    // The table of the last position column stays in the caller's context.
    ASSERT_NE(env->PositionXList, nullptr);
    EXPECT_EQ(env->PositionXList->at(4), 2);
}

TEST(MultiEvalArray, RepeatedHandlesContinueAndUnevaluatedGroupingColumnsAlwaysDiffer) {
    Event ev(2);
    ev.columns->Set("C", {{1, RString("x")}, {2, RString("x")}});
    auto out = MultiEvalArray(ev.reg, PartIDList{1, 1, 1, 2}, Strings{"C", "Position1"}, {}, nullptr);
    EXPECT_EQ(Texts(out[1]), (Strings{"1", "2", "3", "4"}));
    // Position1 first: its grouping column is itself, not evaluated yet.
    out = MultiEvalArray(ev.reg, PartIDList{1, 2}, Strings{"Position1", "C"}, {}, nullptr);
    EXPECT_EQ(Texts(out[0]), (Strings{"1", "1"}));
    // Position2's second grouping column is itself.
    out = MultiEvalArray(ev.reg, PartIDList{1, 2}, Strings{"C", "Position2", "Position"}, {}, nullptr);
    EXPECT_EQ(Texts(out[1]), (Strings{"1", "1"}));
    EXPECT_EQ(Texts(out[2]), (Strings{"1", "2"}));
}

TEST(GetPositionXList, TooFewColumnsGiveAnEmptyTable) {
    EXPECT_TRUE(GetPositionXList(PartIDList{1, 2}, 2, std::vector<RListPtr>(1)).empty());
    auto t = GetPositionXList(PartIDList{4, 4, 9}, 0, {});
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(4), 1);
    EXPECT_EQ(t.at(9), 3);
}

TEST(MultiEvalArray, CopyNumberTemplates) {
    Event ev(3);
    ev.columns->Set("Lap1", {{1, RString("a1")}, {2, RString("b1")}, {3, RString("c1")}});
    ev.columns->Set("Lap2", {{1, RString("a2")}, {2, RString("b2")}, {3, RString("c2")}});
    ev.columns->Set("Lap", {{1, RString("a")}, {2, RString("b")}, {3, RString("c")}});
    struct Case {
        const char* name;
        PartIDList pids;
        std::vector<std::int64_t> copies;
        std::string column;
        Strings want;
    };
    const std::vector<Case> cases{
        {"one number per row", {1, 2, 1}, {1, 2, 1}, "Lap{n}", {"a1", "b2", "a1"}},
        {"one number for all: every k-th handle", {1, 1, 3, 3}, {2}, "Lap{n}", {"a1", "a2", "c1", "c2"}},
        {"rows no record reaches stay empty", {1, 1, 3}, {2}, "Lap{n}", {"a1", "a2", ""}},
        {"the copy numbers themselves", {1, 1, 2}, {1, 2, 1}, "{n}", {"1", "2", "1"}},
        {"no template", {1, 2}, {1, 2}, "Lap", {"a", "b"}},
        {"no copy numbers", {3}, {}, "Lap{n}", {""}},
    };
    for (const Case& c : cases) {
        auto out = MultiEvalArray(ev.reg, c.pids, Strings{c.column}, c.copies, nullptr);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(Texts(out[0]), c.want) << c.name;
    }
}

}  // namespace
}  // namespace qelserver::events::engine::fields::testcolumns
