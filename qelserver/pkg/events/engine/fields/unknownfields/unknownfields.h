// unknownfields: the fallback family, registered last, which accepts every text no other family took.
//
// Such a name is the argument of a user-defined function while that function is evaluated (the
// context's UDFParams under the upper-cased name), and the integer 0 on every row otherwise.
//
//   FieldPtr f = UnknownFields().GetField("speed", IsFieldMode::kAll, nullptr);
//   f->GetValueMulti(PartIDList{1, 2}, nullptr);    // an IntList [0, 0]
//   f->GetValueMulti(PartIDList{1, 2}, env);        // the values bound to "SPEED" in env->UDFParams
#pragma once

#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::fields::unknownfields {

// A name no family knows.
class Field final : public LeafField {
public:
    explicit Field(std::string name);

    FieldPtr Copy() const override;
    // Returns the bound argument per row (empty where none is bound to the row's handle), or an IntList
    // of zeros when the name is not an argument.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the literal of the argument when args holds the upper-cased name, else null.
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    // Returns the name.
    std::string ToString(bool, int) const override { return Name; }

    // The name exactly as parsed.
    const std::string Name;

private:
    const std::string upperName_;
};

// The fallback family; it ignores the mode.
class UnknownFields final : public Handler {
public:
    // Returns a field of the text; never null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
};

}  // namespace qelserver::events::engine::fields::unknownfields
