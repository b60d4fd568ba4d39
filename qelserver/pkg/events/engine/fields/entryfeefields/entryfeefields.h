// entryfeefields: what a participant owes, as the entry-fee engine calculates it — "EntryFee" (the
// total), "BasicFee" (only rules without filter and multiplication field) and "Voucher.Amount" (also
// "VoucherAmount": what the voucher takes off, net of its tax).
//
// Names are 8 to 20 bytes, any letter case; a blank makes another name. Each evaluation runs one
// calculation for the whole list and gives a DecimalList; nothing is cached here. Inside a rule of the
// same calculation (a filter reading "EntryFee") the values are 0.
//
//   EntryFeeFields family(*engine.EntryFees);
//   FieldPtr f = family.GetField("entryfee", IsFieldMode::kAll, nullptr);   // "EntryFee"
//   f->GetValueMulti(pids, env);                                             // one decimal per handle
#pragma once

#include <cstdint>
#include <string_view>

#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::entryfeefields {

// The sub-fields, in the order of their codes.
enum class subFieldEntryFees : std::uint8_t { kEntryFee, kBasicFee, kVoucherAmount };

class Field final : public FamilyField<Field> {
public:
    Field(subFieldEntryFees subField, entryfees::EntryFees& entryFees);

    // Adds what fee values read (the entry-fee engine's AddDependency).
    void AddDependency(Dependency& dep) const override;

    const subFieldEntryFees SubField;

    // Return the total fee, the basic fee and the voucher amount of each handle.
    RListPtr getValueMultiEntryFee(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiBasicFee(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiVoucherAmount(const PartIDList& pids, GetValueEnv* env) const;

private:
    entryfees::EntryFees* entryfees_;
};

class EntryFeeFields final : public Handler {
public:
    // The family over the event's entry-fee engine, which must outlive it and its fields.
    explicit EntryFeeFields(entryfees::EntryFees& entryFees) : entryFees_(entryFees) {}

    // Returns the field of an entry-fee name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;

private:
    entryfees::EntryFees& entryFees_;
};

}  // namespace qelserver::events::engine::fields::entryfeefields
