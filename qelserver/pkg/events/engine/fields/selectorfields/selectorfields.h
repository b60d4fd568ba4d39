// selectorfields: fields that stand for the results a list's selector names. A selector (the
// evaluation context's Selector) holds one line per result, lines separated by CR LF, each
// "<result ID>[,<second result ID>][:<shown name>]". At each evaluation a selector field is rewritten
// into a result field or a result function over the selected IDs, parsed through the registry (and
// its cache), and that field answers:
//   "SelectorTime"      the decimal time of the last selected result the participant has
//   "SelectorTimeText"  its text          "SelectorTimeSet"   whether it is above 0
//   "SelectorID"        its result ID     "SelectorProgress"  its position in the selection (from 1)
//   "SelectorName"      its name, or the shown name the selector gives it
//   "SelectorTime2", "SelectorTime2Text", "SelectorTime2Set"  the same over the second IDs
// One line of ID n becomes "Time<n>.Decimal" and the like; several lines "TTLast(<IDs>)" and the like.
// Names are 8 to 20 bytes, letter case ignored.
//
//   SelectorFields family(registry);
//   FieldPtr f = family.GetField("selectortime", IsFieldMode::kAll, nullptr);
//   env->Selector = "5\r\n7\r\n9";
//   f->GetValueMulti(pids, env.get());        // the values of "TTLast(5;7;9)"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"

namespace qelserver::events::engine::fields::selectorfields {

// What a field stands for; also the index of its name.
enum class subFieldData : std::uint8_t {
    kTime = 0,
    kTimeText = 1,
    kID = 2,
    kName = 3,
    kTimeSet = 4,
    kProgress = 5,
    kTime2 = 6,
    kTime2Text = 7,
    kTime2Set = 8,
};

// One line of a selector.
struct selectorEntry {
    std::int64_t resultID = -1;  // -1 when the line does not start with an integer
    std::int64_t resultID2 = 0;  // 0 without a second item, -1 when it is no integer
    std::string showAs;          // the text after the first ":" (not at the line's start)
    friend bool operator==(const selectorEntry&, const selectorEntry&) = default;
};

// Returns the entries of the context's selector, one per CR LF separated line (an empty line, also
// one after a final CR LF, included); none without a context or with an empty selector.
std::vector<selectorEntry> parseSelector(const GetValueEnv* env);

class SelectorFields final : public Handler {
public:
    // The family parses its rewrites in the registry, which must outlive it and its fields.
    explicit SelectorFields(Fields& fields) : fields_(fields) {}

    // Returns the field of one of the nine names, or null; mode and env are not used.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;

private:
    Fields& fields_;
};

// One selector field; never changes once made.
class Field final : public LeafField {
public:
    Field(Fields& fields, subFieldData code) : SubField(code), fields_(fields) {}

    const subFieldData SubField;
    // Copied along, never set by a name.
    const int PositionIndex = 0;
    const std::string AutoRankSuffix;

    // Returns the rewritten text for the context's selector; empty for "SelectorName", which has none.
    std::string SubstituteText(const GetValueEnv* env) const;
    // Returns the field the selector field stands for in the context, or null for "SelectorName" (and
    // for a rewrite the registry does not recognise).
    FieldPtr GetSubstitute(const GetValueEnv* env) const;

    FieldPtr Copy() const override { return std::make_shared<Field>(*this); }
    // Returns the substitute's values, empty values without one; "SelectorName" gives texts.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the name, as "SelectorTime2Text".
    std::string ToString(bool, int) const override;

private:
    RListPtr getValueMultiName(const PartIDList& pids, GetValueEnv* env) const;

    Fields& fields_;
};

}  // namespace qelserver::events::engine::fields::selectorfields
