// invoicefields: the invoice that an evaluation context carries — "Invoice.Number", the receiver's and
// issuer's data ("Invoice.Receiver" is the address block, "Invoice.Issuer.Country.Name" a country
// value), the payment terms, the lines ("Invoice.Item3.Price") and the amounts, also per tax rate
// ("Invoice.Tax19" is the tax at 0.19, "Invoice.NetAmount7.Decimal" the net amount at 0.07).
//
// A name is at least 8 bytes and begins with "INVOICE." in any letter case. Values do not depend on the
// participant: every handle gets the same value, and a context without invoice gives empty values (the
// item description empty texts). Amount texts use the event's decimal separator and the invoice's
// currency.
//
//   InvoiceFields family(eventFields.parseField("EVENT.DECISEP", false), countryFields);
//   FieldPtr f = family.GetField("invoice.tax19", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                    // "Invoice.Tax0.19"
//   f->GetValueMulti(pids, env);                              // env->Invoice's tax at 19 %, as text
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/invoice/invoice.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::invoicefields {

using eventmodel::decimal::Decimal;
using eventmodel::invoice::WithDetails;

// The kinds of invoice fields, in the order of their codes.
enum class subFieldEvent : std::uint8_t {
    kNumber,
    kReceiverReference,
    kDate,
    kPerformanceDate,
    kLegalNotes,
    kCurrency,
    kReceiver,
    kReceiverCompany,
    kReceiverName,
    kReceiverAddressLine1,
    kReceiverAddressLine2,
    kReceiverZIP,
    kReceiverCity,
    kReceiverState,
    kReceiverCountry,
    kReceiverTaxID,
    kReceiverVATID,
    kIssuer,
    kIssuerCompany,
    kIssuerName,
    kIssuerAddressLine1,
    kIssuerAddressLine2,
    kIssuerZIP,
    kIssuerCity,
    kIssuerState,
    kIssuerCountry,
    kIssuerTaxID,
    kIssuerVATID,
    kItemPosition,
    kItemQty,
    kItemDescription,
    kItemUnitPrice,
    kItemUnitPriceText,
    kItemPrice,
    kItemPriceText,
    kItemTaxRate,
    kItemTaxRateText,
    kItemTax,
    kItemTaxText,
    kNetAmount,
    kNetAmountText,
    kGrossAmount,
    kGrossAmountText,
    kAmount,
    kAmountText,
    kTax,
    kTaxText,
    kTaxRateAmount,
    kTaxRateAmountText,
    kNetAmountByTaxRate,
    kNetAmountByTaxRateText,
    kPaymentTermsMethod,
    kPaymentTermsAccountOwner,
    kPaymentTermsIBAN,
    kPaymentTermsBIC,
    kPaymentTermsAccountNo,
    kPaymentTermsBranchNo,
    kPaymentTermsBankName,
    kPaymentTermsDueDays,
    kPaymentTermsDueDate,
    kPaymentTermsReference,
    kPaymentTermsMandateID,
    kPaymentTerms,
};

class InvoiceFields;

// One parsed invoice field. The item number (line kinds) or the rate (per-rate kinds) is bound when it
// is made; the field never changes afterwards.
class Field final : public FamilyField<Field> {
public:
    // Returns the value of the invoice for this field (an empty Variant for a missing line).
    using Compute = eventmodel::variant::Variant (*)(const Field&, const WithDetails&, GetValueEnv*);

    Field(enum subFieldEvent kind, std::int64_t item, Decimal rate, std::string canonicalName, Compute compute,
          const InvoiceFields& family);

    // Adds nothing: the values depend only on the evaluation context.
    void AddDependency(Dependency&) const override {}

    // Returns one value per handle: the invoice's value, or empty values without an invoice.
    RListPtr read(const PartIDList& pids, GetValueEnv* env) const;

    const enum subFieldEvent subField;
    const std::int64_t item;  // line kinds: the line number from 1
    const Decimal rate;       // per-rate kinds: the rate as a fraction
    const InvoiceFields& invoiceFields() const noexcept { return *family_; }

private:
    Compute compute_;
    const InvoiceFields* family_;
};

class InvoiceFields final : public Handler {
public:
    // The family over the event field "EVENT.DECISEP" and the country-field handler, which serves the
    // parties' country sub-fields. Both must outlive the family.
    InvoiceFields(FieldPtr fieldEventDeciSep, const countryfields::CountryFields& countryfields);

    // Returns parseField(text); mode and parse context are ignored.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of an invoice name (any letter case), or null when it is not one.
    FieldPtr parseField(std::string_view text) const;
    // Returns the field of an item sub-name (upper case, after "INVOICE.ITEM", the number and a dot) for
    // line n, or null.
    FieldPtr parseItemField(std::string_view upperSubName, std::int64_t n) const;

    // Returns the amount with the event's decimal separator and the currency of the context's invoice.
    std::string formatAmount(Decimal amount, GetValueEnv* env) const;

private:
    FieldPtr perRate(std::string_view upperRest, bool tax) const;

    FieldPtr fieldEventDeciSep_;
    const countryfields::CountryFields& countryfields_;
};

}  // namespace qelserver::events::engine::fields::invoicefields
