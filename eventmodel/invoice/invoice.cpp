#include "eventmodel/invoice/invoice.h"

#include <algorithm>
#include <charconv>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel::invoice {

using record::F;

namespace {

constexpr Decimal kOne = Decimal::FromRaw(Decimal::kUnit);

Decimal Abs(Decimal d) { return d < Decimal{} ? -d : d; }

template <class T>
bool InList(const record::List<T>& list, const T& v) {
    return !list || list->empty() || std::find(list->begin(), list->end(), v) != list->end();
}

record::Error InvalidNumber(std::string msg) {
    return lib::log::errors::New(std::move(msg), lib::log::errors::ErrNo{-400});
}

}  // namespace

Decimal SourceItem::Units() const {
    const Decimal units = Multiplication == Decimal{} ? kOne : Multiplication;
    return Credit ? -units : units;
}

Decimal SourceItem::UnitPrice() const {
    const Decimal units = Multiplication == Decimal{} ? kOne : Abs(Multiplication);
    // Rounded on the magnitude so that a negative amount rounds like a positive one.
    const Decimal price = Abs(Amount).DivDecimal(units);
    return (Amount < Decimal{}) != (Multiplication < Decimal{}) ? -price : price;
}

Decimal Tax(Decimal amount, Decimal rate) {
    if (rate > Decimal{}) return amount.Mult(rate);
    if (rate < Decimal{}) return amount - amount.DivDecimal(kOne + Abs(rate));
    return Decimal{};
}

std::vector<Item> BuildItems(std::span<const SourceItem> items) {
    std::vector<Item> lines;
    lines.reserve(items.size());
    AppendItems(items, lines);
    return lines;
}

void AppendItems(std::span<const SourceItem> items, std::vector<Item>& lines) {
    const std::size_t start = lines.size();
    std::size_t regular = start;  // lines [start, regular) are ordinary lines, the rest processing fees
    for (const SourceItem& s : items) {
        const Decimal price = s.IsProcessingFee ? Decimal{} : s.UnitPrice();
        const auto first = lines.begin() + std::ptrdiff_t(s.IsProcessingFee ? regular : start);
        const auto last = s.IsProcessingFee ? lines.end() : lines.begin() + std::ptrdiff_t(regular);
        auto it = std::find_if(first, last, [&](const Item& l) {
            return l.EntryFeeID == s.EntryFeeID && l.EntryFeeName == s.EntryFeeName && l.TaxRate == s.TaxRate &&
                   (s.IsProcessingFee || l.UnitPrice == price);
        });
        if (it == last) {
            it = lines.insert(last, Item{.Count = s.IsProcessingFee ? kOne : Decimal{},
                                         .EntryFeeID = s.EntryFeeID,
                                         .EntryFeeName = s.EntryFeeName,
                                         .UnitPrice = price,
                                         .TaxRate = s.TaxRate});
            if (!s.IsProcessingFee) ++regular;
        }
        if (s.IsProcessingFee) {
            it->UnitPrice += s.Credit ? -s.Amount : s.Amount;
        } else {
            it->Count += s.Units();
        }
    }
    for (auto l = lines.begin() + std::ptrdiff_t(start); l != lines.end(); ++l) l->Tax = Tax(l->Amount(), l->TaxRate);
}

WithDetails InvoiceWithDetails(std::shared_ptr<const Invoice> inv, std::vector<SourceItem> items) {
    WithDetails d;
    d.Invoice = std::move(inv);
    d.Items = BuildItems(items);
    d.SourceItems = std::move(items);
    d.ComputeSums();
    return d;
}

WithDetails InvoiceWithDetails(const Invoice& inv, std::vector<SourceItem> items) {
    return InvoiceWithDetails(std::make_shared<const Invoice>(inv), std::move(items));
}

namespace {

// Sets the sums of out (WithDetails or Totals, whose sums share their names) from the lines.
template <class Sums>
void computeSums(std::span<const Item> lines, Sums& out) {
    // The amounts gather in NetByTaxRate and the taxes in TaxesByTaxRate, which then turn into the
    // net and the gross minus net of each rate in place: no map of its own for either.
    auto& net = out.NetByTaxRate.emplace();
    auto& gross = out.GrossByTaxRate.emplace();
    auto& taxes = out.TaxesByTaxRate.emplace();
    out.Sum = Decimal{};
    for (const Item& l : lines) {
        out.Sum += l.Amount();
        net[l.TaxRate] += l.Amount();
        taxes[l.TaxRate] += l.Tax;
    }
    out.TaxSum = out.GrossSum = out.NetSum = Decimal{};
    auto tax = taxes.begin();  // the same rates in the same order as net
    for (auto& [rate, amount] : net) {
        Decimal& t = (tax++)->second;
        const Decimal n = rate < Decimal{} ? (amount - t).Round(2) : amount;
        const Decimal g = rate > Decimal{} ? (amount + t).Round(2) : amount;
        amount = n;
        gross.emplace_hint(gross.end(), rate, g);
        t = g - n;
        out.TaxSum += g - n;
        out.GrossSum += g;
        out.NetSum += n;
    }
}

}  // namespace

void WithDetails::ComputeSums() { computeSums(Items ? std::span<const Item>(*Items) : std::span<const Item>{}, *this); }

Totals SumItems(std::span<const Item> lines) {
    Totals t;
    computeSums(lines, t);
    return t;
}

bool Filter::Matches(const Invoice& inv) const {
    return InList(ID, inv.ID) && InList(Number, inv.Number) && InList(PID, inv.PID) &&
           InList(Sent, !inv.Sent.IsZero()) && InList(PaymentTermsReference, inv.PaymentTerms.Reference);
}

record::Result<void> IncrementNumber(std::string& number) {
    std::size_t start = number.size();
    while (start > 0 && number[start - 1] >= '0' && number[start - 1] <= '9') --start;
    const std::size_t width = number.size() - start;
    if (width == 0) return std::unexpected(InvalidNumber("invalid invoice number format"));
    if (width <= 18) {
        // Up to 18 digits count up with a carry in place: such a number cannot pass 64 bits.
        for (std::size_t i = number.size(); i-- > start;) {
            if (number[i] != '9') {
                ++number[i];
                return {};
            }
            number[i] = '0';
        }
        number.insert(start, 1, '1');
        return {};
    }
    std::int64_t n = 0;
    const auto r = std::from_chars(number.data() + start, number.data() + number.size(), n);
    if (r.ec != std::errc{} || n == INT64_MAX) return std::unexpected(InvalidNumber("invalid numeric part"));
    std::string next = std::to_string(n + 1);
    if (next.size() < width) next.insert(0, width - next.size(), '0');
    number.replace(start, width, next);
    return {};
}

record::Result<std::string> NextNumber(std::string_view number) {
    std::string next(number);
    if (auto counted = IncrementNumber(next); !counted) return std::unexpected(std::move(counted).error());
    return next;
}

record::Result<std::string> NewNumber(std::string_view scheme, const std::function<bool(std::string_view)>& used) {
    std::string number(scheme);
    while (used(number)) {
        auto next = NextNumber(number);
        if (!next) return next;
        number = std::move(*next);
    }
    return number;
}

// ---- field tables ----

}  // namespace eventmodel::invoice

namespace eventmodel::record {

// Amounts by tax rate: written and read as the maps keyed by Decimal are.
template <>
struct ValueCodec<invoice::TaxRateAmounts> : internal::DecimalKeyedMapCodec<invoice::TaxRateAmounts> {};

}  // namespace eventmodel::record

namespace eventmodel::invoice {

const record::Table& JSONTable(const Party*) {
    using T = Party;
    static constexpr record::Field kFields[] = {
        F<&T::Company>("Company"),
        F<&T::Name>("Name"),
        F<&T::AddressLine1>("AddressLine1"),
        F<&T::AddressLine2>("AddressLine2"),
        F<&T::City>("City"),
        F<&T::ZIP>("ZIP"),
        F<&T::State>("State"),
        F<&T::Country>("Country"),
        F<&T::TaxID>("TaxID"),
        F<&T::VATID>("VATID"),
    };
    static constexpr record::Table kTable{"Party", kFields};
    return kTable;
}

const record::Table& JSONTable(const PaymentTerms*) {
    using T = PaymentTerms;
    static constexpr record::Field kFields[] = {
        F<&T::Method>("Method"),       F<&T::AccountOwner>("AccountOwner"),
        F<&T::IBAN>("IBAN"),           F<&T::BIC>("BIC"),
        F<&T::AccountNo>("AccountNo"), F<&T::BranchNo>("BranchNo"),
        F<&T::BankName>("BankName"),   F<&T::MandateID>("MandateID"),
        F<&T::DueDays>("DueDays"),     F<&T::Reference>("Reference"),
        F<&T::Terms>("Terms"),
    };
    static constexpr record::Table kTable{"PaymentTerms", kFields};
    return kTable;
}

const record::Table& JSONTable(const Invoice*) {
    using T = Invoice;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Number>("Number"),
        F<&T::ReceiverReference>("ReceiverReference"),
        F<&T::Date>("Date"),
        F<&T::PID>("PID"),
        F<&T::Receiver>("Receiver"),
        F<&T::Issuer>("Issuer"),
        F<&T::Currency>("Currency"),
        F<&T::LegalNotes>("LegalNotes"),
        F<&T::PerformanceDate>("PerformanceDate"),
        F<&T::EInvoice>("EInvoice"),
        F<&T::PaymentTerms>("PaymentTerms"),
        F<&T::Sent>("Sent"),
    };
    static constexpr record::Table kTable{"Invoice", kFields};
    return kTable;
}

const record::Table& JSONTable(const SourceItem*) {
    using T = SourceItem;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::InvoiceID>("InvoiceID"),
        F<&T::PID>("PID"),
        F<&T::EntryFeeID>("EntryFeeID"),
        F<&T::EntryFeeName>("EntryFeeName"),
        F<&T::Multiplication>("Multiplication"),
        F<&T::Amount>("Amount"),
        F<&T::TaxRate>("TaxRate"),
        F<&T::IsProcessingFee>("IsProcessingFee"),
        F<&T::Credit>("Credit"),
    };
    static constexpr record::Table kTable{"SourceItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const WebSourceItem*) {
    using T = WebSourceItem;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::InvoiceID>("InvoiceID"),
        F<&T::PID>("PID"),
        F<&T::EntryFeeID>("EntryFeeID"),
        F<&T::EntryFeeName>("EntryFeeName"),
        F<&T::Multiplication>("Multiplication"),
        F<&T::Amount>("Amount"),
        F<&T::TaxRate>("TaxRate"),
        F<&T::Credit>("Credit"),
    };
    static constexpr record::Table kTable{"WebSourceItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const Item*) {
    using T = Item;
    static constexpr record::Field kFields[] = {
        F<&T::Count>("Count"),         F<&T::EntryFeeID>("EntryFeeID"), F<&T::EntryFeeName>("EntryFeeName"),
        F<&T::UnitPrice>("UnitPrice"), F<&T::TaxRate>("TaxRate"),       F<&T::Tax>("Tax"),
    };
    static constexpr record::Table kTable{"Item", kFields};
    return kTable;
}

const record::Table& JSONTable(const WithDetails*) {
    using T = WithDetails;
    static constexpr record::Field kFields[] = {
        record::EmbedOptional<&T::Invoice>(),
        F<&T::Sum>("Sum"),
        F<&T::Items>("Items"),
        F<&T::SourceItems>("SourceItems"),
        F<&T::Fields>("Fields"),
        F<&T::TaxesByTaxRate>("TaxesByTaxRate"),
        F<&T::NetByTaxRate>("NetByTaxRate"),
        F<&T::GrossByTaxRate>("GrossByTaxRate"),
        F<&T::TaxSum>("TaxSum"),
        F<&T::GrossSum>("GrossSum"),
        F<&T::NetSum>("NetSum"),
    };
    static constexpr record::Table kTable{"WithDetails", kFields};
    return kTable;
}

const record::Table& JSONTable(const WithSum*) {
    using T = WithSum;
    static constexpr record::Field kFields[] = {
        record::EmbedOptional<&T::Invoice>(),
        F<&T::Sum>("Sum"),
        F<&T::PIDs>("PIDs"),
    };
    static constexpr record::Table kTable{"WithSum", kFields};
    return kTable;
}

const record::Table& JSONTable(const Filter*) {
    using T = Filter;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Number>("Number"),
        F<&T::PID>("PID"),
        F<&T::Sent>("Sent"),
        F<&T::PaymentTermsReference>("PaymentTermsReference"),
    };
    static constexpr record::Table kTable{"Filter", kFields};
    return kTable;
}

const record::Table& JSONTable(const Settings*) {
    using T = Settings;
    static constexpr record::Field kFields[] = {
        F<&T::NumberScheme>("NumberScheme"),
        F<&T::LegalNotes>("LegalNotes"),
        F<&T::PerformanceDate>("PerformanceDate"),
        F<&T::EInvoice>("EInvoice"),
        F<&T::ReceiverFilter>("ReceiverFilter"),
        F<&T::ReceiverMergeField>("ReceiverMergeField"),
        F<&T::ReceiverFieldCompany>("ReceiverFieldCompany"),
        F<&T::ReceiverFieldName>("ReceiverFieldName"),
        F<&T::ReceiverFieldAddressLine1>("ReceiverFieldAddressLine1"),
        F<&T::ReceiverFieldAddressLine2>("ReceiverFieldAddressLine2"),
        F<&T::ReceiverFieldCity>("ReceiverFieldCity"),
        F<&T::ReceiverFieldZIP>("ReceiverFieldZIP"),
        F<&T::ReceiverFieldState>("ReceiverFieldState"),
        F<&T::ReceiverFieldCountry>("ReceiverFieldCountry"),
        F<&T::ReceiverFieldReference>("ReceiverFieldReference"),
        F<&T::ReceiverFieldTaxID>("ReceiverFieldTaxID"),
        F<&T::ReceiverFieldVATID>("ReceiverFieldVATID"),
        F<&T::Issuer>("Issuer"),
        F<&T::PaymentTerms>("PaymentTerms"),
        F<&T::ExcludedEntryFees>("ExcludedEntryFees"),
    };
    static constexpr record::Table kTable{"Settings", kFields};
    return kTable;
}

}  // namespace eventmodel::invoice
