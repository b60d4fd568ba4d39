// Chip barcodes: texts and check values, set letters, chip positions from a layout with clipping and
// the transparent skip, the cached lookup against a loopback stand-in, and the keywords list.
#include "zvshared/certificates/chipbarcode.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/helpers/testserver/testserver.h"

namespace zvshared::certificates {
namespace {

namespace cert = eventmodel::certificate;
namespace errors = lib::log::errors;
using eventmodel::decimal::Decimal;

Decimal MM(double mm) { return Decimal::FromRaw(static_cast<std::int64_t>(mm * 10000)); }

cert::Element ChipRect(double left, double width, double top = 150, double height = 120) {
    return {.Type = cert::ElementType::kRectangle,
            .Left = MM(left),
            .Top = MM(top),
            .Width = MM(width),
            .Height = MM(height),
            .FontColorCMYK = "chip",
            .Page = 1,
            .DynamicFormat = "DF"};
}

// A4 portrait, 3 mm cut on every side: 204 x 291 mm printable.
cert::Certificate Layout(std::vector<cert::Element> elements) {
    cert::Certificate c;
    c.PageSize = cert::PageSize::kUserDefined;
    c.PageWidth = 210;
    c.PageHeight = 297;
    c.CutLeft = c.CutTop = c.CutRight = c.CutBottom = 3;
    c.Elements = std::move(elements);
    return c;
}

const FieldIndex kFields{{"Bib", 0}, {"DF", 1}};

Record Rec(std::int64_t bib, std::string df = "") {
    return {eventmodel::variant::RInt(bib), eventmodel::variant::RString(df)};
}

std::string F(std::string_view s) {  // "|" stands for FNC1
    std::string out;
    for (const char c : s) out += c == '|' ? std::string(kFNC1) : std::string(1, c);
    return out;
}

TEST(ChipBarcode, OrdinalAndOldTexts) {
    const cert::Certificate layout = Layout({});
    const struct {
        std::int64_t chip, order, set, record;
        std::string want;  // without the check value
    } cases[] = {
        {5, 73, 2, 12, "0005|73|02|12"},   {123, 73, 2, 12, "0123|73|02|12"},
        {1234, 73, 0, 1, "1234|73|00|01"}, {12345, 4073, 27, 123, "012345|4073|27|0123"},
        {37, 73, 2, 12, "0037|73|02|12"},
    };
    for (const auto& c : cases) {
        chipBarcodeCreator chips(c.order, SetLetter{c.set}, &layout, true, "");
        auto text = chips.GetOrdinalChipBarcode(c.chip, c.record, true);
        ASSERT_TRUE(text.has_value()) << c.want;
        EXPECT_EQ(*text, F(c.want) + ordinalBarcodeChecksum(F(c.want)));
    }
    chipBarcodeCreator chips(73, SetLetter{2}, &layout, true, "");
    EXPECT_EQ(*chips.GetOrdinalChipBarcode(37, 12, false), F("0037|73|02|1294"));  // check value 94
    EXPECT_EQ(*chips.getOldChipBarcode(37, 4), "37X73X420");                       // 3+7+7+3 = 20
    EXPECT_EQ(ordinalBarcodeChecksum("7"), "07");
    EXPECT_EQ(digitSum("99999999999a9"), 8);  // 108 mod 100

    chipBarcodeCreator noOrder(0, SetLetter{1}, &layout, true, "");
    auto refused = noOrder.GetOrdinalChipBarcode(37, 1, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "cannot generate ordinal chip barcode: orderID is not set");
    EXPECT_EQ(errors::No(refused.error()), 422);
    auto preview = noOrder.GetOrdinalChipBarcode(37, 1, false);
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(preview->starts_with(F("0037|00|01|01")));
}

TEST(ChipBarcode, SetLettersAndChipColours) {
    const std::pair<std::int64_t, std::string> letters[] = {{0, ""}, {1, "A"}, {26, "Z"}, {27, "27"}, {100, "100"}};
    for (const auto& [n, s] : letters) EXPECT_EQ(SetLetter{n}.String(), s) << n;
    for (const char* yes : {"0,0,0,15", "chip", "ArucoChip", "INVCHIP"}) EXPECT_TRUE(isChipRect(yes)) << yes;
    for (const char* no : {"0,0,0,16", " chip", "chips", "", "perfo"}) EXPECT_FALSE(isChipRect(no)) << no;
}

TEST(ChipBarcode, PositionsClippedAndTruncatedTowardZero) {
    const struct {
        double left, width;
        std::int64_t x;
    } cases[] = {
        {20, 40, 23},    // (170000 + 65000) / 10000, 23.5 cut
        {0, 40, 5},      // clipped at the left cut
        {190, 40, 182},  // clipped at the right cut
        {3, 20, -3},     // -3.5 toward zero
    };
    for (const auto& c : cases) {
        const cert::Certificate layout = Layout({ChipRect(c.left, c.width)});
        chipBarcodeCreator chips(73, SetLetter{}, &layout, true, "");
        const ChipPositions p = chips.getChipPositionsFromCert(1, Rec(1), kFields);
        EXPECT_EQ(p.width, 204);
        EXPECT_EQ(p.height, 291);
        EXPECT_EQ(p.xs, std::vector<std::int64_t>{c.x}) << c.left;
        EXPECT_EQ(p.c, 30);
    }
    // Only the first chip rectangle sets c; other pages, kinds and colours hold no chip; a format
    // offset moves a chip and "transparent" drops it for this record.
    cert::Element other = ChipRect(90, 40, 10, 50);
    cert::Element wrongPage = ChipRect(50, 40);
    wrongPage.Page = 2;
    cert::Element plain = ChipRect(50, 40);
    plain.FontColorCMYK = "0,0,0,100";
    const cert::Certificate layout = Layout({ChipRect(20, 40), wrongPage, plain, other});
    chipBarcodeCreator chips(73, SetLetter{}, &layout, true, "");
    ChipPositions p = chips.getChipPositionsFromCert(1, Rec(1), kFields);
    EXPECT_EQ(p.xs, (std::vector<std::int64_t>{23, 93}));
    EXPECT_EQ(p.c, 30);
    p = chips.getChipPositionsFromCert(1, Rec(1, "LO(10)"), kFields);
    EXPECT_EQ(p.xs, (std::vector<std::int64_t>{33, 103}));
    p = chips.getChipPositionsFromCert(1, Rec(1, "C(Transparent)"), kFields);
    EXPECT_TRUE(p.xs.empty());
    EXPECT_EQ(p.c, 0);
}

// A stand-in for the data service on 127.0.0.1 that counts its requests.
struct Service {
    std::atomic<int> hits{0};
    int status = 200;
    std::string body = "17";
    std::string target;
    lib::helpers::testserver::LoopbackHTTPServer server{[this](const lib::helpers::testserver::Request& r) {
        ++hits;
        target = r.target;
        return lib::helpers::testserver::Response(status, "application/json", body);
    }};
};

TEST(ChipBarcode, OldFormLooksUpEachArrangementOnce) {
    Service service;
    const cert::Certificate layout = Layout({ChipRect(20, 40), ChipRect(90, 40)});
    chipBarcodeCreator chips(73, SetLetter{2}, &layout, true, service.server.URL(""));
    auto a = chips.getChipBarcode(false, 37, 1, 1, Rec(101), kFields, true);
    auto b = chips.getChipBarcode(false, 38, 2, 1, Rec(102), kFields, true);
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    EXPECT_EQ(*a, "37X73X1720");
    EXPECT_EQ(service.hits, 1);
    EXPECT_EQ(service.target, "/chippositions/set?position=204%3A291%3A30%3A23%2C93");
    // Every chip dropped for this record: nothing to look up.
    auto none = chips.getChipBarcode(false, 39, 3, 1, Rec(103, "C(transparent)"), kFields, true);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Text(), "no chips found for ChipBarcode");
    // The ordinal form records c = 0 and no positions instead.
    ASSERT_TRUE(chips.getChipBarcode(true, 39, 3, 1, Rec(103, "C(transparent)"), kFields, true).has_value());
    EXPECT_EQ(chips.getOrdinalChipPosMapAsCSV(),
              "ChipBibs:73,B\r\n1,101,37,\"30:23,93\"\r\n2,102,38,\"30:23,93\"\r\n3,103,39,\"0:\"\r\n");
}

TEST(ChipBarcode, FailedLookupsAreNotCached) {
    Service service;
    service.status = 404;
    service.body = R"({"Error":"unknown event"})";
    const cert::Certificate layout = Layout({ChipRect(20, 40)});
    chipBarcodeCreator chips(73, SetLetter{}, &layout, true, service.server.URL(""));
    const ChipPositions p = chips.getChipPositionsFromCert(1, Rec(1), kFields);
    auto bad = chips.getChipPositionID(p);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "unknown event");
    EXPECT_EQ(errors::No(bad.error()), 404);
    service.status = 200;
    service.body = "1.5";
    EXPECT_FALSE(chips.getChipPositionID(p).has_value());  // only a JSON integer is an ID
    service.body = "8";
    EXPECT_EQ(chips.getChipPositionID(p).value_or(-1), 8);
    EXPECT_EQ(service.hits, 3);
    // Without an address there is nothing to ask.
    chipBarcodeCreator unset(73, SetLetter{}, &layout, true, "");
    EXPECT_FALSE(unset.getChipPositionID(p).has_value());
}

TEST(ChipBarcode, OrdinalMapDuplicatesAndKeywords) {
    const cert::Certificate layout = Layout({});
    chipBarcodeCreator chips(73, SetLetter{1}, &layout, false, "");
    EXPECT_EQ(chips.getOrdinalChipPosMapAsCSV(), "");
    auto zero = chips.addDataToOrdinalChipPosMap(0, 101, 0, 0, {});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().Text(), "ordinalNumber must be positive");
    EXPECT_EQ(errors::No(zero.error()), 422);
    ASSERT_TRUE(chips.addDataToOrdinalChipPosMap(1, 101, 37, 10, {20, 90}).has_value());
    ASSERT_TRUE(chips.addDataToOrdinalChipPosMap(1, 101, 37, 10, {20, 90}).has_value());  // same again
    auto dup = chips.addDataToOrdinalChipPosMap(1, 101, 38, 10, {20, 90});
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().Text(),
              "duplicate ordinal number with different prog number or chip position within the same set");
    EXPECT_EQ(errors::No(dup.error()), 422);
    ASSERT_TRUE(chips.addDataToOrdinalChipPosMap(2, 102, 0, 0, {}).has_value());
    // No chip barcode element: number and bib only.
    EXPECT_EQ(chips.getOrdinalChipPosMapAsCSV(), "Bibs:73,A\r\n1,101\r\n2,102\r\n");
    chipBarcodeCreator noOrder(0, SetLetter{1}, &layout, false, "");
    ASSERT_TRUE(noOrder.addDataToOrdinalChipPosMap(1, 101, 0, 0, {}).has_value());
    EXPECT_EQ(noOrder.getOrdinalChipPosMapAsCSV(), "");
}

}  // namespace
}  // namespace zvshared::certificates
