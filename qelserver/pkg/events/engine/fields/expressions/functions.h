// functions.h: the function table of one event, Functions: the built-in functions by upper-case name,
// the twenty operators by upper-case symbol, and after the built-in names the event's user-defined
// functions, asked afresh at every look-up.
//
// The built-in names are all there, "IIF" sharing the object of "if"; the real objects come from
// functions/builtins.h, and a name without one yet is a stub that gives empty values. A built-in name
// hides a user-defined function of that name.
//
//   auto table = NewFunctions(&settings, &userFields, {.fields = &registry});   // userFields may be null
//   FunctionPtr f = table->isFunction("iif");             // the object of "if"
//   auto op = table->GetOperator("AND");                   // by the upper-case symbol
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::expressions {

using functions::Function;
using functions::FunctionPtr;
using functions::Operator;

// The user-defined functions as the function table reaches them.
class UserDefinedFunctions {
public:
    virtual ~UserDefinedFunctions() = default;
    // Returns the user-defined function of the upper-case name, or null.
    virtual FunctionPtr GetFunction(std::string_view upperName) const = 0;
    // Returns a new function of the name and parameters whose body is already parsed, for a call that
    // simplification has partially applied; it is not added to the event's functions.
    virtual FunctionPtr NewUserDefinedFunction(const std::string& name, std::vector<std::string> parameterNames,
                                               const std::string& expressionText, FieldPtr body) const = 0;
};

class Functions {
public:
    // The longest operator symbol ("AND", "NIN", "XOR"); the parser matches no longer ones.
    static constexpr std::size_t kMaxOperatorLength = 3;

    // A table of every built-in name and operator; settings (for the ordering comparisons and "&"),
    // userFunctions and what the built-ins read (refs) may be null and must outlive the table.
    Functions(const Settings* settings, const UserDefinedFunctions* userFunctions, functions::BuiltinRefs refs = {});
    Functions(const Functions&) = delete;
    Functions& operator=(const Functions&) = delete;

    // Returns the function of the name (letter case ignored, blanks not trimmed): a built-in one, else
    // a user-defined one; null for any other name, operator words included.
    FunctionPtr isFunction(std::string_view name) const;
    // Returns the operator of the upper-case symbol, or null.
    std::shared_ptr<const Operator> GetOperator(std::string_view upperSymbol) const;
    // Returns the settings the table was built with (may be null).
    const Settings* GetSettings() const noexcept { return settings_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class T>
    using Table = std::unordered_map<std::string, std::shared_ptr<const T>, TextHash, std::equal_to<>>;

    const Settings* settings_;
    const UserDefinedFunctions* userFunctions_;
    Table<Function> funcs_;
    Table<Operator> ops_;
};

// Returns the filled table of an event.
std::unique_ptr<Functions> NewFunctions(const Settings* settings, const UserDefinedFunctions* userFunctions,
                                        functions::BuiltinRefs refs = {});

}  // namespace qelserver::events::engine::fields::expressions
