#include "qelserver/pkg/events/engine/fields/invoicefields/invoicefields.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"

namespace qelserver::events::engine::fields::invoicefields {

namespace lists = eventmodel::variant::lists;
using eventmodel::invoice::Invoice;
using eventmodel::invoice::Item;
using eventmodel::invoice::Party;
using eventmodel::invoice::PaymentTerms;
using eventmodel::variant::RDate;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using K = subFieldEvent;

namespace {

constexpr std::string_view kPrefix = "INVOICE.";

template <auto M>
Variant invText(const Field&, const WithDetails& d, GetValueEnv*) {
    return RString((*d.Invoice).*M);
}
template <auto M>
Variant invDate(const Field&, const WithDetails& d, GetValueEnv*) {
    return RDate((*d.Invoice).*M);  // undefined and zero dates become the empty date
}
template <auto P, auto M>
Variant partyText(const Field&, const WithDetails& d, GetValueEnv*) {
    return RString((*d.Invoice).*P.*M);
}
template <auto P>
Variant partyCountry(const Field&, const WithDetails& d, GetValueEnv*) {
    return RInt(((*d.Invoice).*P).Country);
}

std::string addressBlock(const Party& p) {
    std::string out;
    auto add = [&](std::string_view line) {
        if (line.empty()) return;
        if (!out.empty()) out += '\n';
        out += line;
    };
    add(p.Company);
    add(p.Name);
    add(p.AddressLine1);
    add(p.AddressLine2);
    if (!p.City.empty() || !p.ZIP.empty()) {
        std::string place = p.State.empty() ? p.ZIP + " " + p.City : p.City + ", " + p.State + " " + p.ZIP;
        const auto first = place.find_first_not_of(" \t\r\n");
        const auto last = place.find_last_not_of(" \t\r\n");
        add(first == std::string::npos ? std::string_view() : std::string_view(place).substr(first, last - first + 1));
    }
    return out;
}
template <auto P>
Variant partyBlock(const Field&, const WithDetails& d, GetValueEnv*) {
    return RString(addressBlock((*d.Invoice).*P));
}

template <auto M>
Variant termsText(const Field&, const WithDetails& d, GetValueEnv*) {
    return RString(d.Invoice->PaymentTerms.*M);
}
template <auto M>
Variant termsInt(const Field&, const WithDetails& d, GetValueEnv*) {
    return RInt(d.Invoice->PaymentTerms.*M);
}
Variant dueDate(const Field&, const WithDetails& d, GetValueEnv*) {
    const auto& date = d.Invoice->Date;
    // An undefined invoice date has no due date.
    if (!date.IsDefined()) return RDate(eventmodel::date::Date{});
    return RDate(date.AddDate(0, 0, d.Invoice->PaymentTerms.DueDays));
}

template <auto M>
Variant totalDecimal(const Field&, const WithDetails& d, GetValueEnv*) {
    return RDecimal(d.*M);
}
template <auto M>
Variant totalText(const Field& f, const WithDetails& d, GetValueEnv* env) {
    return RString(f.invoiceFields().formatAmount(d.*M, env));
}

// The amount of the rate plus that of the negated rate (amounts that include the tax); 0 when absent.
template <auto M>
Decimal byRate(const WithDetails& d, Decimal r) {
    const auto& map = d.*M;
    if (!map) return Decimal{};
    Decimal sum;
    if (auto it = map->find(r); it != map->end()) sum += it->second;
    if (r != Decimal{}) {
        if (auto it = map->find(-r); it != map->end()) sum += it->second;
    }
    return sum;
}
template <auto M>
Variant rateDecimal(const Field& f, const WithDetails& d, GetValueEnv*) {
    return RDecimal(byRate<M>(d, f.rate));
}
template <auto M>
Variant rateText(const Field& f, const WithDetails& d, GetValueEnv* env) {
    return RString(f.invoiceFields().formatAmount(byRate<M>(d, f.rate), env));
}

const Item* lineOf(const Field& f, const WithDetails& d) {
    if (!d.Items || f.item < 1 || static_cast<std::uint64_t>(f.item) > d.Items->size()) return nullptr;
    return &(*d.Items)[static_cast<std::size_t>(f.item - 1)];
}
Variant itemPosition(const Field& f, const WithDetails& d, GetValueEnv*) {
    if (!lineOf(f, d)) return {};
    std::string pos = std::to_string(f.item);
    const std::size_t width = std::to_string(d.Items->size()).size();
    if (pos.size() < width) pos.insert(0, width - pos.size(), '0');
    return RString(pos);
}
Variant itemDescription(const Field& f, const WithDetails& d, GetValueEnv*) {
    const Item* it = lineOf(f, d);
    return it ? RString(it->EntryFeeName) : Variant();
}
template <auto M>
Variant itemDecimal(const Field& f, const WithDetails& d, GetValueEnv*) {
    const Item* it = lineOf(f, d);
    return it ? RDecimal(it->*M) : Variant();
}
template <auto M>
Variant itemText(const Field& f, const WithDetails& d, GetValueEnv* env) {
    const Item* it = lineOf(f, d);
    return it ? RString(f.invoiceFields().formatAmount(it->*M, env)) : Variant();
}
Variant itemPrice(const Field& f, const WithDetails& d, GetValueEnv*) {
    const Item* it = lineOf(f, d);
    return it ? RDecimal(it->Amount()) : Variant();
}
Variant itemPriceText(const Field& f, const WithDetails& d, GetValueEnv* env) {
    const Item* it = lineOf(f, d);
    return it ? RString(f.invoiceFields().formatAmount(it->Amount(), env)) : Variant();
}
Variant itemTaxRateText(const Field& f, const WithDetails& d, GetValueEnv*) {
    const Item* it = lineOf(f, d);
    if (!it) return {};
    Decimal pct = it->TaxRate.MultInt(100);
    if (pct < Decimal{}) pct = -pct;
    return RString(pct.ToString() + "%");
}

struct Named {
    std::string_view upper;  // after "INVOICE."
    K kind;
    std::string_view canonical;
    Field::Compute compute;
};

const Named kExact[] = {
    {"NUMBER", K::kNumber, "Invoice.Number", &invText<&Invoice::Number>},
    {"RECEIVERREFERENCE", K::kReceiverReference, "Invoice.ReceiverReference", &invText<&Invoice::ReceiverReference>},
    {"DATE", K::kDate, "Invoice.Date", &invDate<&Invoice::Date>},
    {"PERFORMANCEDATE", K::kPerformanceDate, "Invoice.PerformanceDate", &invDate<&Invoice::PerformanceDate>},
    {"LEGALNOTES", K::kLegalNotes, "Invoice.LegalNotes", &invText<&Invoice::LegalNotes>},
    {"CURRENCY", K::kCurrency, "Invoice.Currency", &invText<&Invoice::Currency>},
    {"RECEIVER", K::kReceiver, "Invoice.Receiver", &partyBlock<&Invoice::Receiver>},
    {"RECEIVER.COMPANY", K::kReceiverCompany, "Invoice.Receiver.Company",
     &partyText<&Invoice::Receiver, &Party::Company>},
    {"RECEIVER.NAME", K::kReceiverName, "Invoice.Receiver.Name", &partyText<&Invoice::Receiver, &Party::Name>},
    {"RECEIVER.ADDRESSLINE1", K::kReceiverAddressLine1, "Invoice.Receiver.AddressLine1",
     &partyText<&Invoice::Receiver, &Party::AddressLine1>},
    {"RECEIVER.ADDRESSLINE2", K::kReceiverAddressLine2, "Invoice.Receiver.AddressLine2",
     &partyText<&Invoice::Receiver, &Party::AddressLine2>},
    {"RECEIVER.ZIP", K::kReceiverZIP, "Invoice.Receiver.ZIP", &partyText<&Invoice::Receiver, &Party::ZIP>},
    {"RECEIVER.CITY", K::kReceiverCity, "Invoice.Receiver.City", &partyText<&Invoice::Receiver, &Party::City>},
    {"RECEIVER.STATE", K::kReceiverState, "Invoice.Receiver.State", &partyText<&Invoice::Receiver, &Party::State>},
    {"RECEIVER.COUNTRY", K::kReceiverCountry, "Invoice.Receiver.Country", &partyCountry<&Invoice::Receiver>},
    {"RECEIVER.TAXID", K::kReceiverTaxID, "Invoice.Receiver.TaxID", &partyText<&Invoice::Receiver, &Party::TaxID>},
    {"RECEIVER.VATID", K::kReceiverVATID, "Invoice.Receiver.VATID", &partyText<&Invoice::Receiver, &Party::VATID>},
    {"ISSUER", K::kIssuer, "Invoice.Issuer", &partyBlock<&Invoice::Issuer>},
    {"ISSUER.COMPANY", K::kIssuerCompany, "Invoice.Issuer.Company", &partyText<&Invoice::Issuer, &Party::Company>},
    {"ISSUER.NAME", K::kIssuerName, "Invoice.Issuer.Name", &partyText<&Invoice::Issuer, &Party::Name>},
    {"ISSUER.ADDRESSLINE1", K::kIssuerAddressLine1, "Invoice.Issuer.AddressLine1",
     &partyText<&Invoice::Issuer, &Party::AddressLine1>},
    {"ISSUER.ADDRESSLINE2", K::kIssuerAddressLine2, "Invoice.Issuer.AddressLine2",
     &partyText<&Invoice::Issuer, &Party::AddressLine2>},
    {"ISSUER.ZIP", K::kIssuerZIP, "Invoice.Issuer.ZIP", &partyText<&Invoice::Issuer, &Party::ZIP>},
    {"ISSUER.CITY", K::kIssuerCity, "Invoice.Issuer.City", &partyText<&Invoice::Issuer, &Party::City>},
    {"ISSUER.STATE", K::kIssuerState, "Invoice.Issuer.State", &partyText<&Invoice::Issuer, &Party::State>},
    {"ISSUER.COUNTRY", K::kIssuerCountry, "Invoice.Issuer.Country", &partyCountry<&Invoice::Issuer>},
    {"ISSUER.TAXID", K::kIssuerTaxID, "Invoice.Issuer.TaxID", &partyText<&Invoice::Issuer, &Party::TaxID>},
    {"ISSUER.VATID", K::kIssuerVATID, "Invoice.Issuer.VATID", &partyText<&Invoice::Issuer, &Party::VATID>},
    {"NETAMOUNT.DECIMAL", K::kNetAmount, "Invoice.NetAmount.Decimal", &totalDecimal<&WithDetails::NetSum>},
    {"NETAMOUNT", K::kNetAmountText, "Invoice.NetAmount", &totalText<&WithDetails::NetSum>},
    {"NETAMOUNT.TEXT", K::kNetAmountText, "Invoice.NetAmount", &totalText<&WithDetails::NetSum>},
    {"GROSSAMOUNT.DECIMAL", K::kGrossAmount, "Invoice.GrossAmount.Decimal", &totalDecimal<&WithDetails::GrossSum>},
    {"GROSSAMOUNT", K::kGrossAmountText, "Invoice.GrossAmount", &totalText<&WithDetails::GrossSum>},
    {"GROSSAMOUNT.TEXT", K::kGrossAmountText, "Invoice.GrossAmount", &totalText<&WithDetails::GrossSum>},
    {"AMOUNT.DECIMAL", K::kAmount, "Invoice.Amount.Decimal", &totalDecimal<&WithDetails::Sum>},
    {"AMOUNT", K::kAmountText, "Invoice.Amount", &totalText<&WithDetails::Sum>},
    {"AMOUNT.TEXT", K::kAmountText, "Invoice.Amount", &totalText<&WithDetails::Sum>},
    {"TAX.DECIMAL", K::kTax, "Invoice.Tax.Decimal", &totalDecimal<&WithDetails::TaxSum>},
    {"TAX", K::kTaxText, "Invoice.Tax", &totalText<&WithDetails::TaxSum>},
    {"TAX.TEXT", K::kTaxText, "Invoice.Tax", &totalText<&WithDetails::TaxSum>},
    {"PAYMENT.METHOD", K::kPaymentTermsMethod, "Invoice.Payment.Method", &termsInt<&PaymentTerms::Method>},
    {"PAYMENT.ACCOUNTOWNER", K::kPaymentTermsAccountOwner, "Invoice.Payment.AccountOwner",
     &termsText<&PaymentTerms::AccountOwner>},
    {"PAYMENT.IBAN", K::kPaymentTermsIBAN, "Invoice.Payment.IBAN", &termsText<&PaymentTerms::IBAN>},
    {"PAYMENT.BIC", K::kPaymentTermsBIC, "Invoice.Payment.BIC", &termsText<&PaymentTerms::BIC>},
    {"PAYMENT.ACCOUNTNO", K::kPaymentTermsAccountNo, "Invoice.Payment.AccountNo", &termsText<&PaymentTerms::AccountNo>},
    {"PAYMENT.BRANCHNO", K::kPaymentTermsBranchNo, "Invoice.Payment.BranchNo", &termsText<&PaymentTerms::BranchNo>},
    {"PAYMENT.BANKNAME", K::kPaymentTermsBankName, "Invoice.Payment.BankName", &termsText<&PaymentTerms::BankName>},
    {"PAYMENT.DUEDAYS", K::kPaymentTermsDueDays, "Invoice.Payment.DueDays", &termsInt<&PaymentTerms::DueDays>},
    {"PAYMENT.DUEDATE", K::kPaymentTermsDueDate, "Invoice.Payment.DueDate", &dueDate},
    {"PAYMENT.REFERENCE", K::kPaymentTermsReference, "Invoice.Payment.Reference", &termsText<&PaymentTerms::Reference>},
    {"PAYMENT.MANDATEID", K::kPaymentTermsMandateID, "Invoice.Payment.MandateID", &termsText<&PaymentTerms::MandateID>},
    {"PAYMENT.TERMS", K::kPaymentTerms, "Invoice.Payment.Terms", &termsText<&PaymentTerms::Terms>},
};

const Named kItem[] = {
    {"POSITION", K::kItemPosition, ".Position", &itemPosition},
    {"QTY", K::kItemQty, ".Qty", &itemDecimal<&Item::Count>},
    {"DESCRIPTION", K::kItemDescription, ".Description", &itemDescription},
    {"UNITPRICE.DECIMAL", K::kItemUnitPrice, ".UnitPrice.Decimal", &itemDecimal<&Item::UnitPrice>},
    {"UNITPRICE", K::kItemUnitPriceText, ".UnitPrice", &itemText<&Item::UnitPrice>},
    {"UNITPRICE.TEXT", K::kItemUnitPriceText, ".UnitPrice", &itemText<&Item::UnitPrice>},
    {"PRICE.DECIMAL", K::kItemPrice, ".Price.Decimal", &itemPrice},
    {"PRICE", K::kItemPriceText, ".Price", &itemPriceText},
    {"PRICE.TEXT", K::kItemPriceText, ".Price", &itemPriceText},
    {"TAXRATE.DECIMAL", K::kItemTaxRate, ".TaxRate.Decimal", &itemDecimal<&Item::TaxRate>},
    {"TAXRATE", K::kItemTaxRateText, ".TaxRate", &itemTaxRateText},
    {"TAXRATE.TEXT", K::kItemTaxRateText, ".TaxRate", &itemTaxRateText},
    {"TAX.DECIMAL", K::kItemTax, ".Tax.Decimal", &itemDecimal<&Item::Tax>},
    {"TAX", K::kItemTaxText, ".Tax", &itemText<&Item::Tax>},
    {"TAX.TEXT", K::kItemTaxText, ".Tax", &itemText<&Item::Tax>},
};

template <std::size_t N>
const Named* findNamed(const Named (&table)[N], std::string_view upper) {
    for (const auto& n : table) {
        if (n.upper == upper) return &n;
    }
    return nullptr;
}

bool cutSuffix(std::string_view& s, std::string_view suffix) {
    if (!s.ends_with(suffix)) return false;
    s.remove_suffix(suffix.size());
    return true;
}

}  // namespace

Field::Field(enum subFieldEvent kind, std::int64_t item, Decimal rate, std::string canonicalName, Compute compute,
             const InvoiceFields& family)
    : FamilyField(&Field::read, std::move(canonicalName)),
      subField(kind),
      item(item),
      rate(rate),
      compute_(compute),
      family_(&family) {}

RListPtr Field::read(const PartIDList& pids, GetValueEnv* env) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    const WithDetails* d = env != nullptr && env->Invoice && env->Invoice->Invoice ? env->Invoice.get() : nullptr;
    const Variant v = d ? compute_(*this, *d, env) : Variant();
    if (subField == K::kItemDescription) {
        auto out = lists::NewStringList(n);
        if (!IsEmpty(v)) std::fill(out->Values().begin(), out->Values().end(), v.toString());
        return out;
    }
    auto out = lists::NewVariantList(n);
    if (!IsEmpty(v)) std::fill(out->Values().begin(), out->Values().end(), v);
    return out;
}

InvoiceFields::InvoiceFields(FieldPtr fieldEventDeciSep, const countryfields::CountryFields& countryfields)
    : fieldEventDeciSep_(std::move(fieldEventDeciSep)), countryfields_(countryfields) {}

FieldPtr InvoiceFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const { return parseField(text); }

FieldPtr InvoiceFields::parseField(std::string_view text) const {
    if (text.size() < kPrefix.size() || !HasPrefixFold(text, kPrefix)) return nullptr;
    const auto upper = FamilyName(text, kPrefix.size(), text.size());
    if (!upper) return nullptr;
    const std::string_view rest = std::string_view(*upper).substr(kPrefix.size());
    auto make = [&](const Named& n, std::int64_t item, Decimal rate, std::string canonical) {
        return std::make_shared<Field>(n.kind, item, rate, std::move(canonical), n.compute, *this);
    };
    if (const Named* n = findNamed(kExact, rest)) return make(*n, 0, Decimal{}, std::string(n->canonical));
    for (const auto& [prefix, partyName] :
         {std::pair{std::string_view("RECEIVER.COUNTRY."), std::string_view("RECEIVER.COUNTRY")},
          std::pair{std::string_view("ISSUER.COUNTRY."), std::string_view("ISSUER.COUNTRY")}}) {
        if (!rest.starts_with(prefix)) continue;
        const Named* n = findNamed(kExact, partyName);
        return countryfields_.GetFieldWithSource(make(*n, 0, Decimal{}, std::string(n->canonical)),
                                                 rest.substr(prefix.size()));
    }
    if (rest.starts_with("TAX")) return perRate(rest.substr(3), true);
    if (rest.starts_with("NETAMOUNT")) return perRate(rest.substr(9), false);
    if (rest.starts_with("ITEM")) {
        const std::string_view s = rest.substr(4);
        const auto dot = s.find('.');
        if (dot == std::string_view::npos || dot == 0) return nullptr;
        const auto number = FamilyInt(s.substr(0, dot));  // out of range: not recognised
        if (!number || *number < 1) return nullptr;
        return parseItemField(s.substr(dot + 1), *number);
    }
    return nullptr;
}

FieldPtr InvoiceFields::parseItemField(std::string_view upperSubName, std::int64_t n) const {
    const Named* named = findNamed(kItem, upperSubName);
    if (!named) return nullptr;
    return std::make_shared<Field>(named->kind, n, Decimal{},
                                   "Invoice.Item" + std::to_string(n) + std::string(named->canonical), named->compute,
                                   *this);
}

FieldPtr InvoiceFields::perRate(std::string_view rest, bool tax) const {
    cutSuffix(rest, ".TEXT");
    const bool decimalForm = cutSuffix(rest, ".DECIMAL");
    const auto pct = eventmodel::decimal::FromString(rest);  // overflow is an error, so not recognised
    if (!pct) return nullptr;
    if (tax && *pct <= Decimal{}) return nullptr;
    const Decimal r = Decimal::FromRaw(pct->Raw() / 100);  // percent to fraction, cut
    const K kind = tax ? (decimalForm ? K::kTaxRateAmount : K::kTaxRateAmountText)
                       : (decimalForm ? K::kNetAmountByTaxRate : K::kNetAmountByTaxRateText);
    Field::Compute compute =
        tax ? (decimalForm ? &rateDecimal<&WithDetails::TaxesByTaxRate> : &rateText<&WithDetails::TaxesByTaxRate>)
            : (decimalForm ? &rateDecimal<&WithDetails::NetByTaxRate> : &rateText<&WithDetails::NetByTaxRate>);
    std::string canonical =
        std::string(tax ? "Invoice.Tax" : "Invoice.NetAmount") + r.ToString() + (decimalForm ? ".Decimal" : "");
    return std::make_shared<Field>(kind, 0, r, std::move(canonical), compute, *this);
}

std::string InvoiceFields::formatAmount(Decimal amount, GetValueEnv* env) const {
    auto money = eventfields::ReadMoneyFormat(nullptr, fieldEventDeciSep_, env);
    if (env != nullptr && env->Invoice && env->Invoice->Invoice) money.currency = env->Invoice->Invoice->Currency;
    return money.Text(amount);
}

}  // namespace qelserver::events::engine::fields::invoicefields
