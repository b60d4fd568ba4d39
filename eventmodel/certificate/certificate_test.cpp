#include "eventmodel/certificate/certificate.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"
#include "eventmodel/record/xml.h"

namespace eventmodel::certificate {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

Decimal MM(double mm) { return decimal::FromFloat(mm); }

TEST(Certificate, GoldenJSONRoundTrips) {
    const Certificate c = ExpectRoundTrip<Certificate>(Testdata("certificate.json"));
    EXPECT_EQ(c.Name, "Bib 2025");
    EXPECT_EQ(c.PageSize, PageSize::kLetter);
    EXPECT_EQ(c.PageFormat, PageFormat::kLandscape);
    ASSERT_TRUE(c.Elements);
    ASSERT_EQ(c.Elements->size(), 2U);
    EXPECT_EQ((*c.Elements)[0].VAlignment, 2);
    EXPECT_EQ((*c.Elements)[0].DynamicFormat, "[Format]");
    EXPECT_EQ((*c.Elements)[0].BarcodeType, ElementBarcodeType::kQRCode);
    EXPECT_EQ((*c.Elements)[1].Data, "Ziel <Name> & \"Zeit\"");
}

TEST(Certificate, ZeroLayoutWritesEveryKey) {
    const std::string json = record::ToJSON(Certificate{});
    EXPECT_TRUE(json.starts_with(R"({"CertificateName":"","PageSize":"A1","PageFormat":"Portrait","PageHeight":0,)"))
        << json;
    EXPECT_TRUE(json.ends_with(R"("Version":0,"Fields":null,"Zones":null})")) << json;
}

TEST(Certificate, KeysReadWithoutRegardToCaseAndNullLeavesFieldsEmpty) {
    const auto c = record::FromJSON<Certificate>(
        R"({"certificatename":"x","PAGESIZE":"a5","pageformat":"landscape","fields":null,"zones":[],)"
        R"("Holes":null,"Unknown":{"a":[1]}})");
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->Name, "x");
    EXPECT_EQ(c->PageSize, PageSize::kA5);
    EXPECT_EQ(c->PageFormat, PageFormat::kLandscape);
    EXPECT_FALSE(c->Elements);
    ASSERT_TRUE(c->Zones);
    EXPECT_TRUE(c->Zones->empty());
    EXPECT_EQ(c->Holes, 0);
}

TEST(Certificate, PageSizeAndFormatTexts) {
    const struct {
        const char* json;  // value of "PageSize"
        PageSize read;
        const char* written;
    } sizes[] = {
        {R"("A4")", PageSize::kA4, "A4"},
        {R"("letter")", PageSize::kLetter, "Letter"},
        {R"("LEGAL")", PageSize::kLegal, "Legal"},
        {R"("a6")", PageSize::kA6, "A6"},
        {R"("userdefined")", PageSize::kUserDefined, "UserDefined"},
        {R"("B5")", PageSize::kUserDefined, "UserDefined"},
        {R"("")", PageSize::kUserDefined, "UserDefined"},
        {"null", PageSize::kUserDefined, "UserDefined"},
    };
    for (const auto& s : sizes) {
        const auto c = record::FromJSON<Certificate>(std::string(R"({"PageSize":)") + s.json + "}");
        ASSERT_TRUE(c) << s.json;
        EXPECT_EQ(c->PageSize, s.read) << s.json;
        EXPECT_NE(record::ToJSON(*c).find(std::string(R"("PageSize":")") + s.written + "\""), std::string::npos);
    }
    EXPECT_NE(record::ToJSON(Certificate{.PageSize = PageSize{12}}).find(R"("PageSize":"UserDefined")"),
              std::string::npos);

    EXPECT_NE(record::ToJSON(Certificate{.PageFormat = PageFormat{2}}).find(R"("PageFormat":"",)"), std::string::npos);
    for (const char* keeps : {R"("")", R"("upright")", "null"}) {
        Certificate c{.PageFormat = PageFormat::kLandscape};
        ASSERT_TRUE(record::ReadJSON(std::string(R"({"PageFormat":)") + keeps + "}", c)) << keeps;
        EXPECT_EQ(c.PageFormat, PageFormat::kLandscape) << keeps;
    }
}

TEST(Certificate, PageSizeOrFormatThatIsNoStringMakesTheLayoutUnreadable) {
    for (const char* json : {R"({"PageSize":3})", R"({"PageSize":true})", R"({"PageFormat":1})", R"({"PageFormat":{}})",
                             R"({"Holes":"1"})", R"({"Fields":[{"Left":"x"}]})", "{"}) {
        const auto c = record::FromJSON<Certificate>(json);
        ASSERT_FALSE(c) << json;
        EXPECT_NE(c.error().Text().find("json: "), std::string::npos) << c.error().Text();
    }
    EXPECT_EQ(record::FromJSON<Certificate>(R"({"PageSize":3})").error().Text(),
              "json: cannot read number into Certificate.PageSize (wants string)");
}

TEST(Certificate, LegacyXMLFixture) {
    const auto c = record::FromXML<Certificate>(Testdata("certificate.xml"));
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->Name, "Urkunde");
    EXPECT_EQ(c->PageSize, PageSize::kA4);
    EXPECT_EQ(c->PageFormat, PageFormat::kLandscape);
    EXPECT_EQ(c->CutLeft, 3);
    EXPECT_EQ(c->Holes, 1);
    EXPECT_TRUE(c->RGBBlackToCMYK);
    EXPECT_EQ(c->Copies, -2);
    ASSERT_TRUE(c->Elements);
    ASSERT_EQ(c->Elements->size(), 2U);
    const Element& e = (*c->Elements)[0];
    EXPECT_EQ(e.Data, "[FLName]");
    EXPECT_EQ(e.Left, MM(20.5));
    EXPECT_EQ(e.FontSize, 24);
    EXPECT_TRUE(e.FontBold);
    EXPECT_EQ(e.VAlignment, 1);
    EXPECT_EQ(e.Page, 2);
    EXPECT_EQ(e.DynamicFormat, "[Format]");
    EXPECT_EQ(e.BarcodeType, ElementBarcodeType::kCode128);
    EXPECT_EQ((*c->Elements)[1].Data, "Finisher & friends");
    ASSERT_TRUE(c->Zones);
    ASSERT_EQ(c->Zones->size(), 1U);
    EXPECT_EQ((*c->Zones)[0].Type, "Items");
    EXPECT_EQ(c->PageCount(), 2);
}

TEST(Certificate, XMLPageSizeIsReadAsText) {
    const auto digit = record::FromXML<Certificate>("<c><PageSize>3</PageSize></c>");
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->PageSize, PageSize::kUserDefined);
    Certificate c{.PageFormat = PageFormat::kLandscape};
    ASSERT_TRUE(record::ReadXML("<c><PageFormat>Quer</PageFormat></c>", c));
    EXPECT_EQ(c.PageFormat, PageFormat::kLandscape);
    EXPECT_FALSE(record::FromXML<Certificate>("<c><Holes>x</Holes></c>"));
}

TEST(Certificate, PageCountIsTheHighestElementPage) {
    EXPECT_EQ(Certificate{}.PageCount(), 1);
    Certificate c{.Elements = std::vector<Element>{{.Page = 1}, {.Page = 3}, {.Page = 0}}};
    EXPECT_EQ(c.PageCount(), 3);
    c.Elements = std::vector<Element>{{.Page = -4}};
    EXPECT_EQ(c.PageCount(), 1);
}

TEST(Certificate, WidthAndHeight) {
    const struct {
        PageSize size;
        PageFormat format;
        std::int64_t pageWidth, pageHeight;
        double width, height;
    } cases[] = {
        {PageSize::kA4, PageFormat::kPortrait, 0, 0, 210, 297},
        {PageSize::kA4, PageFormat::kLandscape, 0, 0, 297, 210},
        {PageSize::kA1, PageFormat::kPortrait, 0, 0, 594, 841},  // the layouts' A1 is 841 mm high
        {PageSize::kLetter, PageFormat::kPortrait, 0, 0, 215.9, 279.4},
        {PageSize::kLegal, PageFormat::kLandscape, 0, 0, 355.6, 215.9},
        {PageSize::kA6, PageFormat::kPortrait, 0, 0, 105, 148},
        {PageSize::kUserDefined, PageFormat::kPortrait, 100, 50, 100, 50},
        {PageSize::kUserDefined, PageFormat::kLandscape, 100, 50, 50, 100},
        {PageSize{12}, PageFormat::kPortrait, 100, 50, 0, 0},
        {PageSize::kA5, PageFormat{2}, 0, 0, 148, 210},
    };
    for (const auto& c : cases) {
        const Certificate layout{
            .PageSize = c.size, .PageFormat = c.format, .PageHeight = c.pageHeight, .PageWidth = c.pageWidth};
        EXPECT_EQ(layout.GetWidth(), MM(c.width)) << static_cast<int>(c.size) << "/" << static_cast<int>(c.format);
        EXPECT_EQ(layout.GetHeight(), MM(c.height)) << static_cast<int>(c.size) << "/" << static_cast<int>(c.format);
    }
    EXPECT_EQ(Width(PageSize::kLegal), MM(215.9));
    EXPECT_EQ(Height(PageSize::kLegal), MM(355.6));
    EXPECT_EQ(Height(PageSize::kUserDefined), Decimal{});
}

std::vector<Hole> Holes(std::initializer_list<std::pair<double, double>> mm) {
    std::vector<Hole> holes;
    for (const auto& [x, y] : mm) holes.push_back({MM(x), MM(y)});
    return holes;
}

TEST(Certificate, HolesPerPattern) {
    // A4 portrait (210 x 297 mm) with cuts left 2, top 3, right 4, bottom 5 unless said otherwise.
    const auto layout = [](std::int64_t pattern, std::string special = {}) {
        return Certificate{.PageSize = PageSize::kA4,
                           .CutLeft = 2,
                           .CutTop = 3,
                           .CutBottom = 5,
                           .CutRight = 4,
                           .Holes = pattern,
                           .SpecialHoles = std::move(special)};
    };
    const Certificate uncut{.PageSize = PageSize::kA4, .Holes = 1};
    EXPECT_EQ(uncut.GetHoles(), Holes({{9, 9}, {201, 9}, {9, 288}, {201, 288}}));
    EXPECT_EQ(layout(1).GetHoles(), Holes({{11, 12}, {197, 12}, {11, 283}, {197, 283}}));
    // Middle of the cut page: 2 + (210 - 2 - 4) / 2 = 104.
    EXPECT_EQ(layout(2).GetHoles(), Holes({{11, 12}, {197, 12}, {94, 283}, {114, 283}}));
    EXPECT_EQ(layout(3).GetHoles(), Holes({{32, 282.5},
                                           {32, 270},
                                           {176, 282.5},
                                           {176, 270},
                                           {32, 250.5},
                                           {32, 238},
                                           {176, 250.5},
                                           {176, 238},
                                           {11, 95},
                                           {197, 95},
                                           {11, 227},
                                           {197, 227}}));
    EXPECT_EQ(layout(4).GetHoles(),
              Holes({{32, 282.5}, {32, 270}, {176, 282.5}, {176, 270}, {11, 97}, {197, 97}, {11, 259}, {197, 259}}));
    EXPECT_EQ(layout(99, "10:20; 5 : 7 ;nocolon;0:5;3:abc;4:2:9").GetHoles(), Holes({{12, 23}, {7, 10}, {6, 5}}));
    EXPECT_EQ(layout(99, "").GetHoles(), Holes({}));
    EXPECT_EQ(layout(5).GetHoles(), Holes({}));
    EXPECT_EQ(layout(0).GetHoles(), Holes({}));
}

TEST(Certificate, CustomHolesRoundHalvesToEven) {
    // 2 + 1.03125 = 3.03125 and 1.09375 lie halfway between two ten-thousandths.
    const Certificate c{.CutLeft = 2, .Holes = 99, .SpecialHoles = "1.03125:1.09375"};
    EXPECT_EQ(c.GetHoles(), (std::vector<Hole>{{Decimal::FromRaw(30312), Decimal::FromRaw(10938)}}));
}

}  // namespace
}  // namespace eventmodel::certificate
