// field.h: the interface every field implements, the interface of a field family (Handler) and the
// parse context.
//
// A Field yields one value per participant handle for a whole handle list at once: GetValueMulti
// returns a value list with exactly one element per entry, in list order, a repeated handle getting a
// value at each place. Fields are immutable once parsed and shared between tasks (the parse cache,
// containers and parallel evaluations hold the same tree), so every operation is const and
// thread-safe; they are held by FieldPtr. Field operations report no errors: unsuitable input gives
// empty values, false or 0.
//
//   FieldPtr f = registry.GetField("[Bib]+1", nullptr);
//   RListPtr bibs = f->GetValueMulti(PartIDList{3, 1, 3}, env.get());   // three values
//   PartIDList chosen = f->Filter(candidates, env.get());
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/variant/variantmap.h"
#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::engine::fields {

using dependencies::dependency::Dependency;
using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;
using eventmodel::variant::lists::RListPtr;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

class Field;
using FieldPtr = std::shared_ptr<const Field>;

// Which forms of names a handler accepts; only the result, ranking and team-score families tell
// them apart.
enum class IsFieldMode : std::uint8_t {
    kAll = 0,        // every form the handler knows
    kBuiltIn = 1,    // built-in names and the forms carrying an object's number
    kUserNames = 2,  // the names the user gave to objects
};

// The parse context. A null context behaves like an empty one.
struct GetFieldEnv {
    // User-defined fields and functions being expanded on the current path.
    std::vector<std::string> UDFNameStack;
    // Nesting depth of the expression parser; only depth 1 or less is simplified.
    int ExpressionDepth = 0;
    // Parse without the cache and without simplification.
    bool NoSimplification = false;
    // Simplification steps taken so far.
    int SimplificationSteps = 0;
};

class Field : public std::enable_shared_from_this<Field> {
public:
    virtual ~Field() = default;

    // Adds to dep everything the field reads (entities and flags).
    virtual void AddDependency(Dependency& dep) const = 0;
    // Returns an independent copy of the field and its sub-fields.
    virtual FieldPtr Copy() const = 0;
    // Returns the entries of pids whose value is true, in list order (repeats kept at each true place).
    virtual PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const = 0;
    // Returns the value for one handle.
    virtual Variant GetValue(PartID pid, GetValueEnv* env) const = 0;
    // Returns one value per entry of pids, in the same order.
    virtual RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const = 0;
    // Returns whether the tree calls a function of one of the names, letter case ignored.
    virtual bool HasFunction(std::span<const std::string> names, GetFieldEnv* env) const = 0;
    // Returns the number of grouping columns of the tree's first position field; none without one.
    virtual std::optional<int> HasPositionX(GetFieldEnv* env) const = 0;
    // Returns every value the field can take, or null when that set is open; depth counts forwarding
    // steps (callers pass 0).
    virtual RListPtr PossibleValues(int depth) const = 0;
    // Returns the field that does the work: a container's current field, else the field itself.
    virtual FieldPtr Self(GetFieldEnv* env) const = 0;
    // Returns the field to sort by in place of this one; depth counts forwarding steps.
    virtual FieldPtr SelfForSort(int depth) const = 0;
    // Returns an equivalent simpler field, or null when there is none. args holds the arguments of a
    // user-defined function being inlined, keyed by upper-case parameter name (null outside inlining).
    virtual FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const = 0;
    // Returns the text form in the expression syntax; multiLine puts function parameters on lines of
    // their own, indented by indent + 4 blanks.
    virtual std::string ToString(bool multiLine, int indent) const = 0;

protected:
    Field() = default;
    Field(const Field&) = default;
    Field& operator=(const Field&) = default;
};

// The defaults of a field without sub-fields (a name, a constant): it reads no entity, calls no
// function, holds no position field, has an open set of values, is its own working and sort form and
// simplifies to nothing; it filters through FilterPartIDs and reads one value as a one-row column.
class LeafField : public Field {
public:
    void AddDependency(Dependency&) const override {}
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override;
    Variant GetValue(PartID pid, GetValueEnv* env) const override;
    bool HasFunction(std::span<const std::string>, GetFieldEnv*) const override { return false; }
    std::optional<int> HasPositionX(GetFieldEnv*) const override { return std::nullopt; }
    RListPtr PossibleValues(int) const override { return nullptr; }
    FieldPtr Self(GetFieldEnv*) const override { return shared_from_this(); }
    FieldPtr SelfForSort(int) const override { return shared_from_this(); }
    FieldPtr Simplify(const VariantMap*, GetFieldEnv*) const override { return nullptr; }
};

// A field family: turns the texts it recognises into fields.
class Handler {
public:
    virtual ~Handler() = default;
    // Returns the field of the text, or null when the family does not recognise it.
    virtual FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const = 0;
};

// Returns the entries of pids for which field's value converts to true, in list order; the generic
// Filter of most families.
PartIDList FilterPartIDs(const PartIDList& pids, const Field& field, GetValueEnv* env);

// Returns a VariantList with one value per entry of pids: the field's value for each handle above 0
// (the field evaluated once, for those handles only), the empty value for the others (the gaps).
RListPtr GetValueMultiPIDGaps(const PartIDList& pids, const Field& field, GetValueEnv* env);

}  // namespace qelserver::events::engine::fields
