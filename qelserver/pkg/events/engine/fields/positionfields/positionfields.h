// positionfields: "POSITION" and "POSITION"n, the running number of a row within a sorted list.
//
// The numbers come from the context's PositionXList (handle -> number at its first row), which the
// parallel column evaluation builds after sorting; n is the number of leading columns the count is
// grouped by, which HasPositionX reports. A handle repeated on consecutive rows (a multiplied record)
// continues the count, so every row gets a number of its own. Without a table every row is 0.
//
//   FieldPtr p = PositionFields().GetField("Position2", IsFieldMode::kAll, nullptr);
//   p->HasPositionX(nullptr);                      // 2
//   env->PositionXList = positions;                // {7: 1, 3: 2}
//   p->GetValueMulti(PartIDList{7, 3, 3}, env);    // an IntList [1, 2, 3]
#pragma once

#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::fields::positionfields {

// A position column.
class Field final : public LeafField {
public:
    Field(int subField, int positionIndex) : SubField(subField), PositionIndex(positionIndex) {}

    FieldPtr Copy() const override;
    // Returns an IntList of the rows' positions (a VariantList of empty values for a sub-field).
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns PositionIndex.
    std::optional<int> HasPositionX(GetFieldEnv*) const override { return PositionIndex; }
    // Returns "Position", or "Position" and the index.
    std::string ToString(bool multiLine, int indent) const override;

    // 0 for every name the family accepts.
    const int SubField;
    // 0 for "POSITION", else the number of grouping columns.
    const int PositionIndex;
};

// The position family; it ignores the mode.
class PositionFields final : public Handler {
public:
    // Returns the position field of "POSITION" or "POSITION"n (n > 0, any letter case, 8 to 15
    // characters in all), else null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
};

}  // namespace qelserver::events::engine::fields::positionfields
