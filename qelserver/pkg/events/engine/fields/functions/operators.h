// operators: the twenty infix operators of the expression language.
//
//   prio 1  &              concatenation, dates in the event's layout (n operands)
//   prio 2  :              a × 60 + b
//   prio 3  ^              power, folded from the right (n operands)
//   prio 4  * / \ %        product (n operands), division, integer division, remainder
//   prio 5  + -
//   prio 6  = <> > >= < <= IN NIN   comparisons (ordering by the event's collator) and range tests
//   prio 7  AND, 8 XOR, 9 OR        AND / OR evaluate their second operand only on the rows that need it
//
// Each operator evaluates its operands as whole columns and combines them with the list operations
// of eventmodel/variant/lists, which decide the kinds of mixed results; a wrong operand count gives
// false rows, empty values or empty texts. Simplify folds literal operands into one literal. One
// instance of each per event, shared by every task: they keep nothing between calls.
//
//   auto ops = NewOperators(&settings);                 // in table order, "&" first
//   FieldParams args({valuefields::NewField(RInt(10)), valuefields::NewField(RInt(3))});
//   ops[7]->GetValueMulti(PartIDList{1}, args, env);     // "+": an IntList [13]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::functions {

// The fixed properties of one operator.
struct OperatorInfo {
    const char* name;
    int priority;
    bool leftAssociative;
    bool associative;
    bool multiOperand;
    bool space;
};

// The table properties; every operator adds nothing to dependencies (its operands add theirs).
class OperatorBase : public Operator, public FuncWithSimplify {
public:
    void AddDependency(Dependency&, const std::vector<FieldPtr>&) const override {}
    std::string GetName() const override { return info_.name; }
    FuncType GetType() const override { return FuncType::kOperator; }
    bool AddSpace() const override { return info_.space; }
    int GetPriority() const override { return info_.priority; }
    bool IsAssociative() const override { return info_.associative; }
    bool IsLeftAssociative() const override { return info_.leftAssociative; }
    bool MultiOperandCapable() const override { return info_.multiOperand; }

protected:
    explicit OperatorBase(const OperatorInfo& info) : info_(info) {}
    // Returns the literal of this operator applied to the literal operands.
    FieldPtr fold(const std::vector<FieldPtr>& params, GetFieldEnv* env) const;

private:
    const OperatorInfo& info_;
};

// "&": the operands' texts joined row by row.
class FuncConcat final : public OperatorBase {
public:
    explicit FuncConcat(const Settings* settings);
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    // Returns the joined text when every operand is literal.
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

private:
    const Settings* settings_;
};

// The arithmetic operators (+ - * / \ % ^ and ":"); the four basic ones also know their possible
// values.
class ArithmeticOperator : public OperatorBase {
public:
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

protected:
    enum class Rule : std::uint8_t { kFoldLeft, kFoldRight, kBinary, kTime };
    ArithmeticOperator(const OperatorInfo& info, eventmodel::variant::lists::ArithOp op, Rule rule)
        : OperatorBase(info), op_(op), rule_(rule) {}

    const eventmodel::variant::lists::ArithOp op_;
    const Rule rule_;
};

// + - * /: every value of a op b for the possible values of both operands.
class BasicArithmeticOperator : public ArithmeticOperator, public FuncWithPossibleValues {
public:
    // Returns a op b for each pair of possible values (|A| × |B|, duplicates kept), or null.
    RListPtr PossibleValues(const FuncParams& params) const override;

protected:
    using ArithmeticOperator::ArithmeticOperator;
};

class FuncPlus final : public BasicArithmeticOperator {
public:
    FuncPlus();
};
class FuncMinus final : public BasicArithmeticOperator {
public:
    FuncMinus();
};
class FuncMult final : public BasicArithmeticOperator {
public:
    FuncMult();
};
class FuncDiv final : public BasicArithmeticOperator {
public:
    FuncDiv();
};
class FuncDivInt final : public ArithmeticOperator {
public:
    FuncDivInt();
};
class FuncMod final : public ArithmeticOperator {
public:
    FuncMod();
};
class FuncExp final : public ArithmeticOperator {
public:
    FuncExp();
};
// ":": first × 60 + second; integer literal operands are written with two digits.
class FuncTimeOp final : public ArithmeticOperator, public OperatorWithParameterToString {
public:
    FuncTimeOp();
    std::string ParameterToString(bool multiLine, int indent, const Field& param) const override;
};

// = <> > >= < <=: a Boolean per row; the ordering ones use the event's collator, a new one per
// evaluation.
class ComparisonOperator : public OperatorBase {
public:
    enum class Test : std::uint8_t { kEQ, kNE, kGT, kGE, kLT, kLE };
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

protected:
    ComparisonOperator(const OperatorInfo& info, Test test, const Settings* settings)
        : OperatorBase(info), test_(test), settings_(settings) {}

private:
    const Test test_;
    const Settings* settings_;
};

class FuncEQ final : public ComparisonOperator {
public:
    FuncEQ();
};
class FuncNE final : public ComparisonOperator {
public:
    FuncNE();
};
class FuncGT final : public ComparisonOperator {
public:
    explicit FuncGT(const Settings* settings);
};
class FuncGE final : public ComparisonOperator {
public:
    explicit FuncGE(const Settings* settings);
};
class FuncLT final : public ComparisonOperator {
public:
    explicit FuncLT(const Settings* settings);
};
class FuncLE final : public ComparisonOperator {
public:
    explicit FuncLE(const Settings* settings);
};

// IN / NIN: whether the first operand matches the range text of the second (lib/helpers/ranges).
class RangeOperator : public OperatorBase {
public:
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

protected:
    RangeOperator(const OperatorInfo& info, bool negate) : OperatorBase(info), negate_(negate) {}

private:
    const bool negate_;
};

class FuncIN final : public RangeOperator {
public:
    FuncIN();
};
class FuncNIN final : public RangeOperator {
public:
    FuncNIN();
};

// AND / XOR / OR of the operands' Booleans.
class LogicalOperator : public OperatorBase {
public:
    enum class Kind : std::uint8_t { kAnd, kXor, kOr };
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

protected:
    LogicalOperator(const OperatorInfo& info, Kind kind) : OperatorBase(info), kind_(kind) {}

private:
    const Kind kind_;
};

class FuncAND final : public LogicalOperator {
public:
    FuncAND();
};
class FuncXOR final : public LogicalOperator {
public:
    FuncXOR();
};
class FuncOR final : public LogicalOperator {
public:
    FuncOR();
};

// Returns one instance of each operator, in the order of the table above ("&", ":", "^", "*", "/",
// "\", "%", "+", "-", "=", "<>", ">", ">=", "<", "<=", "IN", "NIN", "AND", "XOR", "OR"); the ordering
// comparisons and "&" read the settings, which may be null (byte order, plain date texts).
std::vector<std::shared_ptr<const Operator>> NewOperators(const Settings* settings);

}  // namespace qelserver::events::engine::fields::functions
