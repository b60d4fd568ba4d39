// The functions over result ranges on the fixture event of internal/resultsfixture.h.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/reductions.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultsfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::variant::RInt;
using internal::fixture::Dec;
using lists::ListKind;

class ResultRangeTest : public internal::fixture::ResultsEvent {};

using internal::fixture::N;

TEST_F(ResultRangeTest, Reductions) {
    struct Case {
        std::string text;
        std::vector<Variant> want;  // a, b, c, d, e
    };
    const std::vector<Case> cases = {
        // Too few parameters: empty values, the counting members included.
        {"TAvg(1)", {N, N, N, N, N}},
        {"TCount(1)", {N, N, N, N, N}},
        {"TCountIf(1;5;9)", {N, N, N, N, N}},
        {"DMaxMin(1;5)", {N, N, N, N, N}},
        // The average is cut toward zero, for negative times too; a third parameter is not used.
        {"TAvg(1;5)", {Dec(99002), Dec(100001), Dec(-1), N, Dec(66673)}},
        {"TAvg(1;5;9)", {Dec(99002), Dec(100001), Dec(-1), N, Dec(66673)}},
        {"TSum(1;5)", {Dec(495010), Dec(200003), Dec(-3), Dec(0), Dec(200020)}},
        {"TCount(1;5)", {RInt(5), RInt(2), RInt(2), RInt(0), RInt(3)}},
        {"TMax(1;5)", {Dec(120000), Dec(100002), Dec(-1), N, Dec(100010)}},
        {"TMin(1;5)", {Dec(80000), Dec(100001), Dec(-2), N, Dec(0)}},
        // No stored result in the range: nothing counts, so even the sum is empty.
        {"TSum(6;8)", {N, N, N, N, N}},
        {"TCount(6;8)", {RInt(0), RInt(0), RInt(0), RInt(0), RInt(0)}},
        {"TSum(5;3)", {N, N, N, N, N}},
        {"TMax(5;3)", {N, N, N, N, N}},
        // T0 (7 s for the contest) counts from 0 down; negative IDs never do.
        {"TSum(0;0)", {Dec(70000), Dec(70000), Dec(70000), Dec(70000), Dec(70000)}},
        {"TCount(-3;0)", {RInt(1), RInt(1), RInt(1), RInt(1), RInt(1)}},
        {"TCount(-3;-1)", {RInt(0), RInt(0), RInt(0), RInt(0), RInt(0)}},
        // Best-of windows: the three smallest, the three greatest, positions below 1 skipped, past the end.
        {"TAvg(1;5;1;3)", {Dec(90003), Dec(100001), Dec(-1), N, Dec(66673)}},
        {"TAvg(1;5;1;3;1)", {Dec(108336), Dec(100001), Dec(-1), N, Dec(66673)}},
        {"TCount(1;5;2;7)", {RInt(4), RInt(1), RInt(1), RInt(0), RInt(2)}},
        {"TCount(1;5;0;2)", {RInt(2), RInt(2), RInt(2), RInt(0), RInt(2)}},
        {"TCount(1;5;6;9)", {RInt(0), RInt(0), RInt(0), RInt(0), RInt(0)}},
        {"TAvg(1;5;6;9)", {N, N, N, N, N}},
        {"TSum(1;5;6;9)", {Dec(0), Dec(0), Dec(0), Dec(0), Dec(0)}},
        {"TMax(1;5;2;2)", {Dec(90000), Dec(100002), Dec(-1), N, Dec(100010)}},
        // Rounded members choose by the exact time; equal exact times give the lower result ID (e); c's
        // negative times round to 0.
        {"TRMax(1;2)", {Dec(105000), Dec(100100), Dec(0), N, Dec(110000)}},
        {"TRMin(1;2)", {Dec(110000), Dec(110000), Dec(0), N, Dec(110000)}},
        {"TRMax(1;2;1;1;1)", {Dec(105000), Dec(100100), Dec(0), N, Dec(110000)}},
        {"TRSum(1;2)", {Dec(215000), Dec(210100), Dec(0), Dec(0), Dec(210100)}},
        {"TRAvg(1;2)", {Dec(107500), Dec(105050), Dec(0), N, Dec(105050)}},
        // Bounds are inclusive; the limit is not.
        {"TCountIf(1;5;9;12)", {RInt(4), RInt(2), RInt(0), RInt(0), RInt(2)}},
        {"TMaxIf(1;5;9;10.5)", {Dec(105000), Dec(100002), N, N, Dec(100010)}},
        {"TMinIf(1;5;9;10.5)", {Dec(90000), Dec(100001), N, N, Dec(100010)}},
        {"DMaxMin(1;5;12)", {Dec(105000), Dec(100002), Dec(-1), N, Dec(100010)}},
        {"DMaxMin(1;5;8)", {N, N, Dec(-1), N, Dec(0)}},
        // Each participant its own range (from = bib - 100), looked up as one union.
        {"TCount([Bib]-100;5)", {RInt(5), RInt(1), RInt(0), RInt(0), RInt(0)}},
        {"TSum([Bib]-100;[Bib]-100)", {Dec(100010), Dec(100002), Dec(0), Dec(0), Dec(0)}},
    };
    for (const auto& c : cases) ExpectRow(c.text, c.want);
}

TEST_F(ResultRangeTest, ListKinds) {
    struct Case {
        std::string text;
        ListKind kind;
    };
    for (const auto& c : std::vector<Case>{{"TCount(1;5)", ListKind::kInt},
                                           {"TCountIf(1;5;0;1)", ListKind::kInt},
                                           {"TCount(1)", ListKind::kVariant},
                                           {"TSum(1;5)", ListKind::kVariant},
                                           {"DMaxMin(1;5;1)", ListKind::kVariant}}) {
        EXPECT_EQ(Values(c.text, pids)->Kind(), c.kind) << c.text;
    }
}

// Counts the look-ups of the results part that a call makes.
class CountingReader final : public internal::ResultsReader {
public:
    explicit CountingReader(results::Results& r) : real_(r) {}
    lib::log::errors::Result<std::vector<std::int64_t>> IDsFromTo(std::int64_t from, std::int64_t to) override {
        ranges.emplace_back(from, to);
        return real_.IDsFromTo(from, to);
    }
    std::vector<internal::TimeRecords> TimesExt(const PartIDList& p, const std::vector<std::int64_t>& ids, bool format,
                                                GetValueEnv* env) override {
        timesRequests.push_back(ids);
        return real_.TimesExt(p, ids, format, env);
    }
    internal::TimeRecords Times(const PartIDList& p, const std::vector<std::int64_t>& ids, bool format,
                                GetValueEnv* env) override {
        timesRequests.push_back(ids);
        return real_.Times(p, ids, format, env);
    }
    std::vector<internal::TimeRecords> TimesExt2(const PartIDList& p, const std::vector<std::vector<std::int64_t>>& ids,
                                                 bool format, GetValueEnv* env) override {
        for (const auto& l : ids) timesRequests.push_back(l);
        return real_.TimesExt2(p, ids, format, env);
    }
    lists::StringListPtr Names(const lists::IntList& ids) override { return real_.Names(ids); }
    const memdb::gen::LogAugmentor& Log() const override { return real_.Log(); }

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<std::vector<std::int64_t>> timesRequests;

private:
    internal::PartReader real_;
};

TEST_F(ResultRangeTest, OneLookupOfTheUnionPerCall) {
    CountingReader reader(*E().Results);
    // From runs 1..5 over the participants, to is 9 for all.
    const FieldParams params({Field("[Bib]-100"), Field("9"), Field("1"), Field("2")});
    auto values = internal::EvalRange<internal::Count>(reader, pids, params, nullptr);
    ASSERT_EQ(reader.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 9}}));
    ASSERT_EQ(reader.timesRequests, (std::vector<std::vector<std::int64_t>>{{1, 2, 3, 4, 5, 9}}));
    EXPECT_TRUE(internal::fixture::SameValue(values->Item(0), RInt(2)));

    // Too few parameters: nothing is looked up.
    CountingReader idle(*E().Results);
    internal::EvalRange<internal::Count>(idle, pids, FieldParams({Field("1")}), nullptr);
    EXPECT_TRUE(idle.ranges.empty());
    EXPECT_TRUE(idle.timesRequests.empty());
}

TEST_F(ResultRangeTest, Dependencies) {
    auto entity = [&](std::int64_t id) { return E().Results->GetCalculator(id)->EntityID(); };
    auto depOf = [&](const std::string& text) {
        Dependency dep;
        Field(text)->AddDependency(dep);
        return dep;
    };
    // Known bounds: the results between them only.
    const Dependency known = depOf("TAvg(1;3)");
    for (std::int64_t id : {1, 2, 3}) EXPECT_TRUE(known.HasEntityID(entity(id))) << id;
    EXPECT_FALSE(known.HasEntityID(entity(4)));
    EXPECT_FALSE(known.AlreadyHasAllResults);
    // An open bound: every result, and the flag that stops further functions from adding any.
    const Dependency open = depOf("TAvg(1;[Bib])");
    for (std::int64_t id : {1, 2, 3, 4, 5, 9}) EXPECT_TRUE(open.HasEntityID(entity(id))) << id;
    EXPECT_TRUE(open.AlreadyHasAllResults);

    // DMaxMin reads the stored results of its range through their fields: a range over all integers
    // visits the six stored ones (and T0) instead of every number.
    const Dependency narrow = depOf("DMaxMin(2;4;60)");
    EXPECT_TRUE(narrow.HasEntityID(entity(2)));
    EXPECT_FALSE(narrow.HasEntityID(entity(5)));
    const Dependency wide = depOf("DMaxMin(-9223372036854775807;9223372036854775807;60)");
    for (std::int64_t id : {0, 1, 2, 3, 4, 5, 9}) EXPECT_TRUE(wide.HasEntityID(entity(id))) << id;
    EXPECT_FALSE(wide.AlreadyHasAllResults);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
