// The domain aggregates on a small event of five participants, listed contest by contest in turn
// (p1, p4, p2, p5, p3) so that texts built from a participant's contest alternate:
//   p1  bib 1, contest 1, "A", club "x", 10 s       p4  bib 4, contest 2, "b", club "", 30 s
//   p2  bib 2, contest 1, "B", club "X", no time    p5  bib 5, contest 2, "D", club "x", 5 s
//   p3  bib 3, contest 1, "C", club "y", 20 s
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/helpers/testserver/testserver.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
using enginetest::SameValue;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

const Variant kNone;

class DomainTest : public enginetest::EventFixture {
protected:
    DomainTest() : EventFixture({.eventDate = ""}) {}

    void SetUp() override {
        AddContest(1, "10 km");
        AddContest(2, "5 km");
        AddResult(1, "Finish");
        const auto add = [&](std::int64_t bib, std::int64_t contest, std::string name, std::string club) {
            return AddParticipant(bib, contest, [&](eventmodel::Participant& p) {
                p.Lastname = name;
                p.Club = club;
            });
        };
        p1 = add(1, 1, "A", "x");
        p2 = add(2, 1, "B", "X");
        p3 = add(3, 1, "C", "y");
        p4 = add(4, 2, "b", "");
        p5 = add(5, 2, "D", "x");
        SetTime(p1, 1, FromInt(10));
        SetTime(p3, 1, FromInt(20));
        SetTime(p4, 1, FromInt(30));
        SetTime(p5, 1, FromInt(5));
        Solve();
        pids = {p1, p4, p2, p5, p3};
    }

    // Checks the values of the text for the list (one wanted value per row).
    void expectRows(const std::string& text, const std::vector<Variant>& want, const PartIDList& list) {
        const auto got = Values(text, list);
        ASSERT_EQ(got->Len(), static_cast<std::int64_t>(want.size())) << text;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(SameValue(got->Item(static_cast<std::int64_t>(i)), want[i])) << text << " row " << i;
    }
    // Checks that every row of the list gets the value.
    void expectAll(const std::string& text, const Variant& want) {
        expectRows(text, std::vector<Variant>(pids.size(), want), pids);
    }

    PartID p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0;
    PartIDList pids;
};

TEST_F(DomainTest, ReductionsOverOneDomain) {
    const Variant dec30 = vt::RDecimal(FromInt(30));
    struct Case {
        std::string text;
        Variant want;
    };
    for (const auto& k : std::vector<Case>{
             {"dConcat(\"Lastname\";\"[Contest]=1\")", vt::RString("ABC")},
             {"dConcat(\"Lastname\")", vt::RString("ABCbD")},
             // The empty time of p2 counts as 0 and as a record.
             {"dAvg(\"T1\";\"[Contest]=1\")", vt::RFloat(10.0)},
             {"dSum(\"T1\";\"[Contest]=1\")", dec30},
             // x and X are one value.
             {"dCountDistinct(\"Club\";\"[Contest]=1\")", vt::RInt(2)},
             {"dCountDistinct(\"Club\")", vt::RInt(3)},
             {"dCount(\"[Contest]=1\")", vt::RInt(3)},
             {"dCount()", vt::RInt(5)},
             {"dCount(\"\")", vt::RInt(5)},
             {"DCountValue(\"Club\";\"x\")", vt::RInt(3)},
             {"DCountValue(\"Club\";\"x\";\"[Contest]=1\")", vt::RInt(2)},
             {"DCountValue(\"Bib\";4)", vt::RInt(1)},
             // Smallest and largest handle, whatever the query's order.
             {"DFirst(\"Lastname\";\"[Contest]=2\")", vt::RString("b")},
             {"DLast(\"Lastname\";\"[Contest]=2\")", vt::RString("D")},
             // Byte order: "b" is above "D".
             {"DMax(\"Lastname\")", vt::RString("b")},
             {"DMin(\"Lastname\")", vt::RString("A")},
             {"DMax(\"Bib\";\"[Contest]=1\")", vt::RInt(3)},
         }) {
        expectAll(k.text, k.want);
    }
}

TEST_F(DomainTest, EmptyDomainsAndMissingParameters) {
    struct Case {
        std::string text;
        Variant want;
    };
    const std::string none = "\"[Contest]=9\"";
    for (const auto& k : std::vector<Case>{
             {"dAvg(\"Bib\";" + none + ")", kNone},
             {"dConcat(\"Bib\";" + none + ")", vt::RString("")},
             {"dSum(\"Bib\";" + none + ")", vt::RDecimal(Decimal())},
             {"dCount(" + none + ")", vt::RInt(0)},
             {"dCountDistinct(\"Bib\";" + none + ")", vt::RInt(0)},
             {"DCountValue(\"Bib\";1;" + none + ")", vt::RInt(0)},
             {"DFirst(\"Bib\";" + none + ")", kNone},
             {"DLast(\"Bib\";" + none + ")", kNone},
             {"DMax(\"Bib\";" + none + ")", kNone},
             {"DMin(\"Bib\";" + none + ")", kNone},
             {"DQuantile(\"Bib\";" + none + ")", kNone},
             {"dAvg()", kNone},
             {"dConcat()", vt::RString("")},
             {"dSum()", vt::RDecimal(Decimal())},
             {"dCountDistinct()", kNone},
             {"DCountValue(\"Club\")", vt::RInt(0)},
             {"DFirst()", kNone},
             {"DQuantile()", kNone},
             // More than three parameters: nothing, whatever the domain.
             {"DQuantile(\"Bib\";\"\";50;1)", kNone},
         }) {
        expectAll(k.text, k.want);
    }
}

TEST_F(DomainTest, QuantilePositions) {
    struct Case {
        std::string text;
        std::int64_t bib;
    };
    for (const auto& k : std::vector<Case>{
             {"DQuantile(\"Bib\")", 3},                 // 5 records: position 2, the median
             {"DQuantile(\"Bib\";\"[Bib]<5\";50)", 3},  // 4 records: position 2, the third smallest
             {"DQuantile(\"Bib\";\"\";0)", 1},
             {"DQuantile(\"Bib\";\"\";100)", 5},  // position 5 of 5 is the last
             {"DQuantile(\"Bib\";\"\";79)", 4},   // position 3.95 taken as 3
             // Beyond the ends: the nearest end.
             {"DQuantile(\"Bib\";\"\";-10)", 1},
             {"DQuantile(\"Bib\";\"\";250)", 5},
             // Sorted by the expression, not by handle.
             {"DQuantile(\"6-[Bib]\";\"\";0)", 1},
         }) {
        expectAll(k.text, vt::RInt(k.bib));
    }

    // The direct form: the minimum count and the clamping.
    const FuncDQuantile direct(&Registry());
    EXPECT_TRUE(SameValue(direct.DQuantile("Bib", "[Contest]=1", 90, 0, nullptr), vt::RInt(3)));
    EXPECT_TRUE(SameValue(direct.DQuantile("Bib", "[Contest]=1", 10, 4, nullptr), kNone));
    EXPECT_TRUE(SameValue(direct.DQuantile("Bib", "[Contest]=1", 1000, 3, nullptr), vt::RInt(3)));
}

TEST_F(DomainTest, TextsFromEachRowAndSharing) {
    // Filters alternate between the two contests: every row gets its own contest's result.
    const std::string perContest = "\"[Contest]=\" & [Contest]";
    const Variant abc = vt::RString("ABC"), bd = vt::RString("bD");
    expectRows("dConcat(\"Lastname\";" + perContest + ")", {abc, bd, abc, bd, abc}, pids);
    expectRows("DMin(\"Lastname\";" + perContest + ")",
               {vt::RString("A"), vt::RString("D"), vt::RString("A"), vt::RString("D"), vt::RString("A")}, pids);
    // The expression differs per row too: a row takes a remembered filter's result only with the same
    // expression.
    expectRows("dConcat(if([Bib]=2;\"Club\";\"Lastname\");" + perContest + ")", {abc, bd, vt::RString("xXy"), bd, abc},
               pids);

    // Counted: p1 and p4 are computed, p2 again (the first row is not remembered), p5 and p3 take the
    // remembered results.
    const std::int64_t before = internal::DomainEvaluations();
    expectRows("dCount(" + perContest + ")", {vt::RInt(3), vt::RInt(2), vt::RInt(3), vt::RInt(2), vt::RInt(3)}, pids);
    EXPECT_EQ(internal::DomainEvaluations() - before, 3);
    // Equal neighbours share by the row before alone.
    const std::int64_t sorted = internal::DomainEvaluations();
    expectRows("dCount(" + perContest + ")", {vt::RInt(3), vt::RInt(3), vt::RInt(3), vt::RInt(2), vt::RInt(2)},
               {p1, p2, p3, p4, p5});
    EXPECT_EQ(internal::DomainEvaluations() - sorted, 2);
}

TEST_F(DomainTest, DummyRecordsCountPerRecord) {
    // -1 is a copy of p1 (contest 1, club x), -2 one of p5 (contest 2, club x).
    ASSERT_TRUE(E().Participants->GetDummyRecord(p1, "K1"));
    ASSERT_TRUE(E().Participants->GetDummyRecord(p5, "K2"));
    const PartIDList list = {p1, -1, -2, p2};
    // A positive handle adds every dummy record, -1 only itself, -2 both; each passes the filter or not.
    expectRows("dCount(\"[Contest]=2\";true)", {vt::RInt(3), vt::RInt(2), vt::RInt(3), vt::RInt(3)}, list);
    expectRows("dCount(\"[Contest]=2\")", std::vector<Variant>(4, vt::RInt(2)), list);
    expectRows("dCount(\"\";true)", {vt::RInt(7), vt::RInt(6), vt::RInt(7), vt::RInt(7)}, list);
    expectRows("DCountValue(\"Club\";\"X\";\"[Contest]=2\";true)", {vt::RInt(2), vt::RInt(1), vt::RInt(2), vt::RInt(2)},
               list);
    expectRows("DCountValue(\"Club\";\"x\";\"\";[Bib]=1)", {vt::RInt(5), vt::RInt(4), vt::RInt(3), vt::RInt(3)}, list);
}

TEST_F(DomainTest, CountValueReadsTheIndex) {
    auto probes = std::make_shared<internal::fixture::Probes>();
    const auto colour =
        probes->Set("Colour", {{p1, vt::RString("red")}, {p2, vt::RString("Red")}, {p4, vt::RString("blue")}});
    Registry().AddHandlerFirst(probes, IsFieldMode::kAll, false);
    expectAll("DCountValue(\"Colour\";\"RED\")", vt::RInt(2));
    expectAll("DCountValue(\"Colour\";\"blue\")", vt::RInt(1));
    expectAll("DCountValue(\"Colour\";\"red\";\"[Contest]=1\")", vt::RInt(2));
    // The column was evaluated for the index; further calls count through it without evaluating it.
    const std::size_t built = colour->Seen().size();
    EXPECT_GE(built, 1u);
    expectAll("DCountValue(\"Colour\";\"blue\";\"[Bib]>0\")", vt::RInt(1));
    EXPECT_EQ(colour->Seen().size(), built);
}

TEST_F(DomainTest, DependsOnOtherRecords) {
    for (const std::string text : {"dCount()", "dSum(\"Bib\")", "DCountValue(\"Bib\";1)", "DQuantile(\"Bib\")"}) {
        Dependency dep;
        Field(text)->AddDependency(dep);
        EXPECT_TRUE(dep.InterRecordDependency) << text;
    }
}

// What a text from data reaches: the texts are evaluated in a context marked as such, and there
// "openURL" sends nothing.
TEST_F(DomainTest, TextsFromDataCannotReachOutside) {
    class Marked final : public LeafField {
    public:
        FieldPtr Copy() const override { return shared_from_this(); }
        RListPtr GetValueMulti(const PartIDList& list, GetValueEnv* env) const override {
            auto out = lists::NewVariantList(static_cast<std::int64_t>(list.size()));
            for (auto& v : out->Values()) v = vt::RString(env && env->TextFromData ? "m" : "-");
            return out;
        }
        std::string ToString(bool, int) const override { return "Marked"; }
    };
    class MarkedFamily final : public Handler {
    public:
        FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
            return text == "Marked" ? std::make_shared<Marked>() : nullptr;
        }
    };
    Registry().AddHandlerFirst(std::make_shared<MarkedFamily>(), IsFieldMode::kAll, false);
    expectAll("Marked", vt::RString("-"));
    expectAll("dConcat(\"Marked\";\"[Contest]=2\")", vt::RString("mm"));
    expectAll("DMax(\"Marked\")", vt::RString("m"));
    expectAll("dCount(\"Marked=\"\"m\"\"\")", vt::RInt(5));

    // The same address answers a plain call, and nothing under the mark.
    lib::helpers::testserver::LoopbackHTTPServer server([](const lib::helpers::testserver::Request&) {
        return lib::helpers::testserver::Response(200, "text/plain", "sent");
    });
    const FuncOpenURL loopback(
        {.check = [](std::string_view) -> lib::log::errors::Result<std::string> { return std::string("127.0.0.1"); },
         .guard = [](void*) {},
         .now = nullptr});
    auto probes = std::make_shared<internal::fixture::Probes>();
    probes->Set("Address", {{p1, vt::RString(server.URL("/x"))}});
    Registry().AddHandlerFirst(probes, IsFieldMode::kAll, false);
    const FieldParams params({Field("Address")});
    auto marked = memdb::gen::NewGetValueEnv();
    marked->TextFromData = true;
    EXPECT_TRUE(vt::IsEmpty(loopback.GetValueMulti({p1}, params, marked.get())->Item(0)));
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(loopback.GetValueMulti({p1}, params, nullptr)->Item(0).toString(), "sent");
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
