// expression.h: Expression, one call node of a parsed expression (a function or an operator with its
// parameter fields), and what the node needs of user-defined functions.
//
// A node is a Field: it evaluates its function over a whole handle list, with itself as the
// function's FuncParams. EvalParams evaluates the parameters in parallel on the process-wide task pool
// when there are at least 2 rows and 2 parameters to evaluate and the context's task-tree depth is below 5; each
// task works on a Copy of the context one level deeper, under the crash guard, and a crashed task
// gives that parameter empty values. The tasks go to the pool only while the work they take off the
// caller (measured per row, the shorter of the last two measures) is worth a hand-over (kWorthAPoolTask); below
// that they run in the calling thread one after the other, with the same copies and guard. Nodes
// never change once built but for that measure; Simplify works on copies and folds
// literal calls bottom-up, inlining user-defined functions called with literal arguments.
//
//   auto node = std::make_shared<Expression>(&refs, table.GetOperator("+"), std::vector<FieldPtr>{a, b});
//   node->ToString(false, 0);                           // "[A]+[B]"
//   RListPtr sums = node->GetValueMulti(pids, env.get());
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/functions.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::expressions {

struct FilterSources;

// A user-defined function as the call node simplifies and searches it.
class UserDefinedFunction : public Function {
public:
    // Returns the parameter names in order.
    virtual const std::vector<std::string>& ParameterNames() const = 0;
    // Returns the function's expression text as the user wrote it.
    virtual const std::string& ExpressionText() const = 0;
    // Returns the parsed body, or null.
    virtual FieldPtr ExpressionField(GetFieldEnv* env) const = 0;
    // Returns whether the body calls one of the names (the caller has added this function's name).
    virtual bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const = 0;
};

// The engine parts every node of an event shares.
struct ExprRefs {
    // Makes the partially applied functions of the simplifier; null when the event has none.
    const UserDefinedFunctions* userFunctions = nullptr;
    // What Filter answers conjuncts from (filter.h); null: every conjunct is evaluated.
    const FilterSources* filter = nullptr;
};

class Expression final : public Field, public functions::FuncParams {
public:
    // A call of fn with the parameters, none of them null; refs must outlive the node.
    Expression(const ExprRefs* refs, FunctionPtr fn, std::vector<FieldPtr> params);

    // Returns the function or operator called.
    const FunctionPtr& GetFunction() const noexcept { return fn_; }
    // Returns the depth of the tree of nodes below and including this one.
    int Depth() const noexcept { return depth_; }
    // Returns whether a parameter at any depth prints as one of the names, letter case ignored.
    bool HasField(std::span<const std::string> names) const;
    // Returns a call of the same function over other parameters (none of them null), for rewrites.
    std::shared_ptr<const Expression> WithParams(std::vector<FieldPtr> params) const {
        return std::make_shared<Expression>(refs_, fn_, std::move(params));
    }

    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override;
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override;
    Variant GetValue(PartID pid, GetValueEnv* env) const override;
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const override;
    std::optional<int> HasPositionX(GetFieldEnv* env) const override;
    RListPtr PossibleValues(int depth) const override;
    FieldPtr Self(GetFieldEnv*) const override { return shared_from_this(); }
    FieldPtr SelfForSort(int) const override { return shared_from_this(); }
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    std::string ToString(bool multiLine, int indent) const override;

    std::vector<RListPtr> EvalParams(const PartIDList& pids, GetValueEnv* env) const override;
    std::vector<RListPtr> EvalParamsExcept(const PartIDList& pids, GetValueEnv* env,
                                           const std::vector<bool>& skip) const override;
    const std::vector<FieldPtr>& GetParams() const override { return params_; }

    // Task-tree depth from which parameters are evaluated one after the other.
    static constexpr int kMaxTaskTreeDepth = 5;
    // Work the pool must be able to take off the caller before the parameter tasks are handed to it.
    static constexpr std::chrono::microseconds kWorthAPoolTask{500};
    // Simplification steps after which user-defined functions are no longer inlined.
    static constexpr int kMaxSimplificationSteps = 10'000;

private:
    // Returns the call of f with these parameters inlined or partially applied, or null.
    FieldPtr simplifyUserDefinedFunction(const UserDefinedFunction& f, const std::vector<FieldPtr>& params,
                                         GetFieldEnv* env) const;

    const ExprRefs* refs_;
    FunctionPtr fn_;
    std::vector<FieldPtr> params_;
    int depth_;
    // The parameter time the pool could take off the caller, in nanoseconds per row; negative: not yet measured.
    mutable std::atomic<double> spareNsPerRow_{-1};
    mutable std::atomic<double> lastNsPerRow_{-1};  // the last measure alone
};

}  // namespace qelserver::events::engine::fields::expressions
