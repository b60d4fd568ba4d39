// userfields: the event's user-defined fields and functions, read from the setting "UserFields".
//
// A definition whose Name has a "(" after its first character and a ")" after that "(" is a function
// (name before the "(", parameters between the brackets split at ";"); any other is a field. Names match
// without regard to letter case. For fields the first definition of a name wins, for functions the last.
//
// UserFields is the field handler of the user fields and the function table's source of user-defined
// functions. A UserField forwards to its parsed expression and caches its values per handle (handles of
// 0 and more; temporary records are evaluated every time); its own graph entity drops cached values when
// what the expression reads changes. A UserDefinedFunction binds its arguments into the context's
// UDFParams and evaluates its body. One recursion count serves both: fields nested more than 15 deep give
// integer zeros, functions more than 50 deep empty values, and the loop flag then poisons the context.
//
//   UserFields udf(registry, &graph, augmentor, &settings);
//   registry.AddHandler(std::shared_ptr<const Handler>(&udf, [](auto*) {}), IsFieldMode::kAll, true);
//   auto r = udf.Set({{"Total(a; b)", "a+b", "", ""}, {"Double", "[Bib]*2", "", ""}});
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/contest.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/userfields/internal/valuecache.h"

namespace qelserver::events::engine::userfields {

using dependencies::Dependencies;
using dependencies::dependency::Dependency;
using fields::FieldPtr;
using fields::GetFieldEnv;
using fields::functions::FunctionPtr;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

class UserFields;

// Nested evaluations beyond which a user field gives integer zeros.
inline constexpr int kMaxFieldRecursion = 15;
// Nested evaluations beyond which a user-defined function gives empty values.
inline constexpr int kMaxFunctionRecursion = 50;
// Forwarding steps after which SelfForSort and PossibleValues stop.
inline constexpr int kMaxForwardDepth = 10;
// Nested filters of user fields beyond which a filter keeps nothing (a field filtering on itself).
inline constexpr int kMaxFilterRecursion = 256;

class UserField final : public fields::Field,
                        public dependencies::dependency::DependencyEntity,
                        public fields::expressions::ForwardingField {
public:
    // A field of the collection; registered with the collection's graph as "UDF-" + name when register_.
    UserField(std::string name, std::string expression, UserFields& owner, bool register_);
    ~UserField() override;

    const std::string Name;
    const std::string Expression;

    // Returns the parsed expression, parsing it at the first call (the first stored parse wins).
    FieldPtr ForwardField(GetFieldEnv* env) const override;
    // Returns the expression as a JSON string.
    std::string MarshalJSON() const;
    // Returns the field's graph entity ID (-1 when not registered).
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Leaves the graph; the loads of the collection call it for the fields they replace.
    void destroy();

    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override;
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override;
    fields::Variant GetValue(PartID pid, GetValueEnv* env) const override;
    fields::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const override;
    std::optional<int> HasPositionX(GetFieldEnv* env) const override;
    fields::RListPtr PossibleValues(int depth) const override;
    FieldPtr Self(GetFieldEnv*) const override { return shared_from_this(); }
    FieldPtr SelfForSort(int depth) const override;
    FieldPtr Simplify(const fields::VariantMap* args, GetFieldEnv* env) const override;
    std::string ToString(bool, int) const override { return Name; }

    std::optional<Dependency> GetDependency() override;
    void InfluentialsChangedConfigNotification() override {}
    // Drops the cached values of the handles; handle 0 drops all of them.
    void Update(const PartIDList& pids) override;

private:
    UserFields& owner_;
    // Copies are not in the graph, so nothing would tell them of changes: they do not cache.
    const bool caches_;
    std::int64_t entityID_ = -1;
    mutable std::mutex mux_;  // guards the store of expressionField_
    mutable FieldPtr expressionField_;
    mutable std::shared_mutex cacheMux_;
    mutable internal::ValueCache cache_;
};

class UserDefinedFunction final : public fields::expressions::UserDefinedFunction {
public:
    // A function of the collection; body, when given, is its parsed body.
    UserDefinedFunction(std::string name, std::vector<std::string> params, std::string expression,
                        const UserFields& owner, FieldPtr body = nullptr);

    const std::string Name;
    const std::vector<std::string> Params;
    const std::string Expression;

    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    std::string GetName() const override { return Name; }
    fields::functions::FuncType GetType() const override { return fields::functions::FuncType::kFunction; }
    fields::RListPtr GetValueMulti(const PartIDList& pids, const fields::functions::FuncParams& params,
                                   GetValueEnv* env) const override;
    const std::vector<std::string>& ParameterNames() const override { return Params; }
    const std::string& ExpressionText() const override { return Expression; }
    // Returns the parsed body, parsing it at the first call with the function's name on the name stack.
    FieldPtr ExpressionField(GetFieldEnv* env) const override;
    bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const override;
    // Drops the parsed body; the loads of the collection call it for the functions they replace.
    void release() const;

private:
    // Evaluates the body for pids with the arguments' values bound.
    fields::RListPtr evalBound(const PartIDList& pids, const std::vector<fields::RListPtr>& values, std::size_t offset,
                               GetValueEnv* env) const;

    const UserFields& owner_;
    mutable std::mutex mux_;  // guards the store of body_
    mutable FieldPtr body_;
    mutable std::shared_mutex memoMux_;  // guards the dependency memo
    mutable std::optional<std::vector<std::int64_t>> memoInfluentials_;
    mutable std::int64_t memoVersion_ = 0;
    mutable bool memoInterRecord_ = false;
};

class UserFields final : public fields::Handler,
                         public fields::expressions::UserDefinedFunctions,
                         public dependencies::dependency::SourceEntity {
public:
    // Registers the collection as "UserFields" (when graph is set) and loads the definitions from
    // settings (none when settings is null). Everything given must outlive the collection.
    UserFields(fields::Fields& fields, Dependencies* graph, const memdb::gen::LogAugmentor& logAugmentor,
               settings::Settings* settings);
    ~UserFields() override;
    UserFields(const UserFields&) = delete;
    UserFields& operator=(const UserFields&) = delete;

    // Returns every definition in stored order, shadowed ones included.
    std::vector<eventmodel::UserDefinedField> Get() const;
    // Saves the definitions as JSON into "UserFields", loads them and marks everything that reads user
    // fields or functions; a saving error is returned and the definitions in force stay.
    lib::log::errors::Result<void> Set(const std::vector<eventmodel::UserDefinedField>& definitions);

    // Returns the user field of the name (letter case ignored), or null.
    FieldPtr GetField(std::string_view text, fields::IsFieldMode mode, GetFieldEnv* env) const override;
    FunctionPtr GetFunction(std::string_view upperName) const override;
    FunctionPtr NewUserDefinedFunction(const std::string& name, std::vector<std::string> parameterNames,
                                       const std::string& expressionText, FieldPtr body) const override;

    std::int64_t EntityID() const noexcept { return entityID_; }
    fields::Fields& Registry() const noexcept { return fields_; }
    Dependencies* Graph() const noexcept { return graph_; }

private:
    using FieldTable = std::unordered_map<std::string, std::shared_ptr<UserField>>;
    using FuncTable = std::unordered_map<std::string, std::shared_ptr<const UserDefinedFunction>>;

    void load();

    fields::Fields& fields_;
    Dependencies* graph_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    settings::Settings* settings_;
    std::int64_t entityID_ = 0;
    mutable std::shared_mutex localMux_;  // guards list_, userfields_, userfuncs_
    std::vector<eventmodel::UserDefinedField> list_;
    FieldTable userfields_;
    FuncTable userfuncs_;
};

}  // namespace qelserver::events::engine::userfields
