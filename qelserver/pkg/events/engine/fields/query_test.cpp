#include "qelserver/pkg/events/engine/fields/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/internal/testcolumns.h"

namespace qelserver::events::engine::fields::testcolumns {
namespace {

using vt::RBool;
using vt::RDecimal;
using vt::RFloat;
using vt::RInt;
using vt::RString;

PartIDList rows(std::initializer_list<PartID> l) { return PartIDList(l); }

vt::Decimal dec(std::int64_t raw) { return vt::Decimal::FromRaw(raw); }

TEST(Query, WithoutFilterAndSortGivesEveryHandleAscending) {
    Event ev(5);
    Query q = GetQuery(ev.reg, nullptr, {}, {}, nullptr, 0, 0, nullptr);
    EXPECT_EQ(q.ResultArray(), rows({1, 2, 3, 4, 5}));
    EXPECT_EQ(q.ResultSize(), 5u);
    EXPECT_EQ(q.ResultIndex(4), 5);
    EXPECT_FALSE(q.MultiplierFieldArray().has_value());
}

TEST(Query, SortsByKeysWithTiesByHandle) {
    struct Case {
        const char* name;
        std::vector<Values> keys;  // one column per sort key, handles 1..4
        std::vector<SortMode> modes;
        PartIDList want;
    };
    const Values ints{{1, RInt(2)}, {2, RInt(1)}, {3, RInt(2)}, {4, RInt(1)}};
    const Values names{{1, RString("anna")}, {2, RString("Anna")}, {3, RString("Birne")}, {4, RString("Äpfel")}};
    const Values second{{1, RInt(1)}, {2, RInt(2)}, {3, RInt(0)}, {4, RInt(0)}};
    const Values decimals{
        {1, RDecimal(dec(15000))}, {2, RDecimal(dec(-5))}, {3, RDecimal(dec(15000))}, {4, RDecimal(dec(7))}};
    // Mixed kinds go through the Variant comparison: the empty value sorts before every text.
    const Values mixed{{1, RString("b")}, {2, Variant()}, {3, RString("a")}, {4, RFloat(0.5)}};
    const Values floats{{1, RFloat(2.5)}, {2, RFloat(-1)}, {3, RFloat(2.5)}, {4, RFloat(0)}};
    // Texts among values of other kinds still go by the collator: by bytes Birne would come first.
    const Values mixedTexts{{1, RString("Birne")}, {2, Variant()}, {3, RString("Äpfel")}, {4, RString("anna")}};
    const std::vector<Case> cases{
        {"integers ascending, ties by handle", {ints}, {SortMode::kAscending}, rows({2, 4, 1, 3})},
        {"integers descending, ties still by handle", {ints}, {SortMode::kDescending}, rows({1, 3, 2, 4})},
        {"missing modes are ascending", {ints, second}, {}, rows({4, 2, 3, 1})},
        // German order puts Äpfel after anna (p after n) and before Birne.
        {"collator ignores case, next key decides",
         {names, second},
         {SortMode::kAscending, SortMode::kDescending},
         rows({2, 1, 4, 3})},
        {"exact: capitals first, bytes order", {names}, {SortMode::kAscendingExact}, rows({2, 3, 1, 4})},
        {"exact descending", {names}, {SortMode::kDescendingExact}, rows({4, 1, 3, 2})},
        {"collator descending", {names, second}, {SortMode::kDescending, SortMode::kAscending}, rows({3, 4, 1, 2})},
        {"decimals descending", {decimals}, {SortMode::kDescending}, rows({1, 3, 4, 2})},
        {"floats through variants", {floats}, {SortMode::kAscending}, rows({2, 4, 1, 3})},
        {"mixed kinds with an empty value", {mixed}, {SortMode::kAscending}, rows({2, 4, 3, 1})},
        {"texts beside an empty value by the collator", {mixedTexts}, {SortMode::kAscending}, rows({2, 4, 3, 1})},
    };
    for (const Case& c : cases) {
        Event ev(4);
        std::vector<FieldPtr> sort;
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            sort.push_back(ev.columns->Set("K" + std::to_string(i), c.keys[i]));
        Query q = GetQuery(ev.reg, nullptr, sort, c.modes, nullptr, 0, 0, nullptr);
        EXPECT_EQ(q.ResultArray(), c.want) << c.name;
    }
}

// Many rows by a text of few values, with case and accent variants among them: the order is the one
// the German collator gives comparing the texts pair by pair (equal when they differ only in case),
// then the next key, then the handle, ascending and descending.
TEST(Query, ManyRowsByATextOfFewValuesSortAsTheCollatorComparesThem) {
    const std::vector<std::string> texts{"anna", "Anna",     "\u00c4pfel", "Birne", "apfel",
                                         "",     "Zo\u00eb", "zoe",        "ANNA",  "birne"};
    constexpr PartID n = 700;
    Event ev(n);
    Values name, second;
    const auto textOf = [&](PartID p) -> const std::string& { return texts[std::size_t(p * 7 % 10)]; };
    for (PartID p = 1; p <= n; ++p) {
        name[p] = RString(textOf(p));
        second[p] = RInt(p % 3);
    }
    std::vector<FieldPtr> sort{ev.columns->Set("Name", name), ev.columns->Set("Second", second)};
    auto collator = eventmodel::collate::Collator::ForLanguage("de");
    ASSERT_TRUE(collator);
    for (const SortMode mode : {SortMode::kAscending, SortMode::kDescending}) {
        PartIDList want(n);
        std::iota(want.begin(), want.end(), 1);
        std::stable_sort(want.begin(), want.end(), [&](PartID a, PartID b) {
            const std::string &x = textOf(a), &y = textOf(b);
            const int c = eventmodel::collate::EqualFold(x, y) ? 0 : collator->Compare(x, y);
            if (c != 0) return mode == SortMode::kDescending ? c > 0 : c < 0;
            return a % 3 < b % 3;
        });
        Query q = GetQuery(ev.reg, nullptr, sort, {mode, SortMode::kAscending}, nullptr, 0, 0, nullptr);
        EXPECT_EQ(q.ResultArray(), want) << int(mode);
    }
}

TEST(Query, EvaluatesEachSortKeyOnceForTheWholeList) {
    Event ev(50);
    Values a, b;
    for (PartID p = 1; p <= 50; ++p) {
        a[p] = RInt(p % 3);
        b[p] = RString(std::string(1, static_cast<char>('z' - p % 26)));
    }
    auto ka = ev.columns->Set("A", a);
    auto kb = ev.columns->Set("B", b);
    Query q = GetQuery(ev.reg, nullptr, {ka, kb}, {}, nullptr, 0, 0, nullptr);
    EXPECT_EQ(q.ResultSize(), 50u);
    EXPECT_EQ(ka->evaluations.load(), 1);
    EXPECT_EQ(kb->evaluations.load(), 1);
}

TEST(Query, KeptSortValuesAreThoseOfEachResultRow) {
    struct Case {
        const char* name;
        std::vector<SortMode> modes;
        bool multiply;  // handles 1..10 twice when even
        std::int64_t from, to;
        PartID only;  // the filter keeps this handle alone; 0: all, -1: none
    };
    const std::vector<Case> cases{
        {"ascending", {}, false, 0, 0, 0},
        {"descending, multiplied and cut", {SortMode::kDescending, SortMode::kAscending}, true, 3, 9, 0},
        {"one row", {}, false, 0, 0, 5},
        {"no rows", {}, false, 0, 0, -1},
    };
    Values a, b, m;
    for (PartID p = 1; p <= 10; ++p) {
        a[p] = RInt(p % 3);
        if (p % 4 != 0) b[p] = RString(p % 2 ? "x" : "X");  // some handles have no value
        m[p] = RInt(p % 2 == 0 ? 2 : 1);
    }
    for (const Case& c : cases) {
        Event ev(10);
        auto ka = ev.columns->Set("A", a);
        auto kb = ev.columns->Set("B", b);
        FieldPtr filter;
        if (c.only != 0) {
            Values keep;
            for (PartID p = 1; p <= 10; ++p) keep[p] = RBool(p == c.only);
            filter = ev.columns->Set("Only", keep);
        }
        FieldPtr multiplier = c.multiply ? ev.columns->Set("M", m) : nullptr;
        Query kept = GetQuery(ev.reg, filter, {ka, kb}, c.modes, multiplier, c.from, c.to, nullptr, true);
        Query plain = GetQuery(ev.reg, filter, {ka, kb}, c.modes, multiplier, c.from, c.to, nullptr);
        EXPECT_EQ(kept.ResultArray(), plain.ResultArray()) << c.name;
        EXPECT_EQ(kept.MultiplierFieldArray(), plain.MultiplierFieldArray()) << c.name;
        EXPECT_TRUE(plain.SortValues().empty()) << c.name;
        if (kept.ResultSize() == 0) {
            EXPECT_TRUE(kept.SortValues().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(kept.SortValues().size(), 2u) << c.name;
        ASSERT_EQ(kept.SortRows().size(), kept.ResultSize()) << c.name;
        for (std::size_t i = 0; i < kept.ResultSize(); ++i) {
            const PartID p = kept.ResultIndex(i);
            const Variant wantB = b.count(p) ? b.at(p) : Variant();
            EXPECT_TRUE(vt::Equals(kept.SortValues()[0]->Item(kept.SortRows()[i]), a.at(p), true))
                << c.name << " row " << i;
            EXPECT_TRUE(vt::Equals(kept.SortValues()[1]->Item(kept.SortRows()[i]), wantB, true))
                << c.name << " row " << i;
        }
        // Evaluated once for sorting and keeping.
        EXPECT_EQ(ka->evaluations.load(), plain.ResultSize() > 1 ? 2 : 1) << c.name;
    }
}

TEST(Query, FilterMultiplyAndLimits) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> multiplier;  // per handle 1..n; empty: no multiplier
        std::int64_t from, to;
        PartIDList want;
        std::vector<std::int64_t> copies;  // expected copy numbers when multiplied
    };
    const std::vector<Case> cases{
        {"no limits", {}, 0, 0, rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {}},
        {"from 3 to 5", {}, 3, 5, rows({3, 4, 5}), {}},
        {"from 1 is the start", {}, 1, 2, rows({1, 2}), {}},
        {"from 11 of ten", {}, 11, 0, rows({}), {}},
        {"from 10 of ten", {}, 10, 0, rows({10}), {}},
        {"to 0 is no upper limit", {}, 8, 0, rows({8, 9, 10}), {}},
        {"to beyond the end", {}, 0, 20, rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {}},
        // limitTo is applied first: rows 1..4 remain, and from 6 is beyond them.
        {"to before from", {}, 6, 4, rows({}), {}},
        {"multiplier 3, 1, 0, -2 and the rest 1",
         {3, 1, 0, -2, 1, 1, 1, 1, 1, 1},
         0,
         0,
         rows({1, 1, 1, 2, 5, 6, 7, 8, 9, 10}),
         {1, 2, 3, 1, 1, 1, 1, 1, 1, 1}},
        {"copy numbers cut with their rows", {3, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 3, rows({1, 1}), {2, 3}},
        {"limits across records", {3, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 4, rows({1, 2}), {3, 1}},
        {"all multiplied away", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, rows({}), {}},
    };
    for (const Case& c : cases) {
        Event ev(10);
        FieldPtr multiplier;
        if (!c.multiplier.empty()) {
            Values m;
            // Texts are read as numbers.
            for (PartID p = 1; p <= 10; ++p) m[p] = RString(std::to_string(c.multiplier[p - 1]));
            multiplier = ev.columns->Set("M", m);
        }
        Query q = GetQuery(ev.reg, nullptr, {}, {}, multiplier, c.from, c.to, nullptr);
        EXPECT_EQ(q.ResultArray(), c.want) << c.name;
        if (c.multiplier.empty()) {
            EXPECT_FALSE(q.MultiplierFieldArray().has_value()) << c.name;
        } else {
            ASSERT_TRUE(q.MultiplierFieldArray().has_value()) << c.name;
            EXPECT_EQ(*q.MultiplierFieldArray(), c.copies) << c.name;
        }
    }
}

TEST(Query, FiltersThenSortsThenLimitsAndKeepsTheContextSelector) {
    Event ev(8);
    Values keep, key;
    for (PartID p = 1; p <= 8; ++p) {
        keep[p] = RBool(p % 2 == 0);  // 2, 4, 6, 8
        key[p] = RInt(-p);
    }
    auto filter = ev.columns->Set("Even", keep);
    auto sort = ev.columns->Set("Key", key);
    auto env = memdb::gen::NewGetValueEnv();
    env->Selector = "Finish";
    Query q = GetQuery(ev.reg, filter, {sort}, {SortMode::kAscending}, nullptr, 2, 3, env.get());
    EXPECT_EQ(q.ResultArray(), rows({6, 4}));
    EXPECT_EQ(env->Selector, "Finish");
}

TEST(Query, ACrashingSortKeyLeavesTheOrderByHandle) {
    Event ev(4);
    Values any{{1, RInt(1)}};
    ev.columns->Set("Crash", any);
    auto crash = ev.reg.GetField("Crash", nullptr);
    auto other = ev.columns->Set("Other", {{1, RInt(9)}, {2, RInt(9)}, {3, RInt(1)}, {4, RInt(9)}});
    Query q = GetQuery(ev.reg, nullptr, {crash, other}, {}, nullptr, 0, 0, nullptr);
    EXPECT_EQ(q.ResultArray(), rows({3, 1, 2, 4}));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::testcolumns
