// valuefields: the literals of the expression language, as constant fields.
//
// ValueFields recognises "" (the empty text), whole integers ("007" is 7), numbers in the ParseNumber
// form ("1,5" is the Decimal 1.5, five or more fraction digits a float), TRUE / FALSE / NULL in any
// case, texts in double quotes with inner quotes doubled, #ISO date# (up to 12 characters; a zero date
// is the empty date 1899-12-30) and #date-time# (up to 27 characters, the datetime Parse forms).
// NewField makes the constant field of any Variant; simplification and functions make constants that
// way. A literal's column is one typed list of n copies of its value (the handles are not looked at).
//
//   FieldPtr f = ValueFields().GetField("\"say \"\"hi\"\"\"", IsFieldMode::kAll, nullptr);
//   f->GetValue(1, nullptr);                            // the text say "hi"
//   NewField(RInt(3))->GetValueMulti(pids, env);        // an IntList of pids.size() threes
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::fields::valuefields {

// A constant.
class Field final : public LeafField {
public:
    using Builder = RListPtr (*)(std::int64_t n, const Variant& value);

    // Use NewField.
    Field(Variant value, Builder builder) : Value(std::move(value)), fctGetValueMulti(builder) {}

    FieldPtr Copy() const override;
    // Returns pids itself when the value is not empty and true, else no entries.
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override;
    Variant GetValue(PartID pid, GetValueEnv* env) const override;
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns a list of the one value.
    RListPtr PossibleValues(int depth) const override;
    // Returns "null", "true", "false", the text quoted with inner quotes doubled, "#date#" or the number.
    std::string ToString(bool multiLine, int indent) const override;

    // The constant; may be empty.
    const Variant Value;
    // Makes the column of n copies; chosen by the value's kind.
    const Builder fctGetValueMulti;
};

// Returns the constant field of the value.
std::shared_ptr<const Field> NewField(Variant value);

// The literal family; it ignores the mode.
class ValueFields final : public Handler {
public:
    // Returns the literal of the text, or null when the text is no literal.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
};

}  // namespace qelserver::events::engine::fields::valuefields
