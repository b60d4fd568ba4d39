#include "qelserver/pkg/events/engine/fields/functions/operators.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventmodel/datelayout/datelayout.h"
#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using variant::Decimal;
using variant::RBool;
using variant::RDate;
using variant::RDecimal;
using variant::RFloat;
using variant::RInt;
using variant::RString;

// German order, dates written dd.mm.yyyy.
class GermanSettings final : public Settings {
public:
    eventmodel::collate::Collator GetCollator() const override {
        return *eventmodel::collate::Collator::ForLanguage("de");
    }
    std::string LayoutDateFormat() const override { return eventmodel::datelayout::FromUserFormat("dd.mm.yyyy"); }
};

// A column of values by handle that notes the handles it was asked for.
class Column final : public LeafField {
public:
    explicit Column(std::map<PartID, Variant> values, RListPtr possible = nullptr)
        : values_(std::move(values)), possible_(std::move(possible)) {}
    FieldPtr Copy() const override { return std::make_shared<Column>(values_, possible_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        std::lock_guard l(mu_);
        asked.push_back(pids);
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (auto it = values_.find(pids[i]); it != values_.end()) out->Values()[i] = it->second;
        }
        return out;
    }
    RListPtr PossibleValues(int) const override { return possible_; }
    std::string ToString(bool, int) const override { return "Column"; }
    mutable std::vector<PartIDList> asked;

private:
    std::map<PartID, Variant> values_;
    RListPtr possible_;
    mutable std::mutex mu_;
};

FieldPtr lit(Variant v) { return valuefields::NewField(std::move(v)); }

// "kind:text" of a value, so that 3 and 3.0 and "3" differ.
std::string describe(const Variant& v) { return std::to_string(v.getType()) + ":" + v.toString(); }

class Operators : public ::testing::Test {
protected:
    Operators() {
        for (auto& op : NewOperators(&settings_)) ops_[op->GetName()] = op;
    }
    const Operator& op(const std::string& name) { return *ops_.at(name); }
    // The operator over the fields for the handles; each row described.
    std::vector<std::string> eval(const std::string& name, std::vector<FieldPtr> params,
                                  const PartIDList& pids = {1, 2}) {
        const FieldParams args(std::move(params));
        RListPtr r = op(name).GetValueMulti(pids, args, nullptr);
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < r->Len(); ++i) out.push_back(describe(r->Item(i)));
        return out;
    }
    // The value of the operator over literals, for one row.
    std::string one(const std::string& name, std::vector<Variant> values) {
        std::vector<FieldPtr> params;
        for (auto& v : values) params.push_back(lit(v));
        auto rows = eval(name, std::move(params), {7});
        return rows.size() == 1 ? rows[0] : "rows:" + std::to_string(rows.size());
    }
    // The text of what Simplify gives, or "-" for nothing.
    std::string simplified(const std::string& name, std::vector<FieldPtr> params) {
        const auto* s = dynamic_cast<const FuncWithSimplify*>(&op(name));
        if (!s) return "no Simplify";
        FieldPtr f = s->Simplify(params, nullptr);
        return f ? f->ToString(false, 0) : "-";
    }

    GermanSettings settings_;
    std::map<std::string, std::shared_ptr<const Operator>> ops_;
};

TEST_F(Operators, TableOfSymbolsPrioritiesAndShapes) {
    struct Row {
        const char* name;
        int prio;
        bool left, assoc, multi, space;
    };
    const Row rows[] = {
        {"&", 1, true, true, true, true},      {":", 2, true, false, false, false},
        {"^", 3, false, false, true, false},   {"*", 4, true, true, true, false},
        {"/", 4, true, false, false, false},   {"\\", 4, true, false, false, false},
        {"%", 4, true, false, false, false},   {"+", 5, true, true, false, false},
        {"-", 5, true, false, false, false},   {"=", 6, false, false, false, false},
        {"<>", 6, false, false, false, false}, {">", 6, false, false, false, false},
        {">=", 6, false, false, false, false}, {"<", 6, false, false, false, false},
        {"<=", 6, false, false, false, false}, {"IN", 6, false, false, false, true},
        {"NIN", 6, false, false, false, true}, {"AND", 7, true, true, false, true},
        {"XOR", 8, true, true, false, true},   {"OR", 9, true, true, false, true},
    };
    auto all = NewOperators(nullptr);
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Operator& o = *all[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(o.GetName(), rows[i].name);
        EXPECT_EQ(o.GetPriority(), rows[i].prio);
        EXPECT_EQ(o.IsLeftAssociative(), rows[i].left);
        EXPECT_EQ(o.IsAssociative(), rows[i].assoc);
        EXPECT_EQ(o.MultiOperandCapable(), rows[i].multi);
        EXPECT_EQ(o.AddSpace(), rows[i].space);
        EXPECT_EQ(o.GetType(), FuncType::kOperator);
    }
}

TEST_F(Operators, ArithmeticOverPairsOfKindsAndOperandCounts) {
    struct Case {
        const char* op;
        std::vector<Variant> operands;
        std::string want;
    };
    const Decimal d15 = Decimal::FromRaw(15000);
    const Case cases[] = {
        {"+", {RInt(10), RInt(3)}, "3:13"},
        {"+", {RInt(1), RInt(2), RInt(3)}, "3:6"},
        {"+", {RInt(4)}, "3:4"},
        {"+", {}, "0:"},
        {"+", {RDecimal(d15), RInt(1)}, "5:2.5"},
        {"+", {RString("5"), RInt(3)}, "3:8"},
        {"+", {RFloat(0.5), RDecimal(d15)}, "4:2"},
        {"+", {RInt(1), Variant()}, "0:"},
        {"-", {RInt(10), RInt(2)}, "3:8"},
        {"-", {RInt(10), RInt(2), RInt(3)}, "0:"},
        {"-", {RInt(10)}, "0:"},
        {"*", {RInt(2), RInt(3), RInt(4)}, "3:24"},
        {"*", {RDecimal(d15), RInt(2)}, "5:3"},
        {"/", {RInt(7), RInt(2)}, "4:3.5"},
        {"/", {RInt(7), RInt(0)}, "0:"},
        {"/", {RInt(7)}, "0:"},
        {"\\", {RInt(7), RInt(2)}, "3:3"},
        {"\\", {RInt(7), RInt(0)}, "0:"},
        {"%", {RInt(7), RInt(2)}, "3:1"},
        {"%", {RInt(7), RInt(2), RInt(1)}, "0:"},
        {"^", {RInt(2), RInt(3), RInt(2)}, one("^", {RInt(2), RInt(9)})},
        {"^", {RInt(2), RInt(3)}, one("^", {RInt(2), RInt(3)})},
        {":", {RInt(1), RInt(30)}, "3:90"},
        {":", {RInt(1), RInt(2), RInt(3)}, "0:"},
        {":", {RDecimal(d15), RInt(0)}, "5:90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " over " + std::to_string(c.operands.size()));
        EXPECT_EQ(one(c.op, c.operands), c.want);
    }
    EXPECT_EQ(one("^", {RInt(2), RInt(9)}).substr(2), "512");
    // 1:02:03 groups from the left: (1:02):03.
    const FieldParams inner({lit(RInt(1)), lit(RInt(2))});
    RListPtr minutes = op(":").GetValueMulti({1}, inner, nullptr);
    EXPECT_EQ(one(":", {minutes->Item(0), RInt(3)}), "3:3723");
}

TEST_F(Operators, ArithmeticKeepsOneRowPerHandle) {
    auto col = std::make_shared<Column>(std::map<PartID, Variant>{{1, RInt(5)}, {2, RInt(7)}});
    EXPECT_EQ(eval("+", {col, lit(RInt(1))}, {2, 1, 2, 9}), (std::vector<std::string>{"3:8", "3:6", "3:8", "0:"}));
}

// A literal operand computes as one value in every row: the same rows and kinds as the same value
// given by a field that is no literal, on either side, with columns of each numeric type and zero.
TEST_F(Operators, LiteralOperandsGiveWhatTheirColumnsGive) {
    // A typed column of a fixed value per row (not a literal), made anew at every evaluation.
    struct Typed final : public LeafField {
        explicit Typed(std::function<RListPtr()> make) : make_(std::move(make)) {}
        FieldPtr Copy() const override { return std::make_shared<Typed>(make_); }
        RListPtr GetValueMulti(const PartIDList&, GetValueEnv*) const override { return make_(); }
        std::string ToString(bool, int) const override { return "Typed"; }
        std::function<RListPtr()> make_;
    };
    const auto typed = [](std::function<RListPtr()> make) { return std::make_shared<Typed>(std::move(make)); };
    // The literal's column, by a field that is no literal.
    const auto asColumn = [&](const Variant& v) {
        return typed([v] { return lit(v)->GetValueMulti({1, 2, 3}, nullptr); });
    };
    const std::vector<FieldPtr> columns = {
        typed([] {
            return lists::IntList::FromValues({7, -3, 0});
        }),
        typed([] {
            return lists::Float64List::FromValues({7.5, -0.25, 0});
        }),
        typed([] {
            return lists::DecimalList::FromValues({Decimal::FromRaw(15000), Decimal::FromRaw(-3), Decimal()});
        }),
    };
    const std::vector<Variant> literals = {
        RInt(3),      RInt(0),    RFloat(-2.5), RFloat(0), RDecimal(Decimal::FromRaw(25000)), RDecimal(Decimal()),
        RString("2"), RBool(true)};
    const auto rows = [&](const std::string& o, std::vector<FieldPtr> params) {
        const FieldParams args(std::move(params));
        RListPtr r = op(o).GetValueMulti({1, 2, 3}, args, nullptr);
        std::string out;
        for (std::int64_t i = 0; i < r->Len(); ++i) out += describe(r->Item(i)) + " ";
        return out;
    };
    for (const std::string o : {"+", "-", "*", "/", "\\", "%", "^", ":"}) {
        for (const FieldPtr& c : columns) {
            for (const Variant& v : literals) {
                SCOPED_TRACE(o + " with " + describe(v));
                EXPECT_EQ(rows(o, {c, lit(v)}), rows(o, {c, asColumn(v)}));
                EXPECT_EQ(rows(o, {lit(v), c}), rows(o, {asColumn(v), c}));
                EXPECT_EQ(rows(o, {c, lit(v), c, lit(v)}), rows(o, {c, asColumn(v), c, asColumn(v)}));
                EXPECT_EQ(rows(o, {lit(v), lit(v), c}), rows(o, {asColumn(v), asColumn(v), c}));
            }
        }
    }
}

TEST_F(Operators, ComparisonsAcrossKindsAndCase) {
    struct Case {
        const char* op;
        Variant a, b;
        bool want;
    };
    const Case cases[] = {
        {"=", RString("a"), RString("A"), true},
        {"<>", RString("a"), RString("A"), false},
        {"=", RInt(5), RString("5"), true},
        {"=", Variant(), RString(""), true},
        {"=", Variant(), RInt(0), true},
        {"=", RDecimal(Decimal::FromRaw(50000)), RInt(5), true},
        {"<", RString("a"), RString("B"), true},
        {">", RString("Äpfel"), RString("Birne"), false},
        {"<", RString("anna"), RString("Anna"), false},
        {">", RString("anna"), RString("Anna"), true},
        {"<=", RString("b"), RString("B"), false},
        {">=", RString("B"), RString("b"), false},
        {"<", Variant(), RString("a"), true},
        {">", RInt(5), RString("10"), true},
        {">=", RInt(3), RInt(3), true},
        {"<=", RInt(4), RInt(3), false},
        {"<", RFloat(1.5), RInt(2), true},
        {">", RDate(eventmodel::date::New(2024, 5, 1)), RDate(eventmodel::date::New(2024, 4, 1)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + describe(c.a) + " " + describe(c.b));
        EXPECT_EQ(one(c.op, {c.a, c.b}), describe(RBool(c.want)));
    }
    for (const char* o : {"=", "<>", "<", ">="}) {
        EXPECT_EQ(one(o, {RInt(1)}), describe(RBool(false))) << o;
        EXPECT_EQ(one(o, {RInt(1), RInt(1), RInt(1)}), describe(RBool(false))) << o;
    }
}

// Typed integer and text columns take a path of their own; it must agree with the Variant rules.
TEST_F(Operators, TypedColumnsCompareAsTheirVariants) {
    const std::vector<std::int64_t> ints{-3, 0, 2, 2, 10};
    const std::vector<std::string> texts{"", "a", "A", "Äpfel", "b", "Birne", "straße", "STRASSE", "10", "9"};
    auto collator = *eventmodel::collate::Collator::ForLanguage("de");
    auto check = [&](RListPtr a, RListPtr b, const std::string& o) {
        const std::int64_t n = a->Len();
        std::vector<Variant> av, bv;
        for (std::int64_t i = 0; i < n; ++i) {
            av.push_back(a->Item(i));
            bv.push_back(b->Item(i));
        }
        struct Fixed final : public LeafField {
            explicit Fixed(RListPtr l) : l_(std::move(l)) {}
            FieldPtr Copy() const override { return nullptr; }
            RListPtr GetValueMulti(const PartIDList&, GetValueEnv*) const override { return l_; }
            std::string ToString(bool, int) const override { return ""; }
            RListPtr l_;
        };
        const FieldParams args({std::make_shared<Fixed>(a), std::make_shared<Fixed>(b)});
        PartIDList pids(static_cast<std::size_t>(n), 1);
        auto got = op(o).GetValueMulti(pids, args, nullptr)->ToBool()->Values();
        for (std::int64_t i = 0; i < n; ++i) {
            const Variant& x = av[static_cast<std::size_t>(i)];
            const Variant& y = bv[static_cast<std::size_t>(i)];
            bool want = o == "="    ? variant::Equals(x, y, false)
                        : o == "<>" ? variant::NotEquals(x, y, false)
                        : o == "<"  ? variant::Less(x, y, &collator)
                        : o == ">"  ? variant::Greater(x, y, &collator)
                        : o == "<=" ? variant::LessOrEquals(x, y, &collator)
                                    : variant::GreaterOrEquals(x, y, &collator);
            EXPECT_EQ(got[static_cast<std::size_t>(i)] != 0, want) << describe(x) << " " << o << " " << describe(y);
        }
    };
    for (const char* o : {"=", "<>", "<", ">", "<=", ">="}) {
        std::vector<std::int64_t> l, r;
        for (auto x : ints) {
            for (auto y : ints) {
                l.push_back(x);
                r.push_back(y);
            }
        }
        check(lists::IntList::FromValues(l), lists::IntList::FromValues(r), o);
        std::vector<std::string> ls, rs;
        for (const auto& x : texts) {
            for (const auto& y : texts) {
                ls.push_back(x);
                rs.push_back(y);
            }
        }
        check(lists::StringList::FromValues(ls), lists::StringList::FromValues(rs), o);
    }
}

TEST_F(Operators, AndOrEvaluateTheSecondOperandOnlyWhereNeeded) {
    // Handle 1 true, 2 false, 3 true, 4 empty; handle 1 twice.
    const PartIDList pids{1, 2, 1, 3, 4};
    auto first = std::make_shared<Column>(std::map<PartID, Variant>{{1, RBool(true)}, {2, RBool(false)}, {3, RInt(1)}});
    auto second = std::make_shared<Column>(
        std::map<PartID, Variant>{{1, RBool(true)}, {2, RBool(true)}, {3, RBool(false)}, {4, RBool(true)}});
    const std::string t = describe(RBool(true)), f = describe(RBool(false));

    EXPECT_EQ(eval("AND", {first, second}, pids), (std::vector<std::string>{t, f, t, f, f}));
    ASSERT_EQ(second->asked.size(), 1u);
    EXPECT_EQ(second->asked[0], (PartIDList{1, 1, 3}));

    second->asked.clear();
    EXPECT_EQ(eval("OR", {first, second}, pids), (std::vector<std::string>{t, t, t, t, t}));
    ASSERT_EQ(second->asked.size(), 1u);
    EXPECT_EQ(second->asked[0], (PartIDList{2, 4}));

    // Nothing left to decide: the second operand is not evaluated at all.
    second->asked.clear();
    auto allFalse = lit(RBool(false));
    EXPECT_EQ(eval("AND", {allFalse, second}, pids), std::vector<std::string>(5, f));
    EXPECT_EQ(eval("OR", {lit(RBool(true)), second}, pids), std::vector<std::string>(5, t));
    EXPECT_TRUE(second->asked.empty());

    EXPECT_EQ(eval("XOR", {first, second}, pids), (std::vector<std::string>{f, t, f, t, t}));
    for (const char* o : {"AND", "OR", "XOR"}) {
        EXPECT_EQ(eval(o, {lit(RBool(true))}, {1, 2}), std::vector<std::string>(2, f)) << o;
        EXPECT_EQ(eval(o, {lit(RBool(true)), lit(RBool(true)), lit(RBool(true))}, {1}), std::vector<std::string>(1, f))
            << o;
    }
}

TEST_F(Operators, RangeTests) {
    struct Case {
        Variant value;
        Variant range;
        bool in;
    };
    const Case cases[] = {
        {RInt(7), RString("1-5;7"), true},
        {RInt(6), RString("1-5;7"), false},
        {RInt(3), RString("1 – 5"), true},
        {RString("3"), RString("1-5"), false},
        {RString("b"), RString("a,B,c"), true},
        {RString("d"), RString("a,B,c"), false},
        {Variant(), RString("1-5"), false},
        {Variant(), RString(""), false},
        {RDecimal(Decimal::FromRaw(25000)), RString("2-3"), true},
        {RInt(5), RInt(5), true},
    };
    const std::string t = describe(RBool(true)), f = describe(RBool(false));
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.value) + " IN " + describe(c.range));
        EXPECT_EQ(one("IN", {c.value, c.range}), c.in ? t : f);
        EXPECT_EQ(one("NIN", {c.value, c.range}), c.in ? f : t);
    }
    // A column of integers against one literal range, and a third operand that is ignored.
    auto bibs = std::make_shared<Column>(std::map<PartID, Variant>{{1, RInt(3)}, {2, RInt(9)}});
    struct Ints final : public LeafField {
        RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            std::vector<std::int64_t> v;
            for (PartID p : pids) v.push_back(p * 3);
            return lists::IntList::FromValues(v);
        }
        FieldPtr Copy() const override { return nullptr; }
        std::string ToString(bool, int) const override { return ""; }
    };
    EXPECT_EQ(eval("IN", {std::make_shared<Ints>(), lit(RString("1-5;9")), lit(RString("x"))}, {1, 2, 3, 1}),
              (std::vector<std::string>{t, f, t, t}));
    // Each row against its own range text.
    auto ranges = std::make_shared<Column>(std::map<PartID, Variant>{{1, RString("1-4")}, {2, RString("1-4")}});
    EXPECT_EQ(eval("IN", {bibs, ranges}, {1, 2}), (std::vector<std::string>{t, f}));
    EXPECT_EQ(eval("IN", {bibs}, {1}), (std::vector<std::string>{f}));
    EXPECT_EQ(eval("NIN", {bibs}, {1}), (std::vector<std::string>{f}));
}

TEST_F(Operators, ConcatWritesDatesInTheEventLayout) {
    const Variant day = RDate(eventmodel::date::New(2024, 5, 17));
    EXPECT_EQ(one("&", {RString("Start "), day, RString(" "), RInt(3), Variant(), RDecimal(Decimal::FromRaw(15000))}),
              "2:Start 17.05.2024 31.5");
    EXPECT_EQ(one("&", {RInt(4)}), "2:4");
    EXPECT_EQ(eval("&", {}, {1, 2}), (std::vector<std::string>{"2:", "2:"}));
    auto names = std::make_shared<Column>(std::map<PartID, Variant>{{1, RString("Ann")}, {2, RString("Bo")}});
    EXPECT_EQ(eval("&", {names, lit(RString(", ")), names}, {2, 1}),
              (std::vector<std::string>{"2:Bo, Bo", "2:Ann, Ann"}));
    // Without settings dates keep their plain text form.
    auto plain = NewOperators(nullptr);
    const FieldParams args({lit(day)});
    EXPECT_EQ(plain[0]->GetValueMulti({1}, args, nullptr)->Item(0).toString(), day.toString());
}

TEST_F(Operators, SimplifyFoldsLiteralOperands) {
    auto name = std::make_shared<Column>(std::map<PartID, Variant>{});
    const FieldPtr t = lit(RBool(true)), f = lit(RBool(false)), empty = lit(Variant());
    struct Case {
        const char* op;
        std::vector<FieldPtr> params;
        std::string want;
    };
    const Case cases[] = {
        {"+", {lit(RInt(1)), lit(RInt(2)), lit(RInt(3))}, "6"},
        {"+", {lit(RInt(1)), name}, "-"},
        {"*", {lit(RInt(2)), lit(RInt(5))}, "10"},
        {"-", {lit(RInt(10)), lit(RInt(4))}, "6"},
        {"-", {lit(RInt(10)), lit(RInt(4)), lit(RInt(1))}, "-"},
        {"/", {lit(RInt(1)), lit(RInt(0))}, "null"},
        {"^", {lit(RInt(2)), lit(RInt(3)), lit(RInt(2))}, "-"},
        {":", {lit(RInt(1)), lit(RInt(30))}, "90"},
        {"=", {lit(RString("a")), lit(RString("A"))}, "true"},
        {"<", {lit(RString("b")), lit(RString("A"))}, "false"},
        {"<", {lit(RString("b")), name}, "-"},
        {"IN", {lit(RInt(3)), lit(RString("1-5")), name}, "true"},
        {"NIN", {lit(RInt(3)), lit(RString("1-5")), name}, "-"},
        {"NIN", {lit(RInt(3)), lit(RString("1-5"))}, "false"},
        {"&", {lit(RString("a")), lit(RDate(eventmodel::date::New(2024, 5, 17))), lit(RInt(1))}, "\"a17.05.20241\""},
        {"&", {lit(RString("a")), name}, "-"},
        {"AND", {t, name}, "Column"},
        {"AND", {name, t}, "Column"},
        {"AND", {f, name}, "false"},
        {"AND", {name, empty}, "false"},
        {"AND", {t, t}, "-"},
        {"AND", {name, name}, "-"},
        {"OR", {t, name}, "true"},
        {"OR", {name, f}, "Column"},
        {"OR", {empty, name}, "Column"},
        {"OR", {f, f}, "-"},
        {"OR", {name, name}, "-"},
        {"XOR", {t, f}, "true"},
        {"XOR", {t, name}, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + (" case " + c.want));
        EXPECT_EQ(simplified(c.op, c.params), c.want);
    }
    // true AND true is left for evaluation, which gives true.
    EXPECT_EQ(eval("AND", {t, t}, {1}), (std::vector<std::string>{describe(RBool(true))}));
}

TEST_F(Operators, PossibleValuesOfTheBasicArithmetic) {
    auto ab = std::make_shared<Column>(std::map<PartID, Variant>{}, [] {
        auto l = lists::NewVariantList(2);
        l->Values() = {RInt(1), RInt(2)};
        return l;
    }());
    auto open = std::make_shared<Column>(std::map<PartID, Variant>{});
    auto values = [&](const std::string& o, std::vector<FieldPtr> params) {
        const auto* pv = dynamic_cast<const FuncWithPossibleValues*>(&op(o));
        if (!pv) return std::string("not offered");
        RListPtr l = pv->PossibleValues(FieldParams(std::move(params)));
        if (!l) return std::string("open");
        std::string s;
        for (std::int64_t i = 0; i < l->Len(); ++i) s += (i ? "," : "") + l->Item(i).toString();
        return s;
    };
    EXPECT_EQ(values("+", {ab, lit(RInt(10))}), "11,12");
    EXPECT_EQ(values("-", {lit(RInt(10)), ab}), "9,8");
    EXPECT_EQ(values("*", {ab, ab}), "1,2,2,4");
    EXPECT_EQ(values("/", {ab, lit(RInt(0))}), ",");
    EXPECT_EQ(values("+", {ab, open}), "open");
    EXPECT_EQ(values("+", {ab, ab, ab}), "open");
    EXPECT_EQ(values("\\", {ab, ab}), "not offered");
}

TEST_F(Operators, TimeOperatorPadsIntegerLiterals) {
    const auto* p = dynamic_cast<const OperatorWithParameterToString*>(&op(":"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ParameterToString(false, 0, *lit(RInt(5))), "05");
    EXPECT_EQ(p->ParameterToString(false, 0, *lit(RInt(125))), "125");
    EXPECT_EQ(p->ParameterToString(false, 0, *lit(RString("x"))), "\"x\"");
    EXPECT_EQ(p->ParameterToString(false, 0, Column({})), "Column");
    EXPECT_EQ(dynamic_cast<const OperatorWithParameterToString*>(&op("+")), nullptr);
}

// The operators over the real settings store: its collation and its "SpecialDateFormat".
class StoreSettings final : public Settings {
public:
    explicit StoreSettings(memdb::settings::Settings& s) : s_(s) {}
    eventmodel::collate::Collator GetCollator() const override { return s_.GetCollator(); }
    std::string LayoutDateFormat() const override { return s_.LayoutDateFormat(); }

private:
    memdb::settings::Settings& s_;
};

class OperatorsOverTheStore : public database::sqlite::internal::TestStore {};

TEST_F(OperatorsOverTheStore, CollationAndDateLayoutComeFromTheEventSettings) {
    memdb::gen::LogAugmentor aug;
    auto st = memdb::settings::Settings::NewSettings(db(), aug, "");
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_TRUE((*st)->SaveValue("SpecialDateFormat", RString("yyyy/mm/dd"), 0, 0));
    ASSERT_TRUE((*st)->SaveValue("Collation", RString("Swedish"), 0, 0));
    StoreSettings settings(**st);
    auto ops = NewOperators(&settings);
    const Operator& concat = *ops[0];
    const Operator& less = *ops[13];
    ASSERT_EQ(less.GetName(), "<");
    const FieldParams dated({lit(RString("on ")), lit(RDate(eventmodel::date::New(2024, 5, 17)))});
    EXPECT_EQ(concat.GetValueMulti({1}, dated, nullptr)->Item(0).toString(), "on 2024/05/17");
    // Swedish sorts Ä after Z, German beside A.
    const FieldParams words({lit(RString("Äpple")), lit(RString("Zebra"))});
    EXPECT_FALSE(less.GetValueMulti({1}, words, nullptr)->Item(0).toBool());
    GermanSettings german;
    EXPECT_TRUE(NewOperators(&german)[13]->GetValueMulti({1}, words, nullptr)->Item(0).toBool());
}

// Parameters that hand out their columns without naming the fields behind them (as a caller with
// columns already at hand does): the arithmetic reads the columns and finds no literal.
TEST(ArithmeticOperators, ColumnsWithoutNamedFields) {
    class ColumnsOnly final : public FuncParams {
    public:
        std::vector<RListPtr> EvalParams(const PartIDList&, GetValueEnv*) const override {
            return {lists::IntList::FromValues({1, 2}), lists::IntList::FromValues({10, 20})};
        }
        const std::vector<FieldPtr>& GetParams() const override { return none_; }

    private:
        std::vector<FieldPtr> none_;
    };
    for (const auto& op : NewOperators(nullptr)) {
        if (op->GetName() != "+" && op->GetName() != "*") continue;
        RListPtr r = op->GetValueMulti({1, 2}, ColumnsOnly(), nullptr);
        ASSERT_EQ(r->Len(), 2) << op->GetName();
        EXPECT_EQ(r->Item(1).toInt(), op->GetName() == "+" ? 22 : 40) << op->GetName();
    }
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
