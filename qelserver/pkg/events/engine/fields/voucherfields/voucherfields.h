// voucherfields: "Voucher.Remark" (also "VoucherRemark"), the remark of the voucher each participant
// gave: the first voucher of the participant's code that fits the participant's contest, the empty
// text where there is none.
//
// Names are at most 20 bytes and start with "v" or "V"; any letter case. The participant's own code is
// the participant field "Voucher", not a name of this family.
//
//   VoucherFields family(*engine.Vouchers, contestField, voucherField, engine.LogAugmentor);
//   FieldPtr f = family.GetField("VoucherRemark", IsFieldMode::kAll, nullptr);   // "Voucher.Remark"
//   f->GetValueMulti(pids, env);                                                  // StringList
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/vouchers/vouchers.h"

namespace qelserver::events::engine::fields::voucherfields {

// The sub-fields; the remark is the only one.
enum class subFieldVoucher : std::uint8_t { kRemark };

class Field final : public FamilyField<Field> {
public:
    Field(vouchers::Vouchers& vouchers, FieldPtr fieldContest, FieldPtr fieldVoucher,
          const memdb::gen::LogAugmentor& log);

    // Adds the vouchers and the participant fields "VOUCHER" and "CONTEST"; nothing when dep holds the
    // vouchers already.
    void AddDependency(Dependency& dep) const override;

    const subFieldVoucher SubField = subFieldVoucher::kRemark;

    // Returns the remark of each handle's voucher, the empty text where it has none.
    RListPtr getValueMultiRemark(const PartIDList& pids, GetValueEnv* env) const;

private:
    vouchers::Vouchers* vouchers_;
    FieldPtr fieldContest_;
    FieldPtr fieldVoucher_;
    const memdb::gen::LogAugmentor* log_;
};

class VoucherFields final : public Handler {
public:
    // The family over the event's vouchers and the participant fields "CONTEST" and "VOUCHER"; the
    // vouchers and the event's log augmentor must outlive it and its fields.
    VoucherFields(vouchers::Vouchers& vouchers, FieldPtr fieldContest, FieldPtr fieldVoucher,
                  const memdb::gen::LogAugmentor& log)
        : vouchers_(vouchers),
          fieldContest_(std::move(fieldContest)),
          fieldVoucher_(std::move(fieldVoucher)),
          log_(log) {}

    // Returns the field of a voucher name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;

private:
    vouchers::Vouchers& vouchers_;
    FieldPtr fieldContest_;
    FieldPtr fieldVoucher_;
    const memdb::gen::LogAugmentor& log_;
};

}  // namespace qelserver::events::engine::fields::voucherfields
