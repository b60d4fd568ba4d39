#include "qelserver/pkg/events/engine/fields/voucherfields/voucherfields.h"

#include <memory>
#include <string>

namespace qelserver::events::engine::fields::voucherfields {

namespace lists = eventmodel::variant::lists;

namespace {

constexpr std::size_t kMaxNameLength = 20;

constexpr NameEntry<subFieldVoucher> kNames[] = {
    {"VOUCHER.REMARK", subFieldVoucher::kRemark},
    {"VOUCHERREMARK", subFieldVoucher::kRemark},
};

}  // namespace

Field::Field(vouchers::Vouchers& vouchers, FieldPtr fieldContest, FieldPtr fieldVoucher,
             const memdb::gen::LogAugmentor& log)
    : FamilyField(&Field::getValueMultiRemark, "Voucher.Remark"),
      vouchers_(&vouchers),
      fieldContest_(std::move(fieldContest)),
      fieldVoucher_(std::move(fieldVoucher)),
      log_(&log) {}

void Field::AddDependency(Dependency& dep) const {
    if (!dep.AddEntity(vouchers_->EntityID())) return;
    if (fieldVoucher_) fieldVoucher_->AddDependency(dep);
    if (fieldContest_) fieldContest_->AddDependency(dep);
}

RListPtr Field::getValueMultiRemark(const PartIDList& pids, GetValueEnv* env) const {
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    if (pids.empty() || !fieldVoucher_ || !fieldContest_) return out;
    const auto codes = fieldVoucher_->GetValueMulti(pids, env)->ToString();
    const auto contests = fieldContest_->GetValueMulti(pids, env)->ToInt();
    auto found = vouchers_->GetByCodeAndContest(codes->Values(), contests->Values());
    if (!found) {
        // A table that cannot be read gives no voucher to anyone.
        FamilyReadWarning(*log_, found.error(), "could not get vouchers");
        return out;
    }
    auto& values = out->Values();
    for (std::size_t i = 0; i < found->size() && i < values.size(); ++i) {
        if ((*found)[i]) values[i] = (*found)[i]->Remark;
    }
    return out;
}

FieldPtr VoucherFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (text.empty() || (text[0] != 'v' && text[0] != 'V')) return nullptr;
    const auto upper = FamilyName(text, 1, kMaxNameLength);
    if (!upper) return nullptr;
    if (FindName(kNames, *upper)) return std::make_shared<Field>(vouchers_, fieldContest_, fieldVoucher_, log_);
    return nullptr;
}

}  // namespace qelserver::events::engine::fields::voucherfields
