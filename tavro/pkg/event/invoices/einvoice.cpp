// The invoice as cross-industry invoice XML: amounts in the number forms the profile's receivers
// check, the payment means by payment method, the tax breakdown by rate.
#include <cstdio>

#include "eventmodel/date/date.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/invoices/en16931/en16931.h"
#include "tavro/pkg/event/invoices/invoices.h"

namespace tavro::event::invoices {

namespace {

using eventmodel::date::Date;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

// The shortest text: 19, 12.5, 0.
std::string plain(Decimal d) { return d.ToString(); }
// Two places, halves away from zero, then the shortest text.
std::string rounded(Decimal d) { return d.Round(2).ToString(); }
// Exactly two or four places, further digits cut.
std::string fixed(Decimal d, int places) { return d.Format(places, ".", ""); }
// Year, month and day as eight digits (date format "102"); empty for no date.
std::string date102(const Date& d) {
    if (d.IsZero()) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d", static_cast<long long>(d.Year()), d.Month(), d.Day());
    return buf;
}
Decimal abs(Decimal d) { return d < Decimal() ? -d : d; }
std::string trimmed(const std::string& a, const std::string& b) {
    std::string s = a + " " + b;
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

en16931::TradeParty party(const invoice::Party& p, const std::string& country) {
    en16931::TradeParty t;
    t.Name = trimmed(p.Company, p.Name);
    t.PostalTradeAddress = {p.ZIP, p.AddressLine1, p.AddressLine2, p.City, country};
    return t;
}

// Methods paid by transfer to the issuer's account, which also settle the invoice later.
bool creditTransfer(std::int64_t m) { return m == 0 || m == 4 || m == 22 || m == 8 || m == 10; }
// Methods for which nothing is paid in advance.
bool paidLater(std::int64_t m) { return m == 0 || m == 4 || m == 5 || m == 8 || m == 10 || m == 22; }

}  // namespace

errors::Result<std::string> eInvoiceXML_ZUGFeRD(const invoice::WithDetails& details) {
    static const invoice::Invoice kEmpty;
    const invoice::Invoice& inv = details.Invoice ? *details.Invoice : kEmpty;
    const std::vector<invoice::Item> noItems;
    const std::vector<invoice::Item>& items = details.Items ? *details.Items : noItems;

    const auto* issuerCountry = lib::information::GetCountry(inv.Issuer.Country);
    if (issuerCountry == nullptr) return std::unexpected(gen::Fail("issuer country not found", 422));
    const auto* receiverCountry = lib::information::GetCountry(inv.Receiver.Country);
    if (receiverCountry == nullptr) return std::unexpected(gen::Fail("receiver country not found", 422));

    Decimal sign;
    for (const auto& it : items) sign += it.Count.Mult(it.UnitPrice);

    en16931::EInvoice e;
    e.ExchangedDocument.ID = inv.Number;
    e.ExchangedDocument.TypeCode = sign < Decimal() ? "381" : "380";
    e.ExchangedDocument.IssueDateTime.Value = date102(inv.Date);
    if (!inv.LegalNotes.empty()) e.ExchangedDocument.Note = en16931::IncludedNote{inv.LegalNotes, "REG"};

    // The header's line total adds the rounded line totals, so that it equals the sum a receiver
    // checks the lines against.
    Decimal lineTotal;
    e.LineItems.reserve(items.size());
    for (std::size_t p = 0; p < items.size(); ++p) {
        const invoice::Item& it = items[p];
        en16931::LineItem& l = e.LineItems.emplace_back();
        const Decimal one = FromInt(1);
        Decimal amount = it.Count.Mult(it.UnitPrice);
        if (it.TaxRate >= Decimal()) {
            l.NetPriceChargeAmount = fixed(it.UnitPrice, 2);
            l.GrossPriceChargeAmount = fixed(it.UnitPrice.Mult(one + it.TaxRate), 4);
        } else {
            const Decimal divisor = one + abs(it.TaxRate);
            l.NetPriceChargeAmount = fixed(it.UnitPrice.DivDecimal(divisor), 4);
            l.GrossPriceChargeAmount = fixed(it.UnitPrice, 2);
            amount = amount.DivDecimal(divisor);
        }
        l.LineID = std::to_string(p + 1);
        l.SellerAssignedID = std::to_string(it.EntryFeeID);
        l.Name = it.EntryFeeName;
        l.BilledQuantity = plain(it.Count);
        l.Tax.CategoryCode = it.TaxRate == Decimal() ? "Z" : "S";
        l.Tax.RateApplicablePercent = plain(abs(it.TaxRate).MultInt(100));
        l.LineTotalAmount = rounded(amount);
        lineTotal += amount.Round(2);
    }

    if (!inv.ReceiverReference.empty()) e.BuyerReference = inv.ReceiverReference;
    e.SellerTradeParty = party(inv.Issuer, issuerCountry->Alpha2);
    if (!inv.Issuer.TaxID.empty()) e.SellerTradeParty.TaxRegistrations.push_back({"FC", inv.Issuer.TaxID});
    if (!inv.Issuer.VATID.empty()) e.SellerTradeParty.TaxRegistrations.push_back({"VA", inv.Issuer.VATID});
    e.BuyerTradeParty = party(inv.Receiver, receiverCountry->Alpha2);
    e.BuyerTradeParty.ID = std::to_string(inv.PID);
    e.DeliveryOccurrence.Value = date102(inv.PerformanceDate);

    en16931::HeaderTradeSettlement& s = e.Settlement;
    const invoice::PaymentTerms& pay = inv.PaymentTerms;
    const std::int64_t method = pay.Method;
    s.InvoiceCurrencyCode = inv.Currency;
    if (creditTransfer(method)) {
        if (!pay.Reference.empty()) s.PaymentReference = pay.Reference;
        s.PaymentMeans.TypeCode = (method == 8 || method == 10) ? "30" : "58";
        s.PaymentMeans.PayeePartyCreditorFinancialAccount = en16931::FinancialAccount{pay.IBAN, pay.AccountOwner};
        s.PaymentMeans.PayeeSpecifiedCreditorFinancialInstitutionBICID = pay.BIC;
        s.SpecifiedTradePaymentTerms = en16931::PaymentTerms{
            .DueDateDateTime = en16931::DateTimeString{.Value = date102(inv.Date.AddDate(0, 0, pay.DueDays))}};
    } else if (method == 5) {
        s.PaymentMeans.TypeCode = "10";
    } else if (method == 16 || method == 19) {
        s.PaymentMeans.TypeCode = "59";
        s.PaymentMeans.PayerPartyDebtorFinancialAccountIBANID = pay.IBAN;
        s.SpecifiedTradePaymentTerms.emplace();
        if (!pay.Reference.empty()) s.SpecifiedTradePaymentTerms->DirectDebitMandateID = pay.Reference;
    } else {
        s.PaymentMeans.TypeCode = "49";
    }

    if (details.TaxesByTaxRate) {
        for (const auto& [rate, tax] : *details.TaxesByTaxRate) {
            Decimal basis;
            if (details.NetByTaxRate) {
                if (auto it = details.NetByTaxRate->find(rate); it != details.NetByTaxRate->end()) basis = it->second;
            }
            s.ApplicableTradeTax.push_back({.CalculatedAmount = rounded(tax),
                                            .BasisAmount = rounded(basis),
                                            .CategoryCode = rate == Decimal() ? "Z" : "S",
                                            .RateApplicablePercent = plain(abs(rate).MultInt(100))});
        }
    }

    en16931::MonetarySummation& m = s.MonetarySummation;
    m.LineTotalAmount = plain(lineTotal);
    m.TaxBasisTotalAmount = rounded(details.NetSum);
    m.TaxTotalAmount = rounded(details.TaxSum);
    m.TaxTotalCurrencyID = inv.Currency;
    m.GrandTotalAmount = rounded(details.GrossSum);
    // Prepaid and due amounts rounded like the grand total they add up to.
    m.TotalPrepaidAmount = paidLater(method) ? "0" : m.GrandTotalAmount;
    m.DuePayableAmount = paidLater(method) ? m.GrandTotalAmount : "0";
    return en16931::Marshal(e);
}

}  // namespace tavro::event::invoices
