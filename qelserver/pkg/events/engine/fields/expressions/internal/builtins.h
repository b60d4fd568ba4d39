// The built-in function names and the stand-in each has until its real object is written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::expressions::internal {

// Returns every built-in name as GetName gives it, "IIF" (the object of "if") left out.
std::span<const std::string_view> BuiltinNames();

// A built-in function whose object is not written yet: empty values on every row.
class Stub final : public functions::Function {
public:
    explicit Stub(std::string_view name) : name_(name) {}
    void AddDependency(Dependency&, const std::vector<FieldPtr>&) const override {}
    std::string GetName() const override { return name_; }
    functions::FuncType GetType() const override { return functions::FuncType::kFunction; }
    RListPtr GetValueMulti(const PartIDList& pids, const functions::FuncParams& params,
                           GetValueEnv* env) const override;

private:
    std::string name_;
};

}  // namespace qelserver::events::engine::fields::expressions::internal
