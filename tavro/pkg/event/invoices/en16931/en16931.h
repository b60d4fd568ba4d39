// en16931: the element tree of a cross-industry invoice (UN/CEFACT namespaces of version 100) in the
// EXTENDED profile, and its writer. Every field holds the text of the element it is named after; the
// numbers and dates are already in the form they are written in. Optional parts are written only when
// present; every other element is written, also with an empty text.
//
//   en16931::EInvoice e;
//   e.ExchangedDocument.ID = "2024-0001";
//   e.ExchangedDocument.TypeCode = "380";
//   e.LineItems.push_back({.LineID = "1", ...});
//   std::string xml = en16931::Marshal(e);  // declaration, CR LF, then the tab-indented tree
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavro::event::invoices::en16931 {

// The guideline identifier of the EXTENDED profile.
inline constexpr const char* kGuidelineExtended = "urn:cen.eu:en16931:2017#conformant#urn:factur-x.eu:1p0:extended";

// "udt:DateTimeString" with its format attribute.
struct DateTimeString {
    std::string Format = "102";
    std::string Value{};
};

struct IncludedNote {
    std::string Content{};
    std::string SubjectCode{};
};

struct ExchangedDocument {
    std::string ID{};
    std::string TypeCode{};
    DateTimeString IssueDateTime{};
    std::optional<IncludedNote> Note{};
};

// "ram:PostalTradeAddress": each child written only when not empty.
struct PostalTradeAddress {
    std::string PostcodeCode{};
    std::string LineOne{};
    std::string LineTwo{};
    std::string CityName{};
    std::string CountryID{};
};

// "ram:SpecifiedTaxRegistration" / "ram:ID" with its scheme.
struct SpecifiedTaxRegistration {
    std::string SchemeID{};
    std::string ID{};
};

struct TradeParty {
    std::optional<std::string> ID{};
    std::string Name{};
    en16931::PostalTradeAddress PostalTradeAddress{};
    std::vector<SpecifiedTaxRegistration> TaxRegistrations{};
};

// The tax of one line.
struct LineTradeTax {
    std::string TypeCode = "VAT";
    std::string CategoryCode{};
    std::string RateApplicablePercent{};
};

struct LineItem {
    std::string LineID{};
    std::string SellerAssignedID{};
    std::string Name{};
    std::string GrossPriceChargeAmount{};
    std::string NetPriceChargeAmount{};
    std::string BilledQuantity{};
    std::string UnitCode = "H87";
    LineTradeTax Tax{};
    std::string LineTotalAmount{};
};

// "ram:PayeePartyCreditorFinancialAccount".
struct FinancialAccount {
    std::string IBANID{};
    std::string AccountName{};
};

struct PaymentMeans {
    std::string TypeCode{};
    std::optional<FinancialAccount> PayeePartyCreditorFinancialAccount{};
    std::optional<std::string> PayeeSpecifiedCreditorFinancialInstitutionBICID{};
    // "ram:PayerPartyDebtorFinancialAccount" / "ram:IBANID": the schema gives the debtor's account no name.
    std::optional<std::string> PayerPartyDebtorFinancialAccountIBANID{};
};

// One entry of the header's tax breakdown.
struct HeaderTradeTax {
    std::string CalculatedAmount{};
    std::string TypeCode = "VAT";
    std::string BasisAmount{};
    std::string CategoryCode{};
    std::string RateApplicablePercent{};
};

struct PaymentTerms {
    std::optional<DateTimeString> DueDateDateTime{};
    std::optional<std::string> DirectDebitMandateID{};
};

struct MonetarySummation {
    std::string LineTotalAmount{};
    std::string ChargeTotalAmount = "0";
    std::string AllowanceTotalAmount = "0";
    std::string TaxBasisTotalAmount{};
    std::string TaxTotalAmount{};
    std::string TaxTotalCurrencyID{};
    std::string GrandTotalAmount{};
    std::string TotalPrepaidAmount{};
    std::string DuePayableAmount{};
};

struct HeaderTradeSettlement {
    std::optional<std::string> PaymentReference{};
    std::string InvoiceCurrencyCode{};
    en16931::PaymentMeans PaymentMeans{};
    std::vector<HeaderTradeTax> ApplicableTradeTax{};
    std::optional<PaymentTerms> SpecifiedTradePaymentTerms{};
    en16931::MonetarySummation MonetarySummation{};
};

// The whole document.
struct EInvoice {
    std::string GuidelineID = kGuidelineExtended;
    en16931::ExchangedDocument ExchangedDocument{};
    std::vector<LineItem> LineItems{};
    std::optional<std::string> BuyerReference{};
    TradeParty SellerTradeParty{};
    TradeParty BuyerTradeParty{};
    DateTimeString DeliveryOccurrence{};
    HeaderTradeSettlement Settlement{};
};

// Returns the document: `<?xml version="1.0" encoding="utf-8" ?>`, CR LF, then the tree with one tab
// per level, texts and attributes escaped.
std::string Marshal(const EInvoice& e);

}  // namespace tavro::event::invoices::en16931
