// family.h: the shape every field family shares — a handler that claims the names of its table and a
// Field per parsed name that holds its sub-field, the routine chosen for it at parse time and its
// canonical name.
//
// A handler first drops texts outside its length range and upper-cases the rest (FamilyName), then
// compares them with the fixed upper-case names of its table (FindName); an unknown or malformed name
// is simply not claimed. A FamilyField runs the bound routine for the whole handle list (one value per
// handle, in order, repeats included), copies itself member by member and prints the canonical name;
// the rest is LeafField's: filtering through FilterPartIDs, one value as a one-row column, no
// functions, no position, no possible values, never folded. A routine that cannot read its table
// reports it with FamilyReadWarning and goes on with the kind's zero values.
//
//   class Field final : public FamilyField<Field> {
//    public:
//     Field(int code, Routine r) : FamilyField(r, std::string(kNames[code])), code(code) {}
//     RListPtr getValueMultiName(const PartIDList& pids, GetValueEnv* env) const;
//     void AddDependency(Dependency& dep) const override { dep.AddEntity(entityID); }
//   };
//   auto upper = FamilyName(text, 9, 30);                      // nullopt outside 9..30 bytes
//   if (auto code = FindName(kSubNames, rest)) return std::make_shared<Field>(*code, kRoutines[*code]);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::fields {

// Returns the text upper-cased (simple case mapping) when its length in bytes lies within
// minLength..maxLength, else nullopt.
std::optional<std::string> FamilyName(std::string_view text, std::size_t minLength, std::size_t maxLength);

// Returns whether text begins with the upper-case prefix, ASCII letter case ignored.
bool HasPrefixFold(std::string_view text, std::string_view upperPrefix) noexcept;

// Returns the integer of a decimal text with an optional sign and nothing else (no blanks), or nullopt;
// how the numbers inside names and selectors are read.
std::optional<std::int64_t> FamilyInt(std::string_view text) noexcept;

// One accepted name of a family: its upper-case form and what it stands for.
template <class Code>
struct NameEntry {
    std::string_view name;
    Code code;
};

// Returns the code of the upper-case name in the table, or nullopt.
template <class Code, std::size_t N>
std::optional<Code> FindName(const NameEntry<Code> (&table)[N], std::string_view upper) noexcept {
    for (const auto& e : table) {
        if (e.name == upper) return e.code;
    }
    return std::nullopt;
}

// Logs a warning with the error and the family's fixed text, augmented by the event.
void FamilyReadWarning(const memdb::gen::LogAugmentor& log, const lib::log::errors::Error& err, std::string_view text);

// The base of a family's Field. Derived derives from FamilyField<Derived> and is copyable; copies share
// the references Derived holds and the bound routine.
template <class Derived>
class FamilyField : public LeafField {
public:
    using Routine = RListPtr (Derived::*)(const PartIDList&, GetValueEnv*) const;

    // Returns a new record with the same contents.
    FieldPtr Copy() const override { return std::make_shared<Derived>(static_cast<const Derived&>(*this)); }
    // Returns the bound routine's list: one value per handle.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        return (static_cast<const Derived*>(this)->*routine_)(pids, env);
    }
    // Returns the canonical name; both arguments are ignored.
    std::string ToString(bool, int) const override { return name_; }

protected:
    FamilyField(Routine routine, std::string canonicalName) : routine_(routine), name_(std::move(canonicalName)) {}
    FamilyField(const FamilyField&) = default;

private:
    Routine routine_;
    std::string name_;
};

}  // namespace qelserver::events::engine::fields
