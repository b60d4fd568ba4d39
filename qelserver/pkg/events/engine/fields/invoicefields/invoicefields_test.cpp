#include "qelserver/pkg/events/engine/fields/invoicefields/invoicefields.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::invoicefields {
namespace {

using enginetest::SameValue;
using eventmodel::invoice::Invoice;
using eventmodel::invoice::SourceItem;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
namespace decimal = eventmodel::decimal;

Decimal dec(std::string_view s) { return decimal::FromString(s).value(); }

class InvoiceFieldsTest : public enginetest::EventFixture {
protected:
    InvoiceFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        ASSERT_TRUE(lib::information::LoadCountriesFromFile("../countryfields/testdata"));
        AddContest(1, "10 km");
        for (std::int64_t id = 1; id <= 3; ++id) pids.push_back(AddParticipant(id, 1));
    }

    // An invoice with the given lines (source items) in the context.
    void carry(Invoice inv, std::vector<SourceItem> items) {
        env->Invoice = std::make_shared<WithDetails>(eventmodel::invoice::InvoiceWithDetails(inv, std::move(items)));
    }
    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    std::vector<std::string> texts(std::string_view name) {
        auto f = parse(name);
        if (!f) return {"<not claimed>"};
        return f->GetValueMulti(pids, env.get())->ToString()->Values();
    }
    std::string text(std::string_view name) { return texts(name).at(0); }
    Variant value(std::string_view name) {
        auto f = parse(name);
        return f ? f->GetValueMulti(pids, env.get())->Item(0) : RString("<not claimed>");
    }

    InvoiceFields family{E().EventFields->parseField("EVENT.DECISEP", false), *E().CountryFields};
    std::unique_ptr<GetValueEnv> env = memdb::gen::NewGetValueEnv();
    PartIDList pids;
};

TEST_F(InvoiceFieldsTest, NamesAndCanonicalNames) {
    struct Case {
        const char* text;
        const char* canonical;  // null: not claimed
        // The per-rate names print the fraction, which reads back as a percentage.
        bool roundTrip = true;
    };
    const Case cases[] = {
        {"invoice.number", "Invoice.Number"},
        {"INVOICE.RECEIVERREFERENCE", "Invoice.ReceiverReference"},
        {"Invoice.Receiver.Reference", nullptr},
        {"Invoice.payment.iban", "Invoice.Payment.IBAN"},
        {"Invoice.NetAmount.Text", "Invoice.NetAmount"},
        {"Invoice.Tax", "Invoice.Tax"},
        {"Invoice.Tax.Decimal", "Invoice.Tax.Decimal"},
        {"Invoice.Tax19", "Invoice.Tax0.19", false},
        {"invoice.tax7.5.decimal", "Invoice.Tax0.075.Decimal", false},
        {"Invoice.Tax19.Text", "Invoice.Tax0.19", false},
        {"Invoice.Tax0", nullptr},
        {"Invoice.Tax-5", nullptr},
        {"Invoice.Tax99999999999999999999", nullptr},
        {"Invoice.TaxRate", nullptr},
        {"Invoice.NetAmount0", "Invoice.NetAmount0"},
        {"Invoice.NetAmount-5", "Invoice.NetAmount-0.05", false},
        {"Invoice.NetAmount7.Decimal", "Invoice.NetAmount0.07.Decimal", false},
        {"Invoice.Item01.Qty", "Invoice.Item1.Qty"},
        {"invoice.item12.unitprice.text", "Invoice.Item12.UnitPrice"},
        {"Invoice.Item3.Tax", "Invoice.Item3.Tax"},
        {"Invoice.Item0.Qty", nullptr},
        {"Invoice.Item.Qty", nullptr},
        {"Invoice.Item1.Quantity", nullptr},
        {"Invoice.Item99999999999999999999.Qty", nullptr},
        {"Invoice.Item-1.Qty", nullptr},
        {"Invoice.Receiver.Country", "Invoice.Receiver.Country"},
        {"invoice.issuer.country.alpha2", "Invoice.Issuer.Country.Alpha2"},
        {"Invoice.Receiver.Country.Capital", nullptr},
        {"INVOICE.", nullptr},
        {"Invoice", nullptr},
        {"Invoices.Number", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto f = parse(k.text);
        if (k.canonical == nullptr) {
            EXPECT_FALSE(f);
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(f->ToString(false, 0), k.canonical);
        if (!k.roundTrip) continue;
        auto again = parse(k.canonical);  // the canonical form gives the same field
        ASSERT_TRUE(again);
        EXPECT_EQ(again->ToString(false, 0), k.canonical);
    }
}

TEST_F(InvoiceFieldsTest, WithoutInvoiceEveryValueIsEmpty) {
    for (const char* name :
         {"Invoice.Number", "Invoice.Date", "Invoice.Item1.Price", "Invoice.Tax19", "Invoice.Amount"}) {
        SCOPED_TRACE(name);
        auto list = parse(name)->GetValueMulti(pids, env.get());
        ASSERT_EQ(list->Len(), 3);
        for (std::int64_t i = 0; i < 3; ++i) EXPECT_TRUE(IsEmpty(list->Item(i)));
        EXPECT_TRUE(IsEmpty(parse(name)->GetValueMulti(pids, nullptr)->Item(0)));
    }
    auto desc = parse("Invoice.Item1.Description")->GetValueMulti(pids, env.get());
    for (std::int64_t i = 0; i < 3; ++i) EXPECT_TRUE(SameValue(desc->Item(i), RString("")));
}

TEST_F(InvoiceFieldsTest, HeaderPartiesAndPaymentTerms) {
    Invoice inv{.Number = "R-17", .Date = eventmodel::date::New(2024, 1, 30), .Currency = "EUR"};
    inv.Receiver = {.Company = "ACME", .Name = "Ann Lee", .City = "Bonn", .ZIP = "53111", .Country = 276};
    inv.Issuer = {.Name = "Club", .AddressLine2 = "Hall 2", .City = "Austin", .ZIP = "78701", .State = "TX"};
    inv.PaymentTerms = {.Method = 3, .IBAN = "DE00", .DueDays = 5};
    carry(inv, {});
    EXPECT_EQ(texts("Invoice.Number"), (std::vector<std::string>{"R-17", "R-17", "R-17"}));
    EXPECT_EQ(text("Invoice.Receiver"), "ACME\nAnn Lee\n53111 Bonn");
    EXPECT_EQ(text("Invoice.Issuer"), "Club\nHall 2\nAustin, TX 78701");
    EXPECT_TRUE(SameValue(value("Invoice.Receiver.Country"), RInt(276)));
    EXPECT_EQ(text("Invoice.Receiver.Country.Alpha2"), "DE");
    EXPECT_EQ(text("Invoice.Issuer.Country.Alpha2"), "");
    EXPECT_TRUE(SameValue(value("Invoice.Payment.Method"), RInt(3)));
    EXPECT_EQ(text("Invoice.Payment.IBAN"), "DE00");
    EXPECT_TRUE(
        SameValue(value("Invoice.Payment.DueDate"), eventmodel::variant::RDate(eventmodel::date::New(2024, 2, 4))));
    EXPECT_TRUE(SameValue(value("Invoice.ReceiverReference"), RString("")));  // a text, also when empty

    inv.Receiver = {.State = "TX"};
    inv.Date = {};
    carry(inv, {});
    EXPECT_EQ(text("Invoice.Receiver"), "");
    // An undefined invoice date has no due date.
    EXPECT_TRUE(SameValue(value("Invoice.Payment.DueDate"), eventmodel::variant::RDate(eventmodel::date::Date{})));
}

TEST_F(InvoiceFieldsTest, LinesOverManyItems) {
    std::vector<SourceItem> items;
    for (int i = 1; i <= 12; ++i)
        items.push_back({.EntryFeeID = i, .EntryFeeName = "Fee " + std::to_string(i), .Amount = decimal::FromInt(i)});
    items[0] = {.EntryFeeID = 1,
                .EntryFeeName = "Fee 1",
                .Multiplication = dec("1.5"),
                .Amount = dec("15"),
                .TaxRate = dec("-0.19")};
    items[1] = {.EntryFeeID = 2,
                .EntryFeeName = "Fee 2",
                .Multiplication = dec("0.3333"),
                .Amount = dec("0.3333"),
                .TaxRate = dec("0.075")};
    items[2].Credit = true;
    carry(Invoice{.Currency = "EUR"}, items);
    EXPECT_EQ(text("Invoice.Item3.Position"), "03");
    EXPECT_EQ(text("Invoice.Item12.Position"), "12");
    EXPECT_EQ(text("Invoice.Item12.Description"), "Fee 12");
    EXPECT_TRUE(IsEmpty(value("Invoice.Item13.Qty")));
    EXPECT_TRUE(SameValue(value("Invoice.Item13.Description"), RString("")));
    EXPECT_TRUE(SameValue(value("Invoice.Item1.Price.Decimal"), RDecimal(dec("15"))));
    EXPECT_TRUE(SameValue(value("Invoice.Item1.Qty"), RDecimal(dec("1.5"))));
    EXPECT_TRUE(SameValue(value("Invoice.Item1.TaxRate.Decimal"), RDecimal(dec("-0.19"))));
    EXPECT_EQ(text("Invoice.Item1.TaxRate"), "19%");
    EXPECT_EQ(text("Invoice.Item2.TaxRate"), "7.5%");
    EXPECT_EQ(text("Invoice.Item4.TaxRate"), "0%");
    EXPECT_EQ(text("Invoice.Item2.Price"), "0.33 EUR");
    EXPECT_EQ(text("Invoice.Item3.Price"), "-3.00 EUR");
    EXPECT_TRUE(SameValue(value("Invoice.Item3.Qty"), RDecimal(dec("-1"))));
}

TEST_F(InvoiceFieldsTest, AmountsTotalAndPerRate) {
    const std::vector<SourceItem> items{
        {.EntryFeeID = 1, .EntryFeeName = "Run", .Amount = dec("100"), .TaxRate = dec("0.19")},
        {.EntryFeeID = 2, .EntryFeeName = "Shirt", .Amount = dec("11.9"), .TaxRate = dec("-0.19")},
        {.EntryFeeID = 3, .EntryFeeName = "Book", .Amount = dec("10.999"), .TaxRate = dec("0.07")},
        {.EntryFeeID = 4, .EntryFeeName = "Free", .Amount = dec("5"), .TaxRate = dec("0")},
    };
    carry(Invoice{.Currency = "EUR"}, items);
    const auto& d = *env->Invoice;
    EXPECT_TRUE(SameValue(value("Invoice.Tax19.Decimal"), RDecimal(dec("19") + dec("1.9"))));
    EXPECT_TRUE(SameValue(value("Invoice.NetAmount19.Decimal"), RDecimal(dec("110"))));
    EXPECT_TRUE(SameValue(value("Invoice.NetAmount0.Decimal"), RDecimal(dec("5"))));
    EXPECT_TRUE(SameValue(value("Invoice.Tax16.Decimal"), RDecimal(Decimal{})));
    EXPECT_EQ(text("Invoice.Tax16"), "0.00 EUR");
    EXPECT_EQ(text("Invoice.Item3.UnitPrice"), "10.99 EUR");  // cut, not rounded
    EXPECT_TRUE(SameValue(value("Invoice.Tax.Decimal"), RDecimal(d.TaxSum)));
    EXPECT_TRUE(SameValue(value("Invoice.GrossAmount.Decimal"), RDecimal(d.GrossSum)));
    EXPECT_TRUE(SameValue(value("Invoice.Amount.Decimal"), RDecimal(d.Sum)));
    EXPECT_TRUE(SameValue(value("Invoice.NetAmount.Decimal"), RDecimal(d.NetSum)));

    carry(Invoice{.Currency = "USD"}, {{.EntryFeeName = "Refund", .Amount = dec("-12.345")}});
    EXPECT_EQ(text("Invoice.Amount"), "$ -12.34");
    carry(Invoice{}, {{.EntryFeeName = "Run", .Amount = dec("1234.5")}});
    EXPECT_EQ(text("Invoice.Amount.Text"), "1234.50 ");
    SetSetting("EventCountry", RString("DE"));
    carry(Invoice{.Currency = "EUR"}, {{.EntryFeeName = "Run", .Amount = dec("1234.5")}});
    EXPECT_EQ(text("Invoice.GrossAmount"), "1234,50 EUR");
    EXPECT_EQ(text("Invoice.Item1.TaxRate"), "0%");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::invoicefields
