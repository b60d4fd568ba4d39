// calculator: one entry-fee rule as the fee engine uses it — the stored rule, shared with the table and
// never changed, with its filter and multiplication fields parsed once.
//
// A rule applies to a participant when, in this order: the basic restriction lets it through (a basic
// fee has neither a filter nor a multiplication field), its contest is 0 or the participant's, the date
// of birth lies in [DateStart, DateEnd] (not checked for an empty date of birth), the registration day
// (in the date-time's own zone) lies in [RegStart, RegEnd], and the filter holds. Window bounds compare
// by day number, so an undefined bound is day 0 (1970-01-01).
//
//   auto fee = calculator::NewEntryFeeFromModel(rule, registry);        // rule: shared stored record
//   if (fee.Applies(pid, false, contest, dateOfBirth, created, env)) {
//     auto [amount, quantity] = fee.FeeWithMultiplication(pid, env);   // 25 x 3 -> {75, 3}
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/ranges.h"
#include "qelserver/pkg/events/engine/fields/fields.h"

namespace qelserver::events::engine::entryfees::calculator {

using eventmodel::Date;
using eventmodel::DateTime;
using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using fields::FieldPtr;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using Rule = std::shared_ptr<const eventmodel::EntryFee>;

// How a rule's filter value is compared with its Value.
enum class Operator : std::uint8_t { kEqual, kLess, kGreater, kLessOrEqual, kGreaterOrEqual, kNotEqual, kIn, kNotIn };

// Returns the operator of the stored text: "IN"/"NIN" in any letter case, the comparison signs as
// written; anything else is equality.
Operator ParseOperator(std::string_view text) noexcept;

class EntryFee {
public:
    // A calculator of the rule (not null) with its parsed fields (null for an empty text).
    EntryFee(Rule data, FieldPtr fieldFilter, FieldPtr fieldMultiplication);

    // Returns whether the rule applies to the participant with the given contest, date of birth and
    // registration date-time; only the filter field is evaluated, and only after the windows passed.
    bool Applies(PartID pid, bool basic, std::int64_t contest, const Date& dateOfBirth, const DateTime& created,
                 GetValueEnv* env) const;
    // Returns Applies with the registration day (RegistrationDay of the date-time) already worked out,
    // for callers that test many rules for one participant.
    bool AppliesOnDay(PartID pid, bool basic, std::int64_t contest, const Date& dateOfBirth,
                      std::int64_t registrationDay, GetValueEnv* env) const;
    // Returns the quantity: 1 without a multiplication field, else the field's value read as a number
    // (empty and texts that are no number give 0).
    Decimal GetMultiplicationValue(PartID pid, GetValueEnv* env) const;
    // Returns {amount, quantity}: {Fee, 0} without a multiplication field, else {Fee x q, q}.
    std::pair<Decimal, Decimal> FeeWithMultiplication(PartID pid, GetValueEnv* env) const;

    // Return the members of the stored rule.
    std::int64_t ID() const noexcept { return data_->ID; }
    std::int64_t OrderPos() const noexcept { return data_->OrderPos; }
    const std::string& Name() const noexcept { return data_->Name; }
    Decimal Fee() const noexcept { return data_->Fee; }
    Decimal Tax() const noexcept { return data_->Tax; }
    const std::string& Category() const noexcept { return data_->Category; }
    const std::string& Multiplication() const noexcept { return data_->Multiplication; }
    const std::string& Field() const noexcept { return data_->Field; }
    std::int64_t Contest() const noexcept { return data_->Contest; }
    bool IsMultiplicator() const noexcept { return data_->IsMultiplicator; }
    const Date& DateStart() const noexcept { return data_->DateStart; }
    const Date& DateEnd() const noexcept { return data_->DateEnd; }
    const Date& RegStart() const noexcept { return data_->RegStart; }
    const Date& RegEnd() const noexcept { return data_->RegEnd; }
    // Return the parsed fields; null when the rule's text is empty.
    const FieldPtr& FieldFilter() const noexcept { return fieldFilter_; }
    const FieldPtr& FieldMultiplication() const noexcept { return fieldMultiplication_; }
    // Returns whether the rule has a filter or a multiplication text (it reads fields).
    bool HasRuleFields() const noexcept { return !data_->Field.empty() || !data_->Multiplication.empty(); }
    // Returns the stored rule itself (shared) and a copy of it.
    const Rule& Data() const noexcept { return data_; }
    eventmodel::EntryFee Model() const { return *data_; }
    // Returns the rule's JSON form, exactly as the rule record writes it.
    std::string MarshalJSON() const;

    // Returns whether the date of birth passes the rule's date-of-birth window (an empty one always does).
    bool InBirthWindow(const Date& dateOfBirth) const noexcept;

private:
    // Returns whether the filter holds for the participant.
    bool filterHolds(PartID pid, GetValueEnv* env) const;

    Rule data_;
    FieldPtr fieldFilter_;
    FieldPtr fieldMultiplication_;
    // The filter's right-hand value, read once: trimmed text, as Boolean and as decimal.
    Operator op_;
    std::string value_;
    Variant valueText_;
    Variant valueBool_;
    Variant valueDecimal_;
    std::optional<lib::helpers::VariantRanges> ranges_;  // the stored Value as a list, for IN and NIN
};

// Returns the calculator of the stored rule, its non-empty Field and Multiplication texts parsed with
// the registry (no parse context).
EntryFee NewEntryFeeFromModel(Rule data, fields::Fields& registry);

// Returns the day number of the registration day: the calendar day of the date-time in its own zone.
std::int64_t RegistrationDay(const DateTime& created) noexcept;

}  // namespace qelserver::events::engine::entryfees::calculator
