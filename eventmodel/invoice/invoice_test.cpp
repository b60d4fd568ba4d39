#include "eventmodel/invoice/invoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace eventmodel::invoice {
namespace {

Decimal D(std::int64_t raw) { return Decimal::FromRaw(raw); }
Decimal I(std::int64_t i) { return decimal::FromInt(i); }

SourceItem Fee(std::int64_t fee, Decimal amount, Decimal rate) {
    return SourceItem{
        .EntryFeeID = fee, .EntryFeeName = "Fee " + std::to_string(fee), .Amount = amount, .TaxRate = rate};
}

TEST(Lines, TwoItemsOfOneFeeMakeOneLineWithTheirTax) {
    struct Case {
        Decimal rate;
        Decimal tax, gross, net, taxes;
    };
    const Case cases[] = {
        {D(1900), D(114000), D(714000), D(600000), D(114000)},
        {D(-1900), D(95798), D(600000), D(504200), D(95800)},
        {Decimal{}, Decimal{}, D(600000), D(600000), Decimal{}},
    };
    for (const Case& c : cases) {
        const SourceItem src[] = {Fee(1, I(30), c.rate), Fee(1, I(30), c.rate)};
        WithDetails d;
        d.Items = BuildItems(src);
        ASSERT_EQ(d.Items->size(), 1u) << c.rate.ToString();
        const Item& line = d.Items->front();
        EXPECT_EQ(line.Count, I(2));
        EXPECT_EQ(line.UnitPrice, I(30));
        EXPECT_EQ(line.Tax, c.tax) << c.rate.ToString();
        d.ComputeSums();
        EXPECT_EQ(d.Sum, I(60));
        EXPECT_EQ(d.GrossByTaxRate->at(c.rate), c.gross) << c.rate.ToString();
        EXPECT_EQ(d.NetByTaxRate->at(c.rate), c.net) << c.rate.ToString();
        EXPECT_EQ(d.TaxesByTaxRate->at(c.rate), c.taxes) << c.rate.ToString();
        EXPECT_EQ(d.GrossSum, c.gross);
        EXPECT_EQ(d.NetSum, c.net);
        EXPECT_EQ(d.TaxSum, c.taxes);
    }
}

TEST(Lines, UnitsCreditsPricesAndProcessingFees) {
    SourceItem zeroUnits = Fee(1, I(30), Decimal{});
    EXPECT_EQ(zeroUnits.Units(), I(1)) << "0 units count as one";
    SourceItem three = Fee(2, I(10), Decimal{});
    three.Multiplication = I(3);
    EXPECT_EQ(three.UnitPrice(), D(33333));
    SourceItem twoThirds = Fee(2, I(2), Decimal{});
    twoThirds.Multiplication = I(3);
    EXPECT_EQ(twoThirds.UnitPrice(), D(6667));
    twoThirds.Amount = I(-2);
    EXPECT_EQ(twoThirds.UnitPrice(), D(-6667)) << "negative amounts round like positive ones";

    SourceItem credit = Fee(1, I(30), D(1900));
    credit.Credit = true;
    SourceItem otherPrice = Fee(1, I(25), D(1900));
    SourceItem proc1 = Fee(9, D(15000), D(1900));
    proc1.IsProcessingFee = true;
    SourceItem proc2 = proc1;
    proc2.Amount = D(25000);
    const SourceItem src[] = {Fee(1, I(30), D(1900)), proc1, otherPrice, Fee(1, I(30), D(1900)), credit, proc2};
    const auto lines = BuildItems(src);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Count, I(1)) << "two items minus one credit";
    EXPECT_EQ(lines[0].UnitPrice, I(30));
    EXPECT_EQ(lines[1].UnitPrice, I(25));
    EXPECT_EQ(lines[2].EntryFeeID, 9) << "processing fees come after every ordinary line";
    EXPECT_EQ(lines[2].Count, I(1));
    EXPECT_EQ(lines[2].UnitPrice, I(4));
    EXPECT_EQ(lines[2].Tax, D(7600));
}

TEST(Lines, AppendedLinesStandApartFromTheLinesBefore) {
    SourceItem proc = Fee(9, I(2), D(1900));
    proc.IsProcessingFee = true;
    const SourceItem first[] = {Fee(1, I(30), D(1900)), proc};
    const SourceItem second[] = {proc, Fee(1, I(30), D(1900)), Fee(2, I(5), Decimal{}), proc};
    std::vector<Item> lines = BuildItems(first);
    AppendItems(second, lines);
    const std::vector<Item> alone = BuildItems(second);
    ASSERT_EQ(lines.size(), 2 + alone.size()) << "nothing merges with a line from before";
    for (std::size_t i = 0; i < alone.size(); ++i) {
        const Item& got = lines[2 + i];
        EXPECT_EQ(got.EntryFeeID, alone[i].EntryFeeID) << i;
        EXPECT_EQ(got.Count, alone[i].Count) << i;
        EXPECT_EQ(got.UnitPrice, alone[i].UnitPrice) << i;
        EXPECT_EQ(got.Tax, alone[i].Tax) << i;
    }
    EXPECT_EQ(lines[4].EntryFeeID, 9) << "the appended processing fee comes after the appended lines";
    EXPECT_EQ(lines[4].UnitPrice, I(4));

    WithDetails d;
    d.Items = alone;
    d.ComputeSums();
    const Totals t = SumItems(std::span(lines).subspan(2));
    EXPECT_EQ(t.Sum, d.Sum);
    EXPECT_EQ(t.TaxSum, d.TaxSum);
    EXPECT_EQ(t.GrossSum, d.GrossSum);
    EXPECT_EQ(t.NetSum, d.NetSum);
    EXPECT_EQ(t.TaxesByTaxRate, d.TaxesByTaxRate);
    EXPECT_EQ(t.NetByTaxRate, d.NetByTaxRate);
    EXPECT_EQ(t.GrossByTaxRate, d.GrossByTaxRate);
}

TEST(Details, LinesAndSumsOfOneInvoice) {
    SourceItem proc = Fee(9, D(15000), Decimal{});
    proc.IsProcessingFee = true;
    SourceItem procCredit = proc;
    procCredit.Credit = true;
    SourceItem third = Fee(1, I(10), Decimal{});
    third.Multiplication = I(3);
    SourceItem credit = Fee(1, I(30), Decimal{});
    credit.Credit = true;
    struct Case {
        const char* name;
        std::vector<SourceItem> src;
        std::vector<std::pair<Decimal, Decimal>> lines;  // Count, UnitPrice
        Decimal sum;
    };
    const Case cases[] = {
        {"empty", {}, {}, Decimal{}},
        {"zero units count as one", {Fee(1, I(30), Decimal{}), Fee(1, I(30), Decimal{})}, {{I(2), I(30)}}, I(60)},
        {"charge and credit cancel to a line of 0",
         {Fee(1, I(30), Decimal{}), credit},
         {{Decimal{}, I(30)}},
         Decimal{}},
        {"two prices, two lines",
         {Fee(1, I(30), Decimal{}), Fee(1, I(25), Decimal{})},
         {{I(1), I(30)}, {I(1), I(25)}},
         I(55)},
        {"a third of 10", {third}, {{I(3), D(33333)}}, D(99999)},
        {"processing fees add up", {proc, proc}, {{I(1), I(3)}}, I(3)},
        {"a credited processing fee subtracts", {proc, procCredit}, {{I(1), Decimal{}}}, Decimal{}},
        {"processing fees last", {proc, Fee(1, I(30), Decimal{})}, {{I(1), I(30)}, {I(1), D(15000)}}, D(315000)},
    };
    Invoice inv;
    inv.ID = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WithDetails d = InvoiceWithDetails(inv, c.src);
        ASSERT_TRUE(d.Invoice);
        EXPECT_EQ(d.Invoice->ID, 7);
        EXPECT_EQ(d.SourceItems->size(), c.src.size());
        EXPECT_FALSE(d.Fields);
        ASSERT_EQ(d.Items->size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ((*d.Items)[i].Count, c.lines[i].first) << i;
            EXPECT_EQ((*d.Items)[i].UnitPrice, c.lines[i].second) << i;
        }
        EXPECT_EQ(d.Sum, c.sum);
        EXPECT_EQ(d.GrossSum, c.sum) << "no tax";
        EXPECT_EQ(d.TaxesByTaxRate->size(), c.src.empty() ? 0u : 1u);
    }
}

TEST(Details, NetAndGrossRatesRoundTheOtherSide) {
    struct Case {
        Decimal amount, rate, tax, net, gross;
    };
    const Case cases[] = {
        {I(100), D(1900), I(19), I(100), I(119)},
        {I(119), D(-1900), I(19), I(100), I(119)},
        {D(100001), D(1900), D(19000), D(100001), D(119000)},  // gross 11.9001 rounds to 11.90
        {D(100001), D(-1900), D(15967), D(84000), D(100001)},  // net 8.4034 rounds to 8.40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate.ToString() + " " + c.amount.ToString());
        const WithDetails d = InvoiceWithDetails(Invoice{}, {Fee(1, c.amount, c.rate)});
        EXPECT_EQ(d.Items->at(0).Tax, c.tax);
        EXPECT_EQ(d.NetByTaxRate->at(c.rate), c.net);
        EXPECT_EQ(d.GrossByTaxRate->at(c.rate), c.gross);
        EXPECT_EQ(d.TaxesByTaxRate->at(c.rate), c.gross - c.net);
        EXPECT_EQ(d.TaxSum, c.gross - c.net);
    }
}

TEST(Sums, RatesAreWrittenAsTextKeysInByteOrderAndReadBack) {
    // Four rates: more than the maps hold without an allocation.
    WithDetails d;
    const SourceItem src[] = {Fee(1, I(30), D(1900)), Fee(2, I(10), D(-700)), Fee(3, I(5), Decimal{}),
                              Fee(4, I(20), D(700))};
    d.Items = BuildItems(src);
    d.ComputeSums();
    const std::string json = record::ToJSON(d);
    EXPECT_NE(json.find(R"("GrossByTaxRate":{"-0.07":10,"0":5,"0.07":21.4,"0.19":35.7})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("NetByTaxRate":{"-0.07":9.35,"0":5,"0.07":20,"0.19":30})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("TaxesByTaxRate":{"-0.07":0.65,"0":0,"0.07":1.4,"0.19":5.7})"), std::string::npos) << json;
    EXPECT_EQ(d.TaxSum, D(77500));  // 5.70 + 0.65 + 1.40
    EXPECT_EQ(d.GrossSum, D(721000));
    EXPECT_EQ(d.NetSum, D(643500));

    auto back = record::FromJSON<WithDetails>(json);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(record::ToJSON(*back), json);
    EXPECT_EQ(back->NetByTaxRate, d.NetByTaxRate);
    EXPECT_FALSE(record::FromJSON<WithDetails>(R"({"NetByTaxRate":{"x":1}})")) << "a key that is no number";
}

TEST(Details, ReadingIntoASharedInvoiceLeavesTheSharedOneUnchanged) {
    auto stored = std::make_shared<const Invoice>(Invoice{.ID = 3, .Number = "R-1", .Currency = "EUR"});
    WithDetails d{.Invoice = stored};
    EXPECT_NE(record::ToJSON(d).find(R"({"ID":3,"Number":"R-1",)"), std::string::npos);

    ASSERT_TRUE(record::ReadJSON(R"({"Number":"R-2","Currency":"USD","Sum":1})", d));
    EXPECT_EQ(stored->Number, "R-1");
    EXPECT_EQ(stored->Currency, "EUR");
    ASSERT_NE(d.Invoice, stored);
    EXPECT_EQ(d.Invoice->ID, 3) << "keys not read keep their values";
    EXPECT_EQ(d.Invoice->Number, "R-2");
    EXPECT_EQ(d.Invoice->Currency, "USD") << "a later key writes to the copy made for the first";

    WithDetails none;
    ASSERT_TRUE(record::ReadJSON(R"({"Sum":1})", none));
    EXPECT_FALSE(none.Invoice) << "no key of the invoice, no invoice";
    ASSERT_TRUE(record::ReadJSON(R"({"PID":5})", none));
    ASSERT_TRUE(none.Invoice);
    EXPECT_EQ(none.Invoice->PID, 5);
}

TEST(Numbers, TrailingDigitsCountUpAtTheirWidth) {
    EXPECT_EQ(*NextNumber("INV-0099"), "INV-0100");
    EXPECT_EQ(*NextNumber("INV-0100"), "INV-0101");
    EXPECT_EQ(*NextNumber("2024/9"), "2024/10");
    EXPECT_EQ(*NextNumber("999"), "1000");
    auto none = NextNumber("INV-");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "invalid invoice number format");
    EXPECT_EQ(lib::log::errors::No(none.error()), -400);
    auto huge = NextNumber("A99999999999999999999");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().Text(), "invalid numeric part");
    EXPECT_EQ(lib::log::errors::No(huge.error()), -400);

    std::set<std::string, std::less<>> used;
    const auto isUsed = [&](std::string_view n) { return used.contains(n); };
    for (const char* want : {"R0099", "R0100", "R0101"}) {
        auto n = NewNumber("R0099", isUsed);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, want);
        used.insert(*n);
    }
    used.clear();
    EXPECT_EQ(*NewNumber("INVOICE", isUsed), "INVOICE") << "a scheme without digits is the first number";
    used.insert("INVOICE");
    auto second = NewNumber("INVOICE", isUsed);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "invalid invoice number format");
}

TEST(Filter, EveryGivenListMustHoldTheValue) {
    Invoice inv;
    inv.ID = 4;
    inv.Number = "R1";
    inv.PaymentTerms.Reference = "REF";
    const std::pair<std::string_view, bool> cases[] = {
        {"{}", true},
        {R"({"ID":[],"Number":null})", true},
        {R"({"ID":[3,4]})", true},
        {R"({"ID":[3]})", false},
        {R"({"Number":["R1"],"Sent":[false]})", true},
        {R"({"Sent":[true]})", false},
        {R"({"PaymentTermsReference":["ref"]})", false},
    };
    for (const auto& [json, want] : cases) {
        auto f = record::FromJSON<Filter>(json);
        ASSERT_TRUE(f) << json;
        EXPECT_EQ(f->Matches(inv), want) << json;
    }
}

TEST(SourceItems, TheWebServersFormHasNoProcessingFeeFlag) {
    WebSourceItem web;
    web.ID = 3;
    web.IsProcessingFee = true;
    const std::string json = record::ToJSON(web);
    EXPECT_EQ(json.find("IsProcessingFee"), std::string::npos) << json;
    auto server = record::FromJSON<SourceItem>(json);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->IsProcessingFee);
    EXPECT_EQ(server->ID, 3);
    auto back = record::FromJSON<WebSourceItem>(R"({"IsProcessingFee":true})");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->IsProcessingFee) << "the web server ignores the key";
}

}  // namespace
}  // namespace eventmodel::invoice
