#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/internal/parse.h"
#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::fields::expressions {
namespace {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using variant::RInt;
using variant::RString;

// What the column fields saw of their evaluations.
struct Seen {
    std::mutex mu;
    std::vector<PartIDList> lists;
    std::vector<int> taskDepths;
    std::vector<const GetValueEnv*> envs;
    std::vector<std::thread::id> threads;
};

// A column of values by handle; "Crash" throws.
class Col final : public LeafField {
public:
    Col(std::string name, std::map<PartID, Variant> values, Seen& seen)
        : name_(std::move(name)), values_(std::move(values)), seen_(seen) {}
    FieldPtr Copy() const override { return std::make_shared<Col>(name_, values_, seen_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        {
            std::lock_guard l(seen_.mu);
            seen_.lists.push_back(pids);
            seen_.taskDepths.push_back(memdb::gen::TaskTreeDepthGet(env));
            seen_.envs.push_back(env);
            seen_.threads.push_back(std::this_thread::get_id());
        }
        if (name_ == "Crash") throw std::logic_error("column crashed");
        if (name_ == "Slow") std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Long enough for a pool worker to take the sibling task meanwhile.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
             name_ == "Busy" && std::chrono::steady_clock::now() < until;) {
        }
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (auto it = values_.find(pids[i]); it != values_.end()) out->Values()[i] = it->second;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    std::map<PartID, Variant> values_;
    Seen& seen_;
};

class Columns final : public Handler {
public:
    explicit Columns(Seen& seen) : seen_(seen) {}
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        static const std::map<std::string, std::map<PartID, Variant>> kColumns{
            {"A", {{1, RInt(1)}, {2, RInt(2)}, {3, RInt(3)}}},
            {"B", {{1, RInt(2)}, {2, RInt(2)}, {3, RInt(1)}}},
            {"P", {{1, RInt(10)}, {2, RInt(20)}, {3, RInt(30)}}},
            {"Q", {{1, RInt(1)}, {2, RInt(2)}, {3, RInt(3)}}},
            {"Name", {{1, RString("Ann")}, {2, RString("Bo")}}},
            {"First", {{1, RString("Lee")}, {2, RString("Kim")}}},
            {"Crash", {}},
            {"Slow", {{1, RInt(5)}, {2, RInt(6)}}},
            {"Busy", {{1, RInt(7)}, {2, RInt(8)}}},
        };
        auto it = kColumns.find(std::string(text));
        if (it == kColumns.end()) return nullptr;
        return std::make_shared<Col>(it->first, it->second, seen_);
    }

private:
    Seen& seen_;
};

// A user-defined function: its body is parsed from its text, its arguments are bound by handle.
class FakeUDF final : public UserDefinedFunction {
public:
    FakeUDF(Fields& fields, std::string name, std::vector<std::string> params, std::string text,
            FieldPtr body = nullptr)
        : fields_(fields),
          name_(std::move(name)),
          params_(std::move(params)),
          text_(std::move(text)),
          body_(std::move(body)) {}
    void AddDependency(Dependency&, const std::vector<FieldPtr>&) const override {}
    std::string GetName() const override { return name_; }
    functions::FuncType GetType() const override { return functions::FuncType::kFunction; }
    RListPtr GetValueMulti(const PartIDList& pids, const functions::FuncParams& args, GetValueEnv* env) const override {
        auto values = args.EvalParams(pids, env);
        auto bound = std::make_shared<memdb::gen::UDFParamMap>();
        for (std::size_t i = 0; i < params_.size() && i < values.size(); ++i) {
            auto& slot = (*bound)[eventmodel::collate::ToUpper(params_[i])];
            for (std::size_t r = 0; r < pids.size(); ++r) {
                if (slot.size() <= static_cast<std::size_t>(pids[r]))
                    slot.resize(static_cast<std::size_t>(pids[r]) + 1);
                slot[static_cast<std::size_t>(pids[r])] = {pids[r], values[i]->Item(static_cast<std::int64_t>(r))};
            }
        }
        auto child = memdb::gen::Copy(env);
        child->UDFParams = bound;
        return ExpressionField(nullptr)->GetValueMulti(pids, child.get());
    }
    const std::vector<std::string>& ParameterNames() const override { return params_; }
    const std::string& ExpressionText() const override { return text_; }
    FieldPtr ExpressionField(GetFieldEnv*) const override { return body_ ? body_ : fields_.GetField(text_, nullptr); }
    bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const override {
        return ExpressionField(env)->HasFunction(names, env);
    }

private:
    Fields& fields_;
    std::string name_;
    std::vector<std::string> params_;
    std::string text_;
    FieldPtr body_;
};

class UDFs final : public UserDefinedFunctions {
public:
    explicit UDFs(Fields& fields) : fields_(fields) {}
    void Define(std::string name, std::vector<std::string> params, std::string text) {
        defined_[eventmodel::collate::ToUpper(name)] =
            std::make_shared<FakeUDF>(fields_, name, std::move(params), std::move(text));
    }
    FunctionPtr GetFunction(std::string_view upperName) const override {
        auto it = defined_.find(std::string(upperName));
        return it == defined_.end() ? nullptr : it->second;
    }
    FunctionPtr NewUserDefinedFunction(const std::string& name, std::vector<std::string> params,
                                       const std::string& text, FieldPtr body) const override {
        return std::make_shared<FakeUDF>(fields_, name, std::move(params), text, std::move(body));
    }

private:
    Fields& fields_;
    std::map<std::string, FunctionPtr> defined_;
};

using memdb::gen::gentest::NoParticipants;

// The prefix form of a tree: "(op a b)" for nodes, the text form for leaves.
std::string tree(const FieldPtr& f) {
    if (!f) return "<none>";
    const FieldPtr self = f->Self(nullptr);
    const auto* e = dynamic_cast<const Expression*>(self.get());
    if (!e) return self->ToString(false, 0);
    std::string out = "(" + e->GetFunction()->GetName();
    for (const auto& p : e->GetParams()) out += " " + tree(p);
    return out + ")";
}

std::string rows(const RListPtr& l) {
    std::string s;
    for (std::int64_t i = 0; i < l->Len(); ++i) s += (i ? "|" : "") + l->Item(i).toString();
    return s;
}

class ExpressionsTest : public ::testing::Test {
protected:
    ExpressionsTest() {
        reg.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
        reg.AddHandler(std::make_shared<positionfields::PositionFields>(), IsFieldMode::kAll, false);
        reg.AddHandler(std::make_shared<Columns>(seen), IsFieldMode::kAll, false);
        reg.AddHandler(NewExpressions(reg, nullptr, &udfs), IsFieldMode::kAll, true);
        reg.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
    }
    FieldPtr parse(std::string_view text, bool simplify = true) {
        GetFieldEnv env;
        env.NoSimplification = !simplify;
        return reg.GetField(text, &env);
    }
    std::string eval(std::string_view text, const PartIDList& pids = {1, 2, 3}) {
        return rows(reg.GetField(text, nullptr)->GetValueMulti(pids, nullptr));
    }

    memdb::gen::LogAugmentor log;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    Fields reg{log, pids};
    Seen seen;
    UDFs udfs{reg};
};

TEST_F(ExpressionsTest, SplitsAtTheLoosestRightmostOperator) {
    const std::pair<const char*, const char*> cases[] = {
        {"[A] + [B] * 2", "(+ A (* B 2))"},
        {"([A] + [B]) * 2", "(* (+ A B) 2)"},
        {"[A]+[B]+[P]", "(+ (+ A B) P)"},
        {"[A]+[B]-[P]", "(- (+ A B) P)"},
        {"[A] - [B] - [P]", "(- (- A B) P)"},
        {"[A] / [B] * [P]", "(* (/ A B) P)"},
        {"[A]*[B]/[P]*[Q]", "(* (/ (* A B) P) Q)"},
        {"[A] & [B] & [P]", "(& A B P)"},
        {"[A]*[B]*[P]", "(* A B P)"},
        {"[A]^[B]^[P]", "(^ A B P)"},
        {"[A] + [B] & [P]", "(+ A (& B P))"},
        {"[A]:[B]*2", "(* (: A B) 2)"},
        {"[A] = [B] = [P]", "(= (= A B) P)"},
        {"[A]=1 AND [B]=2 OR [P]=3", "(OR (AND (= A 1) (= B 2)) (= P 3))"},
        {"[A]=1 or [B]>=2 xor [P]<>3", "(OR (= A 1) (XOR (>= B 2) (<> P 3)))"},
        {"[A] IN \"1-5\" AND [B] NIN \"2\"", "(AND (IN A \"1-5\") (NIN B \"2\"))"},
        {"5 * -3", "(* 5 -3)"},
        {"[A] ANDROID", "(AND A ROID)"},
        {"[A]AND[B]", "(AND A B)"},
        {"[A]&[B]", "(& A B)"},
        {"1 + #2024-01-01#", "(+ 1 #2024-01-01#)"},
        {"Time-Split", "(- Time Split)"},
        {"[A] + \"x + y\"", "(+ A \"x + y\")"},
        {"((([A])))", "A"},
        {"abs([A])", "(abs A)"},
        {"IIF([A]=1; \"x\"; [B])", "(if (= A 1) \"x\" B)"},
        {"max(1;;2)", "(max 1 \"\" 2)"},
        {"max(1;)", "(max 1)"},
        {"now()", "(now)"},
        {"max(1)2)", "(max)"},
        {"max([A]; (1; 2))", "(max A 1; 2)"},
        {"#Hello [Name]!", "(& \"Hello \" Name \"!\")"},
        {"[A]+(1)", "(+ A 1)"},
        // declined: the fallback takes the whole text as a name
        {"a&b", "a&b"},
        {"-[A]", "-[A]"},
        {"abs ([A])", "abs ([A])"},
        {"nosuch([A])", "nosuch([A])"},
        {"[A] +", "[A] +"},
        {"[A] + \"open", "[A] + \"open"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(tree(parse(text, false)), want) << text;
}

TEST_F(ExpressionsTest, ParameterTextsAndTemplates) {
    using internal::SplitFuncParams;
    using V = std::vector<std::string_view>;
    EXPECT_EQ(SplitFuncParams(" "), V{});
    EXPECT_EQ(SplitFuncParams("1; 2 ;3"), (V{"1", "2", "3"}));
    EXPECT_EQ(SplitFuncParams("\"a;b\"; [x;y]; f(1;2)"), (V{"\"a;b\"", "[x;y]", "f(1;2)"}));
    EXPECT_EQ(SplitFuncParams("1;;2"), (V{"1", "", "2"}));
    EXPECT_EQ(SplitFuncParams("1;"), (V{"1"}));
    EXPECT_EQ(SplitFuncParams(";"), (V{""}));
    EXPECT_EQ(SplitFuncParams("1)2"), V{});

    using internal::ConvertFullTextExp;
    EXPECT_EQ(ConvertFullTextExp("Hello [Firstname]"), "(\"Hello \" & [Firstname])");
    EXPECT_EQ(ConvertFullTextExp(""), "()");
    EXPECT_EQ(ConvertFullTextExp("[A] and [B]!"), "([A] & \" and \" & [B] & \"!\")");
    EXPECT_EQ(ConvertFullTextExp("say \"hi\" [A]"), "(\"say \"\"hi\"\" \" & [A])");
    EXPECT_EQ(ConvertFullTextExp("[A][B]"), "([A] & [B])");
    EXPECT_EQ(ConvertFullTextExp("[x \"]\" y]"), "([x \"]\" y])");
    EXPECT_EQ(eval("#"), "||");
    EXPECT_EQ(eval("#[Name], [First]", {2, 1}), "Bo, Kim|Ann, Lee");
}

TEST_F(ExpressionsTest, EvaluatesWholeColumns) {
    EXPECT_EQ(eval("[P]+[Q]*3"), "13|26|39");
    EXPECT_EQ(eval("[P]+[Q]*3", {3, 1, 3}), "39|13|39");
    EXPECT_EQ(eval("([P]-[Q])/[A]"), "9|9|9");
    EXPECT_EQ(eval("[A]=[Q] AND [B]>1"), "1|1|0");
    EXPECT_EQ(eval("[Name] & \", \" & [First]"), "Ann, Lee|Bo, Kim|, ");
    EXPECT_EQ(eval("[A] IN \"2-3\""), "0|1|1");
    EXPECT_EQ(eval("1:30 + [A]"), "91|92|93");
    EXPECT_EQ(eval("2^3^2", {1}), "512");
    EXPECT_EQ(eval("10 - 2 - 3", {1}), "5");
    EXPECT_EQ(eval("if([A]=1;1;2)"), "1|2|2");
    EXPECT_EQ(eval("unknownName + 1"), "1|1|1");
    // A single handle evaluates one value.
    EXPECT_EQ(reg.GetField("[P]*[Q]", nullptr)->GetValue(2, nullptr).toInt(), 40);
    EXPECT_EQ(reg.GetField("[A]>1", nullptr)->Filter(PartIDList{3, 1, 2, 3}, nullptr), (PartIDList{3, 2, 3}));
}

TEST_F(ExpressionsTest, ParametersRunAsTasksOnContextCopiesBelowDepthFive) {
    const FieldPtr f = reg.GetField("[A]+[B]", nullptr);
    auto env = memdb::gen::NewGetValueEnv();
    for (int i = 0; i < 4; ++i) memdb::gen::TaskTreeDepthInc(env.get());
    EXPECT_EQ(rows(f->GetValueMulti({1, 2}, env.get())), "3|4");
    ASSERT_EQ(seen.taskDepths.size(), 2u);
    EXPECT_EQ(seen.taskDepths, (std::vector<int>{5, 5}));
    for (const GetValueEnv* e : seen.envs) EXPECT_NE(e, env.get());
    EXPECT_EQ(memdb::gen::TaskTreeDepthGet(env.get()), 4);

    // At depth 5, for one row and for one parameter: in order, with the caller's context.
    seen.taskDepths.clear();
    seen.envs.clear();
    memdb::gen::TaskTreeDepthInc(env.get());
    f->GetValueMulti({1, 2}, env.get());
    f->GetValueMulti({1}, env.get());
    reg.GetField("abs([A])", nullptr)->GetValueMulti({1, 2}, env.get());
    EXPECT_EQ(seen.taskDepths, std::vector<int>(5, 5));
    for (const GetValueEnv* e : seen.envs) EXPECT_EQ(e, env.get());
}

// Parameter tasks that would take little off the caller run in the calling thread once measured,
// expensive ones still go to the pool; either way each sees its own copy of the context one level deeper.
TEST_F(ExpressionsTest, ParameterTasksGoToThePoolOnlyWhenWorthIt) {
    const FieldPtr cheap = reg.GetField("[Busy]+[B]", nullptr);
    auto env = memdb::gen::NewGetValueEnv();
    // A busy machine may preempt a measured task now and then, which sends the next round to the pool.
    int inCaller = 0;
    for (int round = 0; round < 10; ++round) {
        seen.taskDepths.clear();
        seen.envs.clear();
        seen.threads.clear();
        EXPECT_EQ(rows(cheap->GetValueMulti({1, 2}, env.get())), "9|10");
        EXPECT_EQ(seen.taskDepths, (std::vector<int>{1, 1}));
        for (const GetValueEnv* e : seen.envs) EXPECT_NE(e, env.get());
        inCaller += seen.threads == std::vector<std::thread::id>(2, std::this_thread::get_id());
    }
    EXPECT_GE(inCaller, 7);
    EXPECT_EQ(memdb::gen::TaskTreeDepthGet(env.get()), 0);

    const FieldPtr slow = reg.GetField("[Slow]+[Slow]*2", nullptr);
    bool elsewhere = false;
    for (int round = 0; round < 4 && !elsewhere; ++round) {
        seen.threads.clear();
        EXPECT_EQ(rows(slow->GetValueMulti({1, 2}, nullptr)), "15|18");
        for (const auto id : seen.threads) elsewhere = elsewhere || id != std::this_thread::get_id();
    }
    EXPECT_TRUE(elsewhere);
}

TEST_F(ExpressionsTest, ACrashedParameterTaskGivesEmptyValuesForItAlone) {
    EXPECT_EQ(eval("[Crash] & \"-\" & [Name]", {1, 2}), "-Ann|-Bo");
    // Evaluated in order, the failure goes up to the caller's guard.
    EXPECT_THROW(reg.GetField("[Crash]+1", nullptr)->GetValueMulti({1}, nullptr), std::logic_error);
}

TEST_F(ExpressionsTest, PrintsWithTheBracketsItsGroupingNeeds) {
    const std::pair<const char*, const char*> cases[] = {
        {"([A]+[B])*2", "([A]+[B])*2"},
        {"[A]+[B]*2", "[A]+[B]*2"},
        {"[A]=1 AND [B]=2", "[A]=1 AND [B]=2"},
        {"[A]-([B]-[P])", "[A]-([B]-[P])"},
        {"([A]-[B])-[P]", "[A]-[B]-[P]"},
        {"[A]+([B]+[P])", "[A]+[B]+[P]"},
        {"[A]/([B]*[P])", "[A]/([B]*[P])"},
        {"([A]=[B])=[P]", "([A]=[B])=[P]"},
        {"[A]:5", "[A]:05"},
        {"[A] & \"x\" & unknown", "[A] & \"x\" & [unknown]"},
        {"2^3^2", "2^3^2"},
        {"max([A]; 1+[B]; Position)", "max([A]; 1+[B]; [Position])"},
        {"max(abs([A]))", "max(abs([A]))"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse(text, false)->ToString(false, 0), want) << text;
    EXPECT_EQ(parse("max([A];1)", false)->ToString(true, 0), "max(\n    [A]; \n    1\n)");
}

TEST_F(ExpressionsTest, StructuralQueries) {
    const FieldPtr f = parse("max([A]; [B]+Position2) + abs(1)", false);
    EXPECT_EQ(f->HasPositionX(nullptr), 2);
    EXPECT_EQ(parse("[A]+1", false)->HasPositionX(nullptr), std::nullopt);
    const std::vector<std::string> absName{"ABS"}, minName{"min"};
    EXPECT_TRUE(f->HasFunction(absName, nullptr));
    EXPECT_FALSE(f->HasFunction(minName, nullptr));
    const auto* e = dynamic_cast<const Expression*>(f->Self(nullptr).get());
    ASSERT_NE(e, nullptr);
    const std::vector<std::string> b{"b"}, p{"P"};
    EXPECT_TRUE(e->HasField(b));
    EXPECT_FALSE(e->HasField(p));
    // A user-defined function is searched through its body.
    udfs.Define("usesAbs", {"x"}, "abs(x)");
    EXPECT_TRUE(parse("usesAbs([A])", false)->HasFunction(absName, nullptr));

    const FieldPtr copy = f->Copy();
    EXPECT_EQ(copy->ToString(false, 0), f->ToString(false, 0));
    EXPECT_NE(copy.get(), f->Self(nullptr).get());
    EXPECT_EQ(rows(parse("([A]+1)*2", false)->PossibleValues(0) ? parse("([A]+1)*2", false)->PossibleValues(0)
                                                                : lists::NewVariantList(0)),
              "");
    EXPECT_EQ(rows(parse("(1+2)*3", false)->PossibleValues(0)), "9");
}

TEST_F(ExpressionsTest, SimplifiesTopLevelTrees) {
    const std::pair<const char*, const char*> cases[] = {
        {"1+2+3", "6"},
        {"[A]+(1+2)", "[A]+3"},
        {"true AND [A]=1", "[A]=1"},
        {"false AND [A]=1", "false"},
        {"[A]*1", "[A]*1"},
        {"\"a\" & \"b\" & 1", "\"ab1\""},
        {"\"a\" & [A]", "\"a\" & [A]"},
        {"5 * -3", "-15"},
        {"round(1+2)", "round(3)"},
        {"abs(1+2)", "3"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse(text)->ToString(false, 0), want) << text;
    // A call parameter is cached unsimplified under its own text, and a later top-level request gets that.
    reg.GetField("max(4*5)", nullptr);
    EXPECT_EQ(tree(reg.GetField("4*5", nullptr)), "(* 4 5)");
}

TEST_F(ExpressionsTest, InlinesUserDefinedFunctionsCalledWithLiterals) {
    udfs.Define("twice", {"x"}, "x*2");
    udfs.Define("add", {"a", "b"}, "a+b");
    udfs.Define("rec", {"x"}, "rec(x)+1");
    EXPECT_EQ(parse("twice(5)")->ToString(false, 0), "10");
    EXPECT_EQ(parse("twice([A])")->ToString(false, 0), "twice([A])");
    // One literal argument: a new function of the remaining parameter.
    const FieldPtr partial = parse("add(1; [P])");
    EXPECT_EQ(partial->ToString(false, 0), "add([P])");
    const auto* e = dynamic_cast<const Expression*>(partial->Self(nullptr).get());
    ASSERT_NE(e, nullptr);
    const auto* f = dynamic_cast<const UserDefinedFunction*>(e->GetFunction().get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ParameterNames(), std::vector<std::string>{"b"});
    EXPECT_EQ(f->ExpressionField(nullptr)->ToString(false, 0), "1+[b]");
    EXPECT_EQ(rows(partial->GetValueMulti({1, 3}, nullptr)), "11|31");
    // A function calling itself is inlined once at most.
    EXPECT_EQ(parse("rec(1)")->ToString(false, 0), "rec(1)+1");
    // The step limit stops inlining.
    GetFieldEnv tired;
    tired.SimplificationSteps = Expression::kMaxSimplificationSteps;
    EXPECT_EQ(parse("twice(5)", false)->Simplify(nullptr, &tired), nullptr);
}

TEST_F(ExpressionsTest, DeclinesTextsNestedBeyondTheLimit) {
    auto nested = [](int n) {
        return std::string(static_cast<std::size_t>(n), '(') + "[A]+1" + std::string(static_cast<std::size_t>(n), ')');
    };
    EXPECT_EQ(eval(nested(100)), "2|3|4");
    EXPECT_EQ(eval(nested(20000)), "0|0|0");  // the fallback's 0, not a stack overflow

    std::string chain = "[A]";
    for (int i = 0; i < 5000; ++i) chain += i % 2 ? "+[A]" : "-[A]";
    EXPECT_EQ(eval(chain), "0|0|0");
    std::string calls;
    for (int i = 0; i < 5000; ++i) calls += "abs(";
    calls += "1" + std::string(5000, ')');
    EXPECT_EQ(tree(parse(calls, false)), calls);
    // Afterwards the same thread parses normally again.
    EXPECT_EQ(eval("[A]*2"), "2|4|6");
    // A long chain of one n-ary operator is one node, not a deep tree.
    std::string product = "1";
    for (int i = 0; i < 1000; ++i) product += "*[Q]";
    EXPECT_EQ(eval(product, {1}), "1");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::expressions
