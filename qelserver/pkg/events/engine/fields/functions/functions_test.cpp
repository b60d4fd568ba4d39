#include "qelserver/pkg/events/engine/fields/functions/functions.h"

#include <gtest/gtest.h>

#include <memory>

#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions {
namespace {

using eventmodel::variant::RInt;

// "+" folding literal operands, as the operators will.
class Plus final : public Operator, public FuncWithSimplify {
public:
    void AddDependency(Dependency&, const std::vector<FieldPtr>&) const override {}
    std::string GetName() const override { return "+"; }
    FuncType GetType() const override { return FuncType::kOperator; }
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override {
        auto args = params.EvalParams(pids, env);
        return args.at(0)->Plus(args.at(1));
    }
    bool AddSpace() const override { return false; }
    int GetPriority() const override { return 5; }
    bool IsAssociative() const override { return true; }
    bool IsLeftAssociative() const override { return true; }
    bool MultiOperandCapable() const override { return false; }
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const override {
        auto* a = dynamic_cast<const valuefields::Field*>(params.at(0).get());
        auto* b = dynamic_cast<const valuefields::Field*>(params.at(1).get());
        if (!a || !b) return nullptr;
        return valuefields::NewField(a->Value.plus(b->Value));
    }
};

TEST(Functions, AnOperatorIsCalledAsAFunctionAndOffersItsCapabilities) {
    const Plus plus;
    const Function& fn = plus;
    FieldParams params({valuefields::NewField(RInt(2)), valuefields::NewField(RInt(3))});
    RListPtr sum = fn.GetValueMulti(PartIDList{1, 2}, params, nullptr);
    ASSERT_EQ(sum->Len(), 2);
    EXPECT_EQ(sum->Item(1).asInt(), 5);
    EXPECT_EQ(fn.GetType(), FuncType::kOperator);
    ASSERT_NE(dynamic_cast<const Operator*>(&fn), nullptr);
    EXPECT_EQ(dynamic_cast<const FuncWithPossibleValues*>(&fn), nullptr);
    const auto* s = dynamic_cast<const FuncWithSimplify*>(&fn);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Simplify(params.GetParams(), nullptr)->ToString(false, 0), "5");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
