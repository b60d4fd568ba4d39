// resultfields: the field family of participants' result times. A name picks a result (a definition
// by number or name, or a built-in result) and what is read of it: whether a time exists or is
// positive, the time as text, rounded or decimal, its info text, the result's name, whether it was
// overwritten; or, over all results, which holds the smallest or largest time and how many there are.
//
// Forms (letter case ignored, 2 to 100 bytes):
//   fixed words   "Time", "TimeText", "Finished", "DecimalTime", "Started", "TimeDifference",
//                 "FinishTimeLimit", "MinTimeID", "NumberOfTimes", ...
//   number forms  "T5", "TR5", "TimeSet5", "TimeText5", "DecimalTime5", "RoundedTime5", "TimeInfo5",
//                 "Time5", "Time5.Decimal", "Time.Exists" (the finish result); a number needs its
//                 definition, except 0 (T0)
//   names         "Finish", "Finish.Rounded" (the text before the last "." is the result's name)
// Lookup mode kBuiltIn takes the first two groups only, kUserNames the names only, kAll all three; the
// engine adds the family twice so that number forms win over split names and those over result names.
//
//   auto rf = std::make_shared<ResultFields>(results, registry);
//   registry.AddHandler(rf, IsFieldMode::kBuiltIn, true);
//   FieldPtr t = rf->GetField("T5", IsFieldMode::kBuiltIn, nullptr);   // result 5, decimal time
//   t->ToString(false, 0);                                             // "Time5.Decimal"
//   t->GetValueMulti(pids, env);                                       // empty values without time
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/resultkind.h"
#include "qelserver/pkg/events/engine/results/results.h"

namespace qelserver::events::engine::fields::resultfields {

// What a field reads of its result.
enum class SubFieldResult : std::int8_t {
    kMinTimeID = 0,      // the result among 1..999999 with the participant's smallest time
    kMaxTimeID = 1,      // ... with the largest time
    kNumberOfTimes = 2,  // how many results among 1..999999 hold a time of the participant
    kExists = 3,         // ".Exists": a time exists
    kTimeSet = 4,        // ".TimeSet": a time above 0 exists
    kText = 5,           // ".Text": the formatted time
    kRounded = 6,        // ".Rounded": the rounded time
    kDecimal = 7,        // ".Decimal": the time as it is
    kInfo = 8,           // ".Info": the info text
    kName = 9,           // ".Name": the result's name
    kOverwritten = 10,   // ".Overwritten": the time was overwritten
};

// Returns the code of a sub-field word ("EXISTS", "TIMESET", "POSITIVE", "TEXT", "ROUNDED",
// "DECIMAL", "INFO", "NAME", "OVERWRITTEN"; letter case ignored), or none for any other word.
std::optional<SubFieldResult> ParseSubField(std::string_view word);

class ResultFields final : public Handler {
public:
    // The family over the results part; the registry parses the summary expressions. Both must
    // outlive the family and its fields.
    ResultFields(results::Results& results, Fields& fields) : results_(results), fields_(fields) {}

    // Returns the field of the name in the lookup mode, or null when the family does not recognise it.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;

    // Return the results part and the registry.
    results::Results& Results() const noexcept { return results_; }
    Fields& Registry() const noexcept { return fields_; }

    // What a name stands for.
    struct Target {
        std::int64_t resultID = 0;
        SubFieldResult code = SubFieldResult::kText;
        bool foundByName = false;
    };
    // Returns what GetField would make of the name, without making a field.
    std::optional<Target> Find(std::string_view name, IsFieldMode mode) const;

private:
    // Returns whether a definition with the ID exists (0 always does).
    bool exists(std::int64_t id) const;
    std::optional<Target> builtIn(std::string_view upper) const;
    std::optional<Target> byName(std::string_view name) const;

    results::Results& results_;
    Fields& fields_;
};

// What a result field tells the filter; a base of its own because the field's public members
// ResultID and SubField take those names.
class Kind : public ResultFieldKind {
public:
    Kind(std::int64_t resultID, SubFieldResult code) : resultID_(resultID), code_(code) {}
    std::int64_t ResultID() const final { return resultID_; }
    int ResultSubField() const final { return static_cast<int>(code_); }

private:
    const std::int64_t resultID_;
    const SubFieldResult code_;
};

// One result field; never changes once made.
class Field final : public LeafField, public Kind {
public:
    // The field reading code of the result. foundByName makes the text form use the result's stored
    // name while the definition exists and that text reads back to this field (it is not too long and
    // no number form or other name takes it); else the text form is the number form.
    Field(const ResultFields& family, SubFieldResult code, std::int64_t resultID, bool foundByName);

    // The result read (a definition's ID or a built-in one: 0 T0, -1 finish, -2 finish time limit,
    // -3 start) and what is read of it.
    const std::int64_t ResultID;
    const SubFieldResult SubField;

    // Adds the result's calculator (all results for the summary codes) and, when it reads other
    // participants' data, the inter-record flag.
    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override;
    // Returns one value per handle; empty values when the result has no calculator.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the decimal-time field of the same result for a time text, so lists sort by the time;
    // else the field itself.
    FieldPtr SelfForSort(int depth) const override;
    // Returns the text form, which parses back to an equal field.
    std::string ToString(bool multiLine, int indent) const override;

private:
    // One getter of the result calculator, chosen from the code when the field is made.
    using Getter = RListPtr (*)(results::calculator::Result&, const PartIDList&, GetValueEnv*);

    const ResultFields& family_;
    Getter getter_;  // null for the summary codes, which evaluate their expression instead
    std::string fieldName_;
};

}  // namespace qelserver::events::engine::fields::resultfields
