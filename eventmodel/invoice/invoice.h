// invoice: the invoices that the event server issues for entry fees — parties, payment terms, the stored
// source lines, the computed lines and views, the selection and the settings — and the arithmetic of lines
// and taxes that belongs to them.
//
// A tax rate is a signed factor: positive, the amounts are net and the tax comes on top (amount × rate);
// negative, the amounts are gross and hold the tax (amount − amount ÷ (1 + |rate|)); 0, no tax.
//
//   std::vector<invoice::SourceItem> src = ...;            // two of one fee at 30.00, rate 0.19
//   invoice::WithDetails d;
//   d.Items = invoice::BuildItems(src);                     // one line: Count 2, UnitPrice 30, Tax 11.4
//   d.ComputeSums();                                        // GrossSum 71.4, NetSum 60, TaxSum 11.4
//   auto same = invoice::InvoiceWithDetails(inv, src);      // both steps, with the invoice and its items
//   auto next = invoice::NextNumber("INV-0099");            // "INV-0100"
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"

namespace eventmodel::invoice {

using date::Date;
using decimal::Decimal;

// Values by field name; absent is written as null.
using FieldValues = std::optional<variant::VariantMap>;
// Amounts by tax rate in ascending rate order, as a sorted array: an invoice has few rates, and up to
// three of them need no allocation. The keys are written as their texts in byte order.
using TaxRateAmounts = boost::container::small_flat_map<Decimal, Decimal, 3>;
using ByTaxRate = std::optional<TaxRateAmounts>;

// Issuer or receiver of an invoice.
struct Party {
    std::string Company{};
    std::string Name{};
    std::string AddressLine1{};
    std::string AddressLine2{};
    std::string City{};
    std::string ZIP{};
    std::string State{};
    std::int64_t Country = 0;  // ISO 3166 numeric code
    std::string TaxID{};
    std::string VATID{};
};
const record::Table& JSONTable(const Party*);

struct PaymentTerms {
    std::int64_t Method = 0;  // payment method number of the online payment service
    std::string AccountOwner{};
    std::string IBAN{};
    std::string BIC{};
    std::string AccountNo{};
    std::string BranchNo{};
    std::string BankName{};
    std::string MandateID{};
    std::int64_t DueDays = 0;
    std::string Reference{};
    std::string Terms{};
};
const record::Table& JSONTable(const PaymentTerms*);

// One issued invoice.
struct Invoice {
    std::int64_t ID = 0;
    std::string Number{};
    std::string ReceiverReference{};
    date::Date Date{};
    std::int64_t PID = 0;
    Party Receiver{};
    Party Issuer{};
    std::string Currency{};
    std::string LegalNotes{};
    date::Date PerformanceDate{};
    std::string EInvoice{};  // "zugferd"; empty: none
    invoice::PaymentTerms PaymentTerms{};
    record::Timestamp Sent{};  // zero: not sent
};
const record::Table& JSONTable(const Invoice*);

// One stored line from which the invoice lines are computed.
struct SourceItem {
    std::int64_t ID = 0;
    std::int64_t InvoiceID = 0;
    std::int64_t PID = 0;
    std::int64_t EntryFeeID = 0;
    std::string EntryFeeName{};
    Decimal Multiplication{};  // units; 0 counts as 1
    Decimal Amount{};          // total of the line
    Decimal TaxRate{};
    bool IsProcessingFee = false;  // summed into one line per fee, name and rate
    bool Credit = false;           // its units count negative

    // Returns the units of the line: Multiplication (1 when 0), negated for a credit.
    Decimal Units() const;
    // Returns Amount divided by the unit count (1 when 0) to four places, halves away from zero.
    Decimal UnitPrice() const;
};
const record::Table& JSONTable(const SourceItem*);

// The web server's form of a source item: without the key "IsProcessingFee", which it neither writes nor
// reads (read by the event server, the flag is then false).
struct WebSourceItem : SourceItem {};
const record::Table& JSONTable(const WebSourceItem*);

// One computed line of an invoice.
struct Item {
    Decimal Count{};
    std::int64_t EntryFeeID = 0;
    std::string EntryFeeName{};
    Decimal UnitPrice{};
    Decimal TaxRate{};
    Decimal Tax{};

    // Returns Count × UnitPrice.
    Decimal Amount() const { return Count.Mult(UnitPrice); }
};
const record::Table& JSONTable(const Item*);

// Returns the tax held in or added to amount at rate: amount × rate for a positive rate, amount − amount ÷
// (1 + |rate|) for a negative one, 0 for 0.
Decimal Tax(Decimal amount, Decimal rate);

// Returns the invoice lines of the source items: first the ordinary lines, then the processing fees, each
// in the order their first item comes. Ordinary items with the same fee, name, rate and unit price add
// their units (credits subtract); processing fees with the same fee, name and rate make one line of
// Count 1 whose unit price is the sum of their amounts (credits subtract). Each line's Tax is
// Tax(Count × UnitPrice, TaxRate).
std::vector<Item> BuildItems(std::span<const SourceItem> items);
// Appends BuildItems(items) to lines; the lines already there stay as they are and take no items.
void AppendItems(std::span<const SourceItem> items, std::vector<Item>& lines);

// The sums of an invoice's lines, named as in WithDetails.
struct Totals {
    Decimal Sum{};
    ByTaxRate TaxesByTaxRate{};
    ByTaxRate NetByTaxRate{};
    ByTaxRate GrossByTaxRate{};
    Decimal TaxSum{};
    Decimal GrossSum{};
    Decimal NetSum{};
};
// Returns the sums of the lines as WithDetails::ComputeSums makes them.
Totals SumItems(std::span<const Item> lines);

// An invoice with its lines and sums. The invoice's keys come first, and are missing when it is absent.
// The invoice is shared with whoever made it (the invoice store), not copied.
struct WithDetails {
    std::shared_ptr<const invoice::Invoice> Invoice{};
    Decimal Sum{};  // Σ Count × UnitPrice
    record::List<Item> Items{};
    record::List<SourceItem> SourceItems{};
    FieldValues Fields{};
    ByTaxRate TaxesByTaxRate{};  // gross − net
    ByTaxRate NetByTaxRate{};    // negative rates: amounts − taxes, rounded to 2 places; else the amounts
    ByTaxRate GrossByTaxRate{};  // positive rates: amounts + taxes, rounded to 2 places; else the amounts
    Decimal TaxSum{};
    Decimal GrossSum{};
    Decimal NetSum{};

    // Fills Sum, the three maps by tax rate and the three sums from Items.
    void ComputeSums();
};
const record::Table& JSONTable(const WithDetails*);

// Returns the invoice with its source items, their lines (BuildItems) and the sums (ComputeSums); Fields
// stays absent.
WithDetails InvoiceWithDetails(std::shared_ptr<const Invoice> inv, std::vector<SourceItem> items);
// Returns InvoiceWithDetails of a copy of inv.
WithDetails InvoiceWithDetails(const Invoice& inv, std::vector<SourceItem> items);

// An invoice with its total. The invoice's keys come first, and are missing when it is absent.
struct WithSum {
    std::optional<invoice::Invoice> Invoice{};
    Decimal Sum{};
    record::List<std::int64_t> PIDs{};  // participants of the invoice's source items
};
const record::Table& JSONTable(const WithSum*);

// Selection of invoices: each list passes when the invoice's value equals one of its entries; an empty list
// selects nothing away.
struct Filter {
    record::List<std::int64_t> ID{};
    record::List<std::string> Number{};
    record::List<std::int64_t> PID{};
    record::List<bool> Sent{};
    record::List<std::string> PaymentTermsReference{};

    // Returns whether inv passes every list (Sent compares with whether inv.Sent is not zero).
    bool Matches(const Invoice& inv) const;
};
const record::Table& JSONTable(const Filter*);

// How invoices are made.
struct Settings {
    std::string NumberScheme{};  // the first invoice number; later ones count its trailing digits up
    std::string LegalNotes{};
    date::Date PerformanceDate{};
    std::string EInvoice{};
    std::string ReceiverFilter{};
    std::string ReceiverMergeField{};
    std::string ReceiverFieldCompany{};
    std::string ReceiverFieldName{};
    std::string ReceiverFieldAddressLine1{};
    std::string ReceiverFieldAddressLine2{};
    std::string ReceiverFieldCity{};
    std::string ReceiverFieldZIP{};
    std::string ReceiverFieldState{};
    std::string ReceiverFieldCountry{};
    std::string ReceiverFieldReference{};
    std::string ReceiverFieldTaxID{};
    std::string ReceiverFieldVATID{};
    Party Issuer{};
    invoice::PaymentTerms PaymentTerms{};
    record::List<std::int64_t> ExcludedEntryFees{};
};
const record::Table& JSONTable(const Settings*);

// Returns number with its trailing digits counted up by one at the same width ("A-0099" gives "A-0100",
// "9" gives "10"); errors (code -400): "invalid invoice number format" when it has no trailing digits,
// "invalid numeric part" when they do not fit a 64-bit number.
record::Result<std::string> NextNumber(std::string_view number);
// Counts number's trailing digits up in place as NextNumber does; its errors, number left as it was.
record::Result<void> IncrementNumber(std::string& number);
// Returns the first number from scheme on (the scheme itself, then NextNumber again and again) for which
// used is false; the errors of NextNumber.
record::Result<std::string> NewNumber(std::string_view scheme, const std::function<bool(std::string_view)>& used);

}  // namespace eventmodel::invoice
