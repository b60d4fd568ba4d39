#include "qelserver/pkg/events/engine/fields/functions/operators.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "lib/helpers/ranges.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions {

namespace lists = eventmodel::variant::lists;
using eventmodel::collate::Collator;
using lists::ArithOp;
using lists::BoolListPtr;
using lists::ListKind;
using lists::RList;

namespace {

constexpr OperatorInfo kConcat{"&", 1, true, true, true, true};
constexpr OperatorInfo kTimeOp{":", 2, true, false, false, false};
constexpr OperatorInfo kExp{"^", 3, false, false, true, false};
constexpr OperatorInfo kMult{"*", 4, true, true, true, false};
constexpr OperatorInfo kDiv{"/", 4, true, false, false, false};
constexpr OperatorInfo kDivInt{"\\", 4, true, false, false, false};
constexpr OperatorInfo kMod{"%", 4, true, false, false, false};
constexpr OperatorInfo kPlus{"+", 5, true, true, false, false};
constexpr OperatorInfo kMinus{"-", 5, true, false, false, false};
constexpr OperatorInfo kEQ{"=", 6, false, false, false, false};
constexpr OperatorInfo kNE{"<>", 6, false, false, false, false};
constexpr OperatorInfo kGT{">", 6, false, false, false, false};
constexpr OperatorInfo kGE{">=", 6, false, false, false, false};
constexpr OperatorInfo kLT{"<", 6, false, false, false, false};
constexpr OperatorInfo kLE{"<=", 6, false, false, false, false};
constexpr OperatorInfo kIN{"IN", 6, false, false, false, true};
constexpr OperatorInfo kNIN{"NIN", 6, false, false, false, true};
constexpr OperatorInfo kAND{"AND", 7, true, true, false, true};
constexpr OperatorInfo kXOR{"XOR", 8, true, true, false, true};
constexpr OperatorInfo kOR{"OR", 9, true, true, false, true};

std::int64_t len(const PartIDList& pids) { return static_cast<std::int64_t>(pids.size()); }

const valuefields::Field* literalOf(const FieldPtr& f) { return dynamic_cast<const valuefields::Field*>(f.get()); }

bool allLiteral(const std::vector<FieldPtr>& params) {
    return std::all_of(params.begin(), params.end(), [](const FieldPtr& p) { return literalOf(p) != nullptr; });
}

bool twoLiterals(const std::vector<FieldPtr>& params) {
    return params.size() == 2 && literalOf(params[0]) && literalOf(params[1]);
}

// A literal that counts as false in AND / OR: false or no value.
bool falseOrEmpty(const valuefields::Field* lit) {
    return eventmodel::variant::IsEmpty(lit->Value) || !lit->Value.toBool();
}
bool literalTrue(const valuefields::Field* lit) { return lit && !falseOrEmpty(lit); }

Variant scalar(ArithOp op, const Variant& a, const Variant& b) {
    switch (op) {
        case ArithOp::kPlus:
            return a.plus(b);
        case ArithOp::kMinus:
            return a.minus(b);
        case ArithOp::kMult:
            return a.mult(b);
        case ArithOp::kDiv:
            return a.div(b);
        case ArithOp::kDivInt:
            return a.divInt(b);
        case ArithOp::kMod:
            return a.mod(b);
        case ArithOp::kExp:
            return a.exp(b);
    }
    return {};
}

}  // namespace

FieldPtr OperatorBase::fold(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    const FieldParams literals(params);
    RListPtr r = GetValueMulti(PartIDList{0}, literals, nullptr);
    return valuefields::NewField(r && r->Len() > 0 ? r->Item(0) : Variant());
}

// ---- "&" ----

FuncConcat::FuncConcat(const Settings* settings) : OperatorBase(kConcat), settings_(settings) {}

RListPtr FuncConcat::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return lists::NewStringList(len(pids));
    const std::string layout = settings_ ? settings_->LayoutDateFormat() : std::string();
    std::vector<lists::StringListPtr> texts;
    texts.reserve(args.size());
    for (auto& a : args) texts.push_back(a->ToStringWithDateFormat(layout));
    if (texts.size() == 1) return texts[0];
    auto out = lists::NewStringList(len(pids));
    auto& rows = out->Values();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::size_t size = 0;
        for (const auto& t : texts) size += t->At(static_cast<std::int64_t>(i)).size();
        std::string& row = rows[i];
        row.reserve(size);
        for (const auto& t : texts) row += t->Values()[i];
    }
    return out;
}

FieldPtr FuncConcat::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    if (params.empty() || !allLiteral(params)) return nullptr;
    return fold(params, env);
}

// ---- arithmetic ----

RListPtr ArithmeticOperator::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    // A literal operand is used as one value in every row: no column of copies where the lists can do
    // without one.
    const auto& ps = params.GetParams();
    std::vector<bool> literal(ps.size());
    bool anyLiteral = false;
    for (std::size_t i = 0; i < ps.size(); ++i) anyLiteral |= (literal[i] = literalOf(ps[i]) != nullptr);
    std::vector<RListPtr> args =
        anyLiteral ? params.EvalParamsExcept(pids, env, literal) : params.EvalParams(pids, env);
    const auto column = [&](std::size_t i) -> RListPtr {
        if (!args[i]) args[i] = ValuesOf(ps[i].get(), pids, env);
        return std::move(args[i]);
    };
    // A caller's parameters may hand out columns without naming their fields: no literals then.
    const auto isLiteral = [&](std::size_t i) { return i < literal.size() && literal[i]; };
    // acc op operand i.
    const auto onto = [&](RListPtr acc, std::size_t i) -> RListPtr {
        if (isLiteral(i)) {
            if (RListPtr r = lists::ApplyValue(*acc, op_, literalOf(ps[i])->Value)) return r;
        }
        return acc->Apply(op_, column(i));
    };
    // operand i op acc.
    const auto under = [&](std::size_t i, RListPtr acc) -> RListPtr {
        if (isLiteral(i)) {
            if (RListPtr r = lists::ApplyToValue(literalOf(ps[i])->Value, op_, *acc)) return r;
        }
        return column(i)->Apply(op_, std::move(acc));
    };
    // The first two operands; a literal on either side computes in the other's column.
    const auto firstTwo = [&](std::size_t a, std::size_t b) -> RListPtr {
        if (isLiteral(a) && !isLiteral(b)) return under(a, column(b));
        return onto(column(a), b);
    };
    switch (rule_) {
        case Rule::kFoldLeft: {
            if (args.empty()) break;
            if (args.size() == 1) return column(0);
            RListPtr acc = firstTwo(0, 1);
            for (std::size_t i = 2; i < args.size(); ++i) acc = onto(std::move(acc), i);
            return acc;
        }
        case Rule::kFoldRight: {
            if (args.empty()) break;
            RListPtr acc = column(args.size() - 1);
            for (std::size_t i = args.size() - 1; i-- > 0;) acc = under(i, std::move(acc));
            return acc;
        }
        case Rule::kBinary:
            if (args.size() != 2) break;
            return firstTwo(0, 1);
        case Rule::kTime: {
            if (args.size() != 2) break;
            RListPtr a = column(0);
            RListPtr minutes = lists::ApplyValue(*a, ArithOp::kMult, eventmodel::variant::RInt(60));
            if (!minutes) minutes = a->Mult(lists::IntList::FromValues(std::vector<std::int64_t>(pids.size(), 60)));
            return onto(std::move(minutes), 1);
        }
    }
    return lists::NewVariantList(len(pids));
}

FieldPtr ArithmeticOperator::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    const bool foldable = rule_ == Rule::kFoldLeft ? !params.empty() && allLiteral(params) : twoLiterals(params);
    return foldable ? fold(params, env) : nullptr;
}

RListPtr BasicArithmeticOperator::PossibleValues(const FuncParams& params) const {
    const auto& ps = params.GetParams();
    if (ps.size() != 2 || !ps[0] || !ps[1]) return nullptr;
    RListPtr a = ps[0]->PossibleValues(0);
    RListPtr b = a ? ps[1]->PossibleValues(0) : nullptr;
    if (!a || !b) return nullptr;
    auto out = lists::NewVariantList(0);
    auto& values = out->Values();
    values.reserve(static_cast<std::size_t>(a->Len() * b->Len()));
    for (std::int64_t i = 0; i < a->Len(); ++i) {
        const Variant x = a->Item(i);
        for (std::int64_t j = 0; j < b->Len(); ++j) values.push_back(scalar(op_, x, b->Item(j)));
    }
    return out;
}

FuncPlus::FuncPlus() : BasicArithmeticOperator(kPlus, ArithOp::kPlus, Rule::kFoldLeft) {}
FuncMinus::FuncMinus() : BasicArithmeticOperator(kMinus, ArithOp::kMinus, Rule::kBinary) {}
FuncMult::FuncMult() : BasicArithmeticOperator(kMult, ArithOp::kMult, Rule::kFoldLeft) {}
FuncDiv::FuncDiv() : BasicArithmeticOperator(kDiv, ArithOp::kDiv, Rule::kBinary) {}
FuncDivInt::FuncDivInt() : ArithmeticOperator(kDivInt, ArithOp::kDivInt, Rule::kBinary) {}
FuncMod::FuncMod() : ArithmeticOperator(kMod, ArithOp::kMod, Rule::kBinary) {}
FuncExp::FuncExp() : ArithmeticOperator(kExp, ArithOp::kExp, Rule::kFoldRight) {}
FuncTimeOp::FuncTimeOp() : ArithmeticOperator(kTimeOp, ArithOp::kPlus, Rule::kTime) {}

std::string FuncTimeOp::ParameterToString(bool multiLine, int indent, const Field& param) const {
    const auto* lit = dynamic_cast<const valuefields::Field*>(&param);
    if (lit && eventmodel::variant::IsInt(lit->Value)) return fmt::format("{:02d}", lit->Value.asInt());
    return param.ToString(multiLine, indent);
}

// ---- comparisons ----

namespace {

template <class T, class Cmp>
void compareEach(const std::vector<T>& a, const std::vector<T>& b, std::vector<std::uint8_t>& out, Cmp cmp) {
    const std::size_t n = std::min({a.size(), b.size(), out.size()});
    for (std::size_t i = 0; i < n; ++i) out[i] = cmp(a[i], b[i]) ? 1 : 0;
}

// The sign of a against b as the test needs it: -1, 0 or 1 (equality tests only ask for 0).
template <class Sign>
bool decide(ComparisonOperator::Test test, Sign sign) {
    using Test = ComparisonOperator::Test;
    switch (test) {
        case Test::kEQ:
            return sign() == 0;
        case Test::kNE:
            return sign() != 0;
        case Test::kGT:
            return sign() > 0;
        case Test::kGE:
            return sign() >= 0;
        case Test::kLT:
            return sign() < 0;
        case Test::kLE:
            return sign() <= 0;
    }
    return false;
}

}  // namespace

RListPtr ComparisonOperator::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    auto out = lists::NewBoolList(len(pids));
    if (args.size() != 2) return out;
    const bool ordering = test_ != Test::kEQ && test_ != Test::kNE;
    std::optional<Collator> collator;
    if (ordering && settings_) collator.emplace(settings_->GetCollator());
    const Collator* coll = collator ? &*collator : nullptr;
    RList& a = *args[0];
    RList& b = *args[1];
    auto& flags = out->Values();

    // Same-kind columns of integers and texts compare without a Variant per row.
    if (a.Kind() == ListKind::kInt && b.Kind() == ListKind::kInt) {
        compareEach(static_cast<lists::IntList&>(a).Values(), static_cast<lists::IntList&>(b).Values(), flags,
                    [this](std::int64_t x, std::int64_t y) {
                        return decide(test_, [&] { return x < y ? -1 : (x > y ? 1 : 0); });
                    });
        return out;
    }
    if (a.Kind() == ListKind::kString && b.Kind() == ListKind::kString) {
        compareEach(static_cast<lists::StringList&>(a).Values(), static_cast<lists::StringList&>(b).Values(), flags,
                    [this, coll](const std::string& x, const std::string& y) {
                        if (test_ == Test::kEQ) return eventmodel::collate::EqualFold(x, y);
                        if (test_ == Test::kNE) return !eventmodel::collate::EqualFold(x, y);
                        return decide(test_, [&] { return coll ? coll->Compare(x, y) : x.compare(y); });
                    });
        return out;
    }
    const std::int64_t n = std::min(std::min(a.Len(), b.Len()), static_cast<std::int64_t>(flags.size()));
    for (std::int64_t i = 0; i < n; ++i) {
        const Variant x = a.Item(i);
        const Variant y = b.Item(i);
        bool r = false;
        switch (test_) {
            case Test::kEQ:
                r = eventmodel::variant::Equals(x, y, false);
                break;
            case Test::kNE:
                r = eventmodel::variant::NotEquals(x, y, false);
                break;
            case Test::kGT:
                r = eventmodel::variant::Greater(x, y, coll);
                break;
            case Test::kGE:
                r = eventmodel::variant::GreaterOrEquals(x, y, coll);
                break;
            case Test::kLT:
                r = eventmodel::variant::Less(x, y, coll);
                break;
            case Test::kLE:
                r = eventmodel::variant::LessOrEquals(x, y, coll);
                break;
        }
        flags[static_cast<std::size_t>(i)] = r ? 1 : 0;
    }
    return out;
}

FieldPtr ComparisonOperator::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    return twoLiterals(params) ? fold(params, env) : nullptr;
}

FuncEQ::FuncEQ() : ComparisonOperator(kEQ, Test::kEQ, nullptr) {}
FuncNE::FuncNE() : ComparisonOperator(kNE, Test::kNE, nullptr) {}
FuncGT::FuncGT(const Settings* settings) : ComparisonOperator(kGT, Test::kGT, settings) {}
FuncGE::FuncGE(const Settings* settings) : ComparisonOperator(kGE, Test::kGE, settings) {}
FuncLT::FuncLT(const Settings* settings) : ComparisonOperator(kLT, Test::kLT, settings) {}
FuncLE::FuncLE(const Settings* settings) : ComparisonOperator(kLE, Test::kLE, settings) {}

// ---- IN / NIN ----

RListPtr RangeOperator::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const auto& ps = params.GetParams();
    auto out = lists::NewBoolList(len(pids));
    if (ps.size() < 2) return out;
    RListPtr left = ValuesOf(ps[0].get(), pids, env);
    std::vector<bool> hits;
    const auto* lit = literalOf(ps[1]);
    if (left->Kind() == ListKind::kInt && lit && eventmodel::variant::IsString(lit->Value)) {
        hits = lib::helpers::InRangeNumbers(static_cast<lists::IntList&>(*left).Values(), lit->Value.asText());
    } else {
        auto ranges = ValuesOf(ps[1].get(), pids, env)->ToString();
        hits = lib::helpers::InRangeVariantMulti(*left, ranges->Values());
    }
    auto& flags = out->Values();
    const std::size_t n = std::min(flags.size(), hits.size());
    for (std::size_t i = 0; i < n; ++i) flags[i] = hits[i] != negate_ ? 1 : 0;
    // Rows the test gave no answer for (a short operand) are not in the range, so NIN holds for them.
    for (std::size_t i = n; i < flags.size(); ++i) flags[i] = negate_ ? 1 : 0;
    return out;
}

FieldPtr RangeOperator::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    const bool foldable =
        negate_ ? twoLiterals(params) : params.size() >= 2 && literalOf(params[0]) && literalOf(params[1]);
    return foldable ? fold(params, env) : nullptr;
}

FuncIN::FuncIN() : RangeOperator(kIN, false) {}
FuncNIN::FuncNIN() : RangeOperator(kNIN, true) {}

// ---- AND / XOR / OR ----

RListPtr LogicalOperator::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const auto& ps = params.GetParams();
    if (ps.size() != 2) return lists::NewBoolList(len(pids));
    if (kind_ == Kind::kXor) {
        std::vector<RListPtr> args = params.EvalParams(pids, env);
        auto a = args[0]->ToBool();
        auto b = args[1]->ToBool();
        auto& x = a->Values();
        const auto& y = b->Values();
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = ((x[i] != 0) != (i < y.size() && y[i] != 0)) ? 1 : 0;
        return a;
    }
    // AND asks the second operand only where the first is true, OR only where it is false: gather those
    // rows (a repeated handle at each of its places), evaluate, scatter back.
    const bool wanted = kind_ == Kind::kAnd;
    auto first = ValuesOf(ps[0].get(), pids, env)->ToBool();
    auto& flags = first->Values();
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        flags[i] = flags[i] != 0 ? 1 : 0;
        if ((flags[i] != 0) == wanted) rows.push_back(i);
    }
    if (rows.empty()) return first;
    BoolListPtr second;
    if (rows.size() == pids.size()) {
        second = ValuesOf(ps[1].get(), pids, env)->ToBool();
    } else {
        PartIDList sub;
        sub.reserve(rows.size());
        for (std::size_t r : rows) sub.push_back(pids[r]);
        second = ValuesOf(ps[1].get(), sub, env)->ToBool();
    }
    const auto& s = second->Values();
    const std::size_t n = std::min(rows.size(), s.size());
    for (std::size_t j = 0; j < n; ++j) {
        if ((s[j] != 0) != wanted) flags[rows[j]] = wanted ? 0 : 1;
    }
    // Rows the second operand gave no value for count as false.
    if (wanted) {
        for (std::size_t j = n; j < rows.size(); ++j) flags[rows[j]] = 0;
    }
    return first;
}

FieldPtr LogicalOperator::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const {
    if (params.size() != 2) return nullptr;
    if (kind_ == Kind::kXor) return twoLiterals(params) ? fold(params, env) : nullptr;
    const auto* a = literalOf(params[0]);
    const auto* b = literalOf(params[1]);
    if (kind_ == Kind::kAnd) {
        if ((a && falseOrEmpty(a)) || (b && falseOrEmpty(b)))
            return valuefields::NewField(eventmodel::variant::RBool(false));
        if (literalTrue(a) && !b) return params[1];
        if (literalTrue(b) && !a) return params[0];
        return nullptr;
    }
    if (literalTrue(a) || literalTrue(b)) return valuefields::NewField(eventmodel::variant::RBool(true));
    if (a && falseOrEmpty(a) && !b) return params[1];
    if (b && falseOrEmpty(b) && !a) return params[0];
    return nullptr;
}

FuncAND::FuncAND() : LogicalOperator(kAND, Kind::kAnd) {}
FuncXOR::FuncXOR() : LogicalOperator(kXOR, Kind::kXor) {}
FuncOR::FuncOR() : LogicalOperator(kOR, Kind::kOr) {}

std::vector<std::shared_ptr<const Operator>> NewOperators(const Settings* settings) {
    return {
        std::make_shared<FuncConcat>(settings),
        std::make_shared<FuncTimeOp>(),
        std::make_shared<FuncExp>(),
        std::make_shared<FuncMult>(),
        std::make_shared<FuncDiv>(),
        std::make_shared<FuncDivInt>(),
        std::make_shared<FuncMod>(),
        std::make_shared<FuncPlus>(),
        std::make_shared<FuncMinus>(),
        std::make_shared<FuncEQ>(),
        std::make_shared<FuncNE>(),
        std::make_shared<FuncGT>(settings),
        std::make_shared<FuncGE>(settings),
        std::make_shared<FuncLT>(settings),
        std::make_shared<FuncLE>(settings),
        std::make_shared<FuncIN>(),
        std::make_shared<FuncNIN>(),
        std::make_shared<FuncAND>(),
        std::make_shared<FuncXOR>(),
        std::make_shared<FuncOR>(),
    };
}

}  // namespace qelserver::events::engine::fields::functions
