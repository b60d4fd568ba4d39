#include "qelserver/pkg/events/engine/fields/expressions/functions.h"

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/expressions/internal/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/operators.h"

namespace qelserver::events::engine::fields::expressions {

using eventmodel::collate::ToUpper;

Functions::Functions(const Settings* settings, const UserDefinedFunctions* userFunctions, functions::BuiltinRefs refs)
    : settings_(settings), userFunctions_(userFunctions) {
    for (auto& f : functions::NewBuiltins(refs)) funcs_.emplace(ToUpper(f->GetName()), std::move(f));
    // The names still without their own object keep a stub (emplace leaves the real ones in place).
    for (std::string_view name : internal::BuiltinNames()) {
        funcs_.emplace(ToUpper(name), std::make_shared<internal::Stub>(name));
    }
    funcs_.emplace("IIF", funcs_.at("IF"));
    for (auto& op : functions::NewOperators(settings)) ops_.emplace(ToUpper(op->GetName()), std::move(op));
}

FunctionPtr Functions::isFunction(std::string_view name) const {
    const std::string upper = ToUpper(name);
    if (auto it = funcs_.find(upper); it != funcs_.end()) return it->second;
    if (userFunctions_) return userFunctions_->GetFunction(upper);
    return nullptr;
}

std::shared_ptr<const Operator> Functions::GetOperator(std::string_view upperSymbol) const {
    const auto it = ops_.find(upperSymbol);
    return it == ops_.end() ? nullptr : it->second;
}

std::unique_ptr<Functions> NewFunctions(const Settings* settings, const UserDefinedFunctions* userFunctions,
                                        functions::BuiltinRefs refs) {
    return std::make_unique<Functions>(settings, userFunctions, refs);
}

}  // namespace qelserver::events::engine::fields::expressions
