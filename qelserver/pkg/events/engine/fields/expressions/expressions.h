// expressions: the expression language's parser, its call nodes and the function table.
//
//   functions.h    Functions (built-in names, operators, user-defined fallback), UserDefinedFunctions
//   expression.h   Expression (one call node), ExprRefs, UserDefinedFunction
//   expressions.h  Expressions, the field family that parses expressions
//   filter.h       FilterSources, the field kinds: Filter answers conjuncts from the event's structures
//
// Expressions is the family registered with containerize set just before the fallback: it takes every
// text with one of the language's special characters that no earlier family took. A text is split at
// its loosest operator (the rightmost of equal ones, so equal operators group from the left); a chain
// of one n-ary operator (& * ^) becomes one node; "name(a; b)" calls a function of the table; "(x)" and
// "[x]" are groups; "#Hello [Name]" is a text template. Operands and parameters are parsed through the
// registry, so parsing recurses through it; it declines a text nested deeper than kMaxNesting. Trees
// whose parse began at the top are simplified.
//
//   auto expressions = NewExpressions(registry, &settings, nullptr);
//   registry.AddHandler(expressions, IsFieldMode::kAll, true);
//   registry.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
//   registry.GetField("[P]+[Q]*3", nullptr)->ToString(false, 0);   // "[P]+[Q]*3"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/expressions/functions.h"
#include "qelserver/pkg/events/engine/fields/fields.h"

namespace qelserver::events::engine::fields::expressions {

class Expressions final : public Handler {
public:
    // The deepest nesting of groups, calls and operator levels a text may have.
    static constexpr int kMaxNesting = 256;

    // A parser over the registry with the table; the registry must outlive it.
    Expressions(Fields& fields, std::unique_ptr<Functions> functions, ExprRefs refs);

    // Returns the tree of an expression text, or null when the text is no expression (or nested too
    // deep); the mode is ignored.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns 0: the family is no entity of the dependency graph.
    std::int64_t EntityID() const noexcept { return 0; }
    // Returns the function table.
    const Functions& GetFunctions() const noexcept { return *functions_; }

private:
    FieldPtr parseExpression(std::string_view text, GetFieldEnv* env) const;
    FieldPtr parseCall(std::string_view part, FunctionPtr fn, GetFieldEnv* env) const;
    FieldPtr createFromParts(const std::vector<FieldPtr>& operands,
                             const std::vector<std::shared_ptr<const Operator>>& ops, std::size_t lo, std::size_t hi,
                             int depth) const;
    FieldPtr trySimplify(std::shared_ptr<const Expression> node, GetFieldEnv* env) const;

    Fields& fields_;
    std::unique_ptr<Functions> functions_;
    ExprRefs refs_;
};

// Returns the family of an event with its function table (settings, userFunctions, the filter's
// sources and the event parts the built-ins read may be null and must outlive it); "Eval" parses in
// fields.
std::shared_ptr<Expressions> NewExpressions(Fields& fields, const Settings* settings,
                                            const UserDefinedFunctions* userFunctions,
                                            const FilterSources* filterSources = nullptr,
                                            functions::BuiltinRefs builtins = {});

}  // namespace qelserver::events::engine::fields::expressions
