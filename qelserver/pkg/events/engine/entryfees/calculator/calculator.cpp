#include "qelserver/pkg/events/engine/entryfees/calculator/calculator.h"

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/compare.h"
#include "lib/helpers/text.h"

namespace qelserver::events::engine::entryfees::calculator {

namespace variant = eventmodel::variant;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool inWindow(std::int64_t day, const Date& start, const Date& end) noexcept {
    return day >= start.DaysSinceEpoch() && day <= end.DaysSinceEpoch();
}

}  // namespace

Operator ParseOperator(std::string_view text) noexcept {
    if (text == "<") return Operator::kLess;
    if (text == ">") return Operator::kGreater;
    if (text == "<=") return Operator::kLessOrEqual;
    if (text == ">=") return Operator::kGreaterOrEqual;
    if (text == "<>") return Operator::kNotEqual;
    if (eventmodel::collate::EqualFold(text, "IN")) return Operator::kIn;
    if (eventmodel::collate::EqualFold(text, "NIN")) return Operator::kNotIn;
    return Operator::kEqual;
}

std::int64_t RegistrationDay(const DateTime& created) noexcept {
    return floorDiv(created.LocalSeconds(), kSecondsPerDay);
}

EntryFee::EntryFee(Rule data, FieldPtr fieldFilter, FieldPtr fieldMultiplication)
    : data_(std::move(data)),
      fieldFilter_(std::move(fieldFilter)),
      fieldMultiplication_(std::move(fieldMultiplication)),
      op_(ParseOperator(data_->Operator)),
      value_(lib::helpers::TrimSpace(data_->Value)),
      valueText_(variant::RString(value_)),
      valueBool_(variant::RBool(variant::ToBool(valueText_))),
      valueDecimal_(variant::RDecimal(variant::ToDecimal(valueText_))) {
    // The list text is used as stored, blanks and all.
    if (op_ == Operator::kIn || op_ == Operator::kNotIn) ranges_.emplace(data_->Value);
}

EntryFee NewEntryFeeFromModel(Rule data, fields::Fields& registry) {
    FieldPtr filter = data->Field.empty() ? nullptr : registry.GetField(data->Field, nullptr);
    FieldPtr multiplication = data->Multiplication.empty() ? nullptr : registry.GetField(data->Multiplication, nullptr);
    return EntryFee(std::move(data), std::move(filter), std::move(multiplication));
}

bool EntryFee::InBirthWindow(const Date& dateOfBirth) const noexcept {
    if (dateOfBirth.IsZero()) return true;
    return inWindow(dateOfBirth.DaysSinceEpoch(), data_->DateStart, data_->DateEnd);
}

bool EntryFee::Applies(PartID pid, bool basic, std::int64_t contest, const Date& dateOfBirth, const DateTime& created,
                       GetValueEnv* env) const {
    return AppliesOnDay(pid, basic, contest, dateOfBirth, RegistrationDay(created), env);
}

bool EntryFee::AppliesOnDay(PartID pid, bool basic, std::int64_t contest, const Date& dateOfBirth,
                            std::int64_t registrationDay, GetValueEnv* env) const {
    if (basic && HasRuleFields()) return false;
    if (data_->Contest != 0 && data_->Contest != contest) return false;
    if (!InBirthWindow(dateOfBirth)) return false;
    if (!inWindow(registrationDay, data_->RegStart, data_->RegEnd)) return false;
    if (!fieldFilter_) return true;
    return filterHolds(pid, env);
}

bool EntryFee::filterHolds(PartID pid, GetValueEnv* env) const {
    Variant left = fieldFilter_->GetValue(pid, env);
    const Variant* right = &valueText_;
    switch (variant::GetType(left)) {
        case variant::kTypeBool:
            right = &valueBool_;
            break;
        case variant::kTypeString: {
            const std::string_view text = left.asText();
            const std::string_view trimmed = lib::helpers::TrimSpace(text);
            if (trimmed.size() != text.size()) left = variant::RString(trimmed);
            break;
        }
        case variant::kTypeInt:
        case variant::kTypeFloat:
        case variant::kTypeDecimal:
            if (op_ != Operator::kIn && op_ != Operator::kNotIn) right = &valueDecimal_;
            break;
        default:
            break;
    }
    switch (op_) {
        case Operator::kEqual:
            return variant::Equals(left, *right, false);
        case Operator::kLess:
            return variant::Less(left, *right);
        case Operator::kGreater:
            return variant::Greater(left, *right);
        case Operator::kLessOrEqual:
            return !variant::Greater(left, *right);
        case Operator::kGreaterOrEqual:
            return !variant::Less(left, *right);
        case Operator::kNotEqual:
            return !variant::Equals(left, *right, false);
        case Operator::kIn:
            return ranges_->Match(left);
        case Operator::kNotIn:
            return !ranges_->Match(left);
    }
    return false;
}

Decimal EntryFee::GetMultiplicationValue(PartID pid, GetValueEnv* env) const {
    if (!fieldMultiplication_) return eventmodel::decimal::FromInt(1);
    const Variant v = fieldMultiplication_->GetValue(pid, env);
    if (variant::IsEmpty(v)) return Decimal{};
    return variant::ToDecimal(variant::Val(v));
}

std::pair<Decimal, Decimal> EntryFee::FeeWithMultiplication(PartID pid, GetValueEnv* env) const {
    if (!fieldMultiplication_) return {data_->Fee, Decimal{}};
    const Decimal q = GetMultiplicationValue(pid, env);
    return {data_->Fee.Mult(q), q};
}

std::string EntryFee::MarshalJSON() const { return eventmodel::record::ToJSON(*data_); }

}  // namespace qelserver::events::engine::entryfees::calculator
