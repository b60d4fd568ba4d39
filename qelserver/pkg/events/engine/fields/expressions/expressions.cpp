#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"

#include <string>
#include <utility>

#include "lib/helpers/rpanic/rpanic.h"
#include "qelserver/pkg/events/engine/fields/expressions/internal/parse.h"

namespace qelserver::events::engine::fields::expressions {

namespace {

// The nesting of the parse running in this thread: parsing recurses through the registry, and a stack
// overflow cannot be caught, so a text nested too deep is declined as a whole instead.
struct Nesting {
    int depth = 0;
    bool exceeded = false;
};
thread_local Nesting nesting;

struct Raise {
    int& n;
    explicit Raise(int& counter) : n(counter) { ++n; }
    ~Raise() { --n; }
    Raise(const Raise&) = delete;
    Raise& operator=(const Raise&) = delete;
};

bool wrapped(std::string_view s, char open, char close) {
    return s.size() >= 2 && s.front() == open && s.back() == close;
}

}  // namespace

Expressions::Expressions(Fields& fields, std::unique_ptr<Functions> functions, ExprRefs refs)
    : fields_(fields), functions_(std::move(functions)), refs_(refs) {}

std::shared_ptr<Expressions> NewExpressions(Fields& fields, const Settings* settings,
                                            const UserDefinedFunctions* userFunctions,
                                            const FilterSources* filterSources, functions::BuiltinRefs builtins) {
    builtins.fields = &fields;
    return std::make_shared<Expressions>(fields, NewFunctions(settings, userFunctions, builtins),
                                         ExprRefs{userFunctions, filterSources});
}

FieldPtr Expressions::GetField(std::string_view text, IsFieldMode, GetFieldEnv* env) const {
    if (!internal::HasTriggerCharacter(text)) return nullptr;
    if (nesting.depth >= kMaxNesting) {
        nesting.exceeded = true;
        return nullptr;
    }
    GetFieldEnv local;
    if (!env) env = &local;
    FieldPtr f;
    {
        Raise level(nesting.depth);
        f = lib::helpers::rpanic::Handler("Expressions.parseExpression (" + std::string(text) + ")",
                                          [&] { return parseExpression(text, env); });
    }
    if (nesting.exceeded) {
        if (nesting.depth == 0) nesting.exceeded = false;
        return nullptr;
    }
    return f;
}

FieldPtr Expressions::parseExpression(std::string_view text, GetFieldEnv* env) const {
    std::string converted;
    if (!text.empty() && text.front() == '#') {
        converted = internal::ConvertFullTextExp(text.substr(1));
        text = converted;
    }
    const std::vector<std::string_view> parts = internal::SplitParts(text, *functions_);
    if (parts.empty()) return nullptr;

    if (parts.size() == 1) {
        const std::string_view part = parts[0];
        const std::size_t open = part.find('(');
        if (open != std::string_view::npos && open > 0) {
            if (FunctionPtr fn = functions_->isFunction(part.substr(0, open)))
                return parseCall(part, std::move(fn), env);
        }
        if (wrapped(part, '(', ')') || wrapped(part, '[', ']'))
            return fields_.GetField(part.substr(1, part.size() - 2), env);
        return nullptr;
    }

    std::vector<FieldPtr> operands;
    std::vector<std::shared_ptr<const Operator>> ops;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (i % 2 == 1) {
            std::string upper(part);
            for (char& c : upper) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            if (auto op = functions_->GetOperator(upper)) ops.push_back(std::move(op));
            continue;
        }
        if (part.size() > 1 && wrapped(part, '(', ')')) part = part.substr(1, part.size() - 2);
        FieldPtr operand = fields_.GetField(part, env);
        if (!operand || nesting.exceeded) return nullptr;
        operands.push_back(std::move(operand));
    }
    // A text ending in an operator leaves it without a right operand: no expression.
    if (ops.empty() || operands.size() != ops.size() + 1) return nullptr;
    Raise depth(env->ExpressionDepth);
    FieldPtr root = createFromParts(operands, ops, 0, operands.size() - 1, 1);
    if (!root) return nullptr;
    return trySimplify(std::static_pointer_cast<const Expression>(root), env);
}

FieldPtr Expressions::parseCall(std::string_view part, FunctionPtr fn, GetFieldEnv* env) const {
    std::string shortened;
    if (const auto* sub = dynamic_cast<const functions::FuncWithSubField*>(fn.get())) {
        functions::FuncWithSubField::SubField sf = sub->ParseSubfield(part);
        if (sf.fn) {
            // The sub-field's function belongs to the called one, which keeps it alive.
            fn = FunctionPtr(fn, sf.fn);
            shortened = std::move(sf.text);
            part = shortened;
        }
    }
    const std::size_t open = part.find('(');
    if (open == std::string_view::npos) return nullptr;
    // The last byte is taken for the closing parenthesis.
    const std::string_view inner =
        part.size() >= open + 2 ? part.substr(open + 1, part.size() - open - 2) : std::string_view();
    Raise depth(env->ExpressionDepth);
    std::vector<FieldPtr> params;
    for (std::string_view p : internal::SplitFuncParams(inner)) {
        FieldPtr f = fields_.GetField(p, env);
        if (!f || nesting.exceeded) return nullptr;
        params.push_back(std::move(f));
    }
    auto node = std::make_shared<const Expression>(&refs_, std::move(fn), std::move(params));
    if (node->Depth() > kMaxNesting) {
        nesting.exceeded = true;
        return nullptr;
    }
    return trySimplify(std::move(node), env);
}

FieldPtr Expressions::createFromParts(const std::vector<FieldPtr>& operands,
                                      const std::vector<std::shared_ptr<const Operator>>& ops, std::size_t lo,
                                      std::size_t hi, int depth) const {
    if (depth > kMaxNesting) {
        nesting.exceeded = true;
        return nullptr;
    }
    // Operator k stands between operands k and k + 1.
    std::size_t k = lo;
    bool same = true;
    for (std::size_t i = lo; i < hi; ++i) {
        if (ops[i]->GetPriority() >= ops[k]->GetPriority()) k = i;
        if (i > lo && ops[i]->GetName() != ops[i - 1]->GetName()) same = false;
    }
    const FunctionPtr fn = ops[k];
    std::vector<FieldPtr> params;
    if (same && ops[k]->MultiOperandCapable()) {
        params.assign(operands.begin() + static_cast<std::ptrdiff_t>(lo),
                      operands.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    } else {
        FieldPtr left = k == lo ? operands[lo] : createFromParts(operands, ops, lo, k, depth + 1);
        FieldPtr right = k + 1 == hi ? operands[hi] : createFromParts(operands, ops, k + 1, hi, depth + 1);
        if (!left || !right) return nullptr;
        params = {std::move(left), std::move(right)};
    }
    auto node = std::make_shared<const Expression>(&refs_, fn, std::move(params));
    if (node->Depth() > kMaxNesting) {
        nesting.exceeded = true;
        return nullptr;
    }
    return node;
}

FieldPtr Expressions::trySimplify(std::shared_ptr<const Expression> node, GetFieldEnv* env) const {
    if (env->ExpressionDepth <= 1 && !env->NoSimplification) {
        if (FieldPtr s = node->Simplify(nullptr, env)) return s;
    }
    return node;
}

}  // namespace qelserver::events::engine::fields::expressions
