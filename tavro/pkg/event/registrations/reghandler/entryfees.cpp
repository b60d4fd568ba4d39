// The entry-fee bill of a registration from the itemised fees the event server priced per record.
#include <algorithm>

#include "lib/helpers/text.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler {

using eventmodel::decimal::Decimal;

namespace {

constexpr std::string_view kVoucherMark = "#VOUCHER#";
constexpr std::string_view kTaxMark = "#TAX#";

Decimal magnitude(Decimal d) { return d < Decimal{} ? Decimal{} - d : d; }

}  // namespace

EntryFees buildEntryFeeList(const std::vector<std::vector<EntryFeeItem>>& items, const Translation* translation) {
    const std::string lang = translation ? translation->Name() : std::string();
    const std::string voucherName = translation ? translation->GetItem("GEN_FIELDS_VOUCHER") : std::string();
    std::vector<EntryFee> fees, onTotal;
    std::vector<Tax> taxes;
    const Decimal one = eventmodel::decimal::FromInt(1);
    for (const auto& record : items) {
        for (const auto& item : record) {
            const std::string_view name = item.Name;
            if (name.starts_with(kVoucherMark)) {
                fees.push_back({.ID = 0,
                                .Qty = one,
                                .Name = voucherName + " " + std::string(name.substr(kVoucherMark.size())),
                                .Price = item.Fee,
                                .TaxRate = {}});
            } else if (name.starts_with(kTaxMark)) {
                const Decimal rate = eventmodel::decimal::FromString(name.substr(kTaxMark.size())).value_or(Decimal{});
                const auto it = std::ranges::find(taxes, rate, &Tax::Rate);
                if (it != taxes.end())
                    it->Amount += item.Fee;
                else
                    taxes.push_back({.Rate = rate, .Amount = item.Fee});
            } else if (item.ContestID == -1) {
                const auto it = item.ID == 0 ? onTotal.end() : std::ranges::find(onTotal, item.ID, &EntryFee::ID);
                if (it != onTotal.end()) {
                    it->Price += item.Fee;
                } else {
                    onTotal.push_back({.ID = item.ID,
                                       .Qty = one,
                                       .Name = lib::helpers::Text(item.Name, lang),
                                       .Price = item.Fee,
                                       .TaxRate = magnitude(item.Tax)});
                }
            } else {
                const bool multiplied = item.Multiplication != Decimal{};
                const Decimal price = multiplied ? item.Fee.DivDecimal(item.Multiplication) : item.Fee;
                const Decimal qty = multiplied ? item.Multiplication : one;
                const auto it = item.ID == 0 ? fees.end() : std::ranges::find_if(fees, [&](const EntryFee& f) {
                    return f.ID == item.ID && f.Price == price;
                });
                if (it != fees.end()) {
                    it->Qty += qty;
                } else {
                    fees.push_back({.ID = item.ID,
                                    .Qty = qty,
                                    .Name = lib::helpers::Text(item.Name, lang),
                                    .Price = price,
                                    .TaxRate = magnitude(item.Tax)});
                }
            }
        }
    }
    fees.insert(fees.end(), std::make_move_iterator(onTotal.begin()), std::make_move_iterator(onTotal.end()));
    EntryFees out;
    for (const auto& f : fees) out.Sum += f.Price.Mult(f.Qty);
    out.SumWithTax = out.Sum;
    for (auto& t : taxes) {
        t.Amount = t.Amount.Round(2);
        out.SumWithTax += t.Amount;
    }
    if (!fees.empty()) out.Fees = std::move(fees);
    if (!taxes.empty()) out.Taxes = std::move(taxes);
    return out;
}

}  // namespace tavro::event::registrations::reghandler
