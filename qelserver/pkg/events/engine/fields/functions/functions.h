// functions: the interfaces of every callable of the expression language.
//
// A function call ("left([Name]; 3)") and an operator between operands ("[A] + 1") are both carried
// out by a Function; operators implement the wider Operator, which the parser and the printer ask for
// priority, spacing and associativity. The call node implements FuncParams, through which a function
// reads its arguments as whole columns (EvalParams) or picks which ones to evaluate (GetParams).
// Functions are shared by every task of an event, so their operations are const. The optional
// capabilities (FuncWithSimplify, FuncWithPossibleValues, FuncWithSubField) are found by dynamic_cast.
//
//   RListPtr Abs::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
//     auto args = params.EvalParams(pids, env);
//     return args.empty() ? NewVariantList(pids.size()) : args[0]->Abs();
//   }
//   if (auto* s = dynamic_cast<const FuncWithSimplify*>(&fn)) replacement = s->Simplify(params, fenv);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::fields::functions {

// 0 for a function (user-defined ones included), 1 for an operator.
enum class FuncType : std::uint8_t { kFunction = 0, kOperator = 1 };

// The arguments of one call, as the call node offers them.
class FuncParams {
public:
    virtual ~FuncParams() = default;
    // Returns one column per parameter, in parameter order, each with one value per entry of pids.
    virtual std::vector<RListPtr> EvalParams(const PartIDList& pids, GetValueEnv* env) const = 0;
    // Returns the parameter fields, for functions that evaluate them selectively.
    virtual const std::vector<FieldPtr>& GetParams() const = 0;
    // Returns EvalParams, but the parameters i with skip[i] set are not evaluated and their columns are
    // null: for functions that use such a parameter another way (a literal's value itself). This one
    // evaluates the others in order through GetParams.
    virtual std::vector<RListPtr> EvalParamsExcept(const PartIDList& pids, GetValueEnv* env,
                                                   const std::vector<bool>& skip) const;
};

class Function {
public:
    virtual ~Function() = default;
    // Adds what the function reads beyond its parameters (the call node adds theirs).
    virtual void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const = 0;
    // Returns the name as written in the language and printed ("left", "TAvg", "AND", "<>").
    virtual std::string GetName() const = 0;
    // Returns kFunction for functions, kOperator for operators.
    virtual FuncType GetType() const = 0;
    // Returns one value per entry of pids, in list order.
    virtual RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const = 0;
};

// Functions are shared by the function table, the trees that call them and specialised copies.
using FunctionPtr = std::shared_ptr<const Function>;

class Operator : public Function {
public:
    // Returns true for the word operators and "&": recognised only after a blank, a tab, ")", "]", "#"
    // or a double quote, and printed with a blank on each side.
    virtual bool AddSpace() const = 0;
    // Returns how loosely the operator binds: the largest number becomes the root of a chain.
    virtual int GetPriority() const = 0;
    // Returns whether a nested call of equal priority needs no brackets in any position.
    virtual bool IsAssociative() const = 0;
    // Returns whether the first (true) or the last (false) operand takes a nested call of equal
    // priority without brackets.
    virtual bool IsLeftAssociative() const = 0;
    // Returns whether a chain of this operator becomes one call with all operands.
    virtual bool MultiOperandCapable() const = 0;
};

// A function that can replace a call of itself, typically by a literal when all parameters are.
class FuncWithSimplify {
public:
    virtual ~FuncWithSimplify() = default;
    // Returns the replacement of a call with these (already simplified) parameters, or null.
    virtual FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const = 0;
};

// A function that knows every value a call can produce.
class FuncWithPossibleValues {
public:
    virtual ~FuncWithPossibleValues() = default;
    // Returns all values the call can produce, or null when the set is open.
    virtual RListPtr PossibleValues(const FuncParams& params) const = 0;
};

// An operator that writes an operand its own way in the text form of a call (":" pads integers).
class OperatorWithParameterToString {
public:
    virtual ~OperatorWithParameterToString() = default;
    // Returns the text of the operand inside the written expression.
    virtual std::string ParameterToString(bool multiLine, int indent, const Field& param) const = 0;
};

// The arguments of a call as a plain list of fields, evaluated one after the other with the caller's
// context: for folding literals and for calling a function outside a parsed tree.
class FieldParams final : public FuncParams {
public:
    explicit FieldParams(std::vector<FieldPtr> params) : params_(std::move(params)) {}
    // Returns each parameter's column; empty values for a parameter that gives none.
    std::vector<RListPtr> EvalParams(const PartIDList& pids, GetValueEnv* env) const override;
    const std::vector<FieldPtr>& GetParams() const override { return params_; }

private:
    std::vector<FieldPtr> params_;
};

// Returns field's column for pids, or empty values when the field gives none (or is null).
RListPtr ValuesOf(const Field* field, const PartIDList& pids, GetValueEnv* env);

// A function whose call may carry a sub-field after its closing parenthesis ("T(...).Decimal").
class FuncWithSubField {
public:
    // The function for the sub-field and the call text without it; fn is null when there is none.
    struct SubField {
        const Function* fn = nullptr;
        std::string text;
    };
    virtual ~FuncWithSubField() = default;
    // Returns the sub-field's function and the text without the suffix, or no function and the text
    // unchanged.
    virtual SubField ParseSubfield(std::string_view text) const = 0;
};

}  // namespace qelserver::events::engine::fields::functions
