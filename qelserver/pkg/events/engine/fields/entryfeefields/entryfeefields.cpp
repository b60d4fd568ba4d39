#include "qelserver/pkg/events/engine/fields/entryfeefields/entryfeefields.h"

#include <memory>
#include <string>

namespace qelserver::events::engine::fields::entryfeefields {

using S = subFieldEntryFees;

namespace {

constexpr std::size_t kMinNameLength = 8;
constexpr std::size_t kMaxNameLength = 20;

constexpr NameEntry<S> kNames[] = {
    {"ENTRYFEE", S::kEntryFee},
    {"BASICFEE", S::kBasicFee},
    {"VOUCHER.AMOUNT", S::kVoucherAmount},
    {"VOUCHERAMOUNT", S::kVoucherAmount},
};

constexpr std::string_view kCanonical[] = {"EntryFee", "BasicFee", "Voucher.Amount"};

constexpr Field::Routine kRoutines[] = {&Field::getValueMultiEntryFee, &Field::getValueMultiBasicFee,
                                        &Field::getValueMultiVoucherAmount};

}  // namespace

Field::Field(subFieldEntryFees subField, entryfees::EntryFees& entryFees)
    : FamilyField(kRoutines[static_cast<std::size_t>(subField)],
                  std::string(kCanonical[static_cast<std::size_t>(subField)])),
      SubField(subField),
      entryfees_(&entryFees) {}

void Field::AddDependency(Dependency& dep) const { entryfees_->AddDependency(dep); }

RListPtr Field::getValueMultiEntryFee(const PartIDList& pids, GetValueEnv* env) const {
    return entryfees_->CalculateFees(pids, false, env).Total;
}

RListPtr Field::getValueMultiBasicFee(const PartIDList& pids, GetValueEnv* env) const {
    return entryfees_->CalculateFees(pids, true, env).Total;
}

RListPtr Field::getValueMultiVoucherAmount(const PartIDList& pids, GetValueEnv* env) const {
    return entryfees_->CalculateFees(pids, false, env).VoucherAmount;
}

FieldPtr EntryFeeFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    const auto upper = FamilyName(text, kMinNameLength, kMaxNameLength);
    if (!upper) return nullptr;
    if (auto code = FindName(kNames, *upper)) return std::make_shared<Field>(*code, entryFees_);
    return nullptr;
}

}  // namespace qelserver::events::engine::fields::entryfeefields
