#include "tavro/pkg/event/certificates/certificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::certificates {
namespace {

namespace variant = eventmodel::variant;
namespace record = eventmodel::record;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificate::PageFormat;
using eventmodel::certificate::PageSize;

using eventtest::CodeAndText;
using eventtest::PDFText;

TEST(SetPageSize, Table) {
    struct Case {
        PageSize size;
        PageFormat format;
        std::int64_t storedW, storedH, wantW, wantH;
    };
    const Case cases[] = {
        {PageSize::kA4, PageFormat::kPortrait, 0, 0, 210, 297},
        {PageSize::kA4, PageFormat::kLandscape, 0, 0, 297, 210},
        {PageSize::kA1, PageFormat::kPortrait, 1, 1, 594, 840},
        {PageSize::kLetter, PageFormat::kPortrait, 0, 0, 216, 279},
        {PageSize::kLegal, PageFormat::kLandscape, 0, 0, 356, 216},
        {PageSize::kA6, PageFormat::kPortrait, 0, 0, 105, 148},
        {PageSize::kUserDefined, PageFormat::kLandscape, 100, 50, 100, 50},  // kept as stored
        {PageSize(42), PageFormat::kLandscape, 100, 50, 50, 100},            // only exchanged
    };
    for (const auto& c : cases) {
        Certificate l;
        l.PageSize = c.size;
        l.PageFormat = c.format;
        l.PageWidth = c.storedW;
        l.PageHeight = c.storedH;
        setPageSize(l);
        EXPECT_EQ(l.PageWidth, c.wantW) << int(c.size);
        EXPECT_EQ(l.PageHeight, c.wantH) << int(c.size);
    }
}

TEST(Unmarshal, JSONKeepsItsNameXMLTakesTheStoredOne) {
    auto json = Unmarshal(R"({"CertificateName":"Inside","PageSize":"A5"})", "Stored");
    ASSERT_TRUE(json) << json.error().Text();
    EXPECT_EQ(json->Name, "Inside");
    EXPECT_EQ(json->PageWidth, 148);
    auto xml = Unmarshal(
        "<Certificate><CertificateName>Inside</CertificateName><PageSize>A4</PageSize>"
        "<Element><Type>1</Type><Data>Hi</Data></Element></Certificate>",
        "Stored");
    ASSERT_TRUE(xml) << xml.error().Text();
    EXPECT_EQ(xml->Name, "Stored");
    EXPECT_EQ(xml->PageHeight, 297);
    ASSERT_TRUE(xml->Elements);
    ASSERT_EQ(xml->Elements->size(), 1u);
    EXPECT_EQ((*xml->Elements)[0].Data, "Hi");
}

TEST(Unmarshal, BadInput) {
    struct Case {
        const char* text;
        std::string prefix;
    };
    const Case cases[] = {
        {R"({"CertificateName":)", "error unmarshalling json certificate: "},
        {R"({"PageSize":17})", "error unmarshalling json certificate: "},
        {"<Certificate><PageHeight>x</Certificate>", "error unmarshalling xml certificate: "},
        {"", "empty certificate"},
    };
    for (const auto& c : cases) {
        auto r = Unmarshal(c.text, "X");
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << r.error().Text();
        // The decoder's own message follows ours.
        if (c.prefix.ends_with(": ")) {
            EXPECT_GT(r.error().Text().size(), c.prefix.size()) << c.text;
        }
    }
}

TEST(NextModID, RandomStartThenUpAndWrap) {
    const auto fixed = [] { return std::int64_t(777); };
    EXPECT_EQ(nextModID(0, fixed), 777);
    EXPECT_EQ(nextModID(5, fixed), 6);
    EXPECT_EQ(nextModID(1999999999, fixed), 2000000000);
    EXPECT_EQ(nextModID(2000000000, fixed), 1);
    for (int i = 0; i < 50; ++i) {
        const auto r = nextModID(0, {});
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1000000000);
    }
}

TEST(IDFilter, Table) {
    struct Case {
        const char* name;
        std::int64_t value;
        const char* want;  // nullptr: refused
    };
    const Case cases[] = {
        {"pid", 17, "[ID]=17"},        {"PID", 17, "[ID]=17"},
        {"bib", 17, "[bib]=17"},       {"Field_2.x", -3, "[Field_2.x]=-3"},
        {"bib]=1 OR [ID", 1, nullptr}, {"", 1, nullptr},
        {"Last name", 1, nullptr},
    };
    for (const auto& c : cases) {
        auto r = idFilter(c.name, c.value);
        if (!c.want) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(CodeAndText(r.error()), "400 invalid identifier");
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.want);
        }
    }
}

TEST(PreviewValue, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bib", "1234"},
        {"bIB", "1234"},
        {"Lastname", "Lastname"},
        {"Bibformat(quersumme([Bib]))", "Bib"},
        {"format(quersumme([Bib]))", "format(quersumme([Bib]))"},
    };
    for (const auto& [field, want] : cases) EXPECT_EQ(previewValue(field), want) << field;
}

// One event with the layout "Finisher": a 50 x 30 mm page with the participant's last name.
class Layouts : public ::testing::Test {
protected:
    Layouts() {
        pics = std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "17"});
        Certificate l;
        l.Name = "Finisher";
        l.PageSize = PageSize::kUserDefined;
        l.PageWidth = 50;
        l.PageHeight = 30;
        l.Elements = std::vector<Element>{{.Type = ElementType::kFieldText,
                                           .Data = "Lastname",
                                           .Left = eventmodel::decimal::FromInt(2),
                                           .Top = eventmodel::decimal::FromInt(2),
                                           .Width = eventmodel::decimal::FromInt(40),
                                           .Height = eventmodel::decimal::FromInt(10),
                                           .FontName = "Sans",
                                           .FontSize = 12,
                                           .Page = 1}};
        ev.SetSetting("Certificate_Finisher", variant::RString(record::ToJSON(l)));
        ev.SetSetting("CertificateModID_Finisher", variant::RInt(41));
    }
    Command make() {
        return Command(ev.Client(), pics,
                       {.fonts = eventtest::SansFonts({"Sans"}), .random = [] { return std::int64_t(500); }});
    }
    std::string setting(std::string_view name) {
        auto v = ev.Setting(name);
        return v ? variant::ToString(*v) : "<none>";
    }
    void failReads(std::string_view match) {
        ev.AnswerData("settings/getsettings", std::string(match), {.Code = -500, .Body = R"({"error":"down"})"});
        ev.Changed();
    }
    static std::int64_t width(const errors::Result<std::string>& png) {
        if (!png) return -1;
        auto p = lib::helpers::ProbePicture(*png);
        return p ? p->width : -2;
    }

    eventtest::Event ev;
    std::shared_ptr<pictures::Command> pics;
};

TEST_F(Layouts, SaveRaisesTheChangeIDNewStartsAtRandom) {
    Command c = make();
    auto l = c.Get("Finisher");
    ASSERT_TRUE(l) << l.error().Text();
    ASSERT_FALSE(c.Save(*l));
    EXPECT_EQ(setting("CertificateModID_Finisher"), "42");
    EXPECT_EQ(*c.GetEtag("Finisher"), "42");

    ev.SetSetting("EventCountry", variant::RInt(840));
    auto fresh = c.New("Letter");
    ASSERT_TRUE(fresh) << fresh.error().Text();
    EXPECT_EQ(setting("CertificateModID_Letter"), "500");
    auto back = c.Get("Letter");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->PageSize, PageSize::kLetter);
    EXPECT_EQ(back->PageWidth, 216);
    EXPECT_EQ(back->PageHeight, 279);
    EXPECT_EQ(CodeAndText(ErrorOf(c.New("finisher"))), "400 certificate finisher already existing");
    EXPECT_EQ(*c.GetEtag("None"), "0");
}

TEST_F(Layouts, GetErrors) {
    Command c = make();
    ev.SetSetting("Certificate_Broken", variant::RString(R"({"Fields":[{"Type":"x"}]})"));
    EXPECT_EQ(CodeAndText(ErrorOf(c.Get(""))), "400 no name given");
    EXPECT_EQ(CodeAndText(ErrorOf(c.Get("None"))), "404 certificate invalid");
    auto broken = c.Get("Broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().Text().starts_with("error unmarshalling json certificate: ")) << broken.error().Text();
    EXPECT_FALSE(ev.Client()->Cache()->Get<Certificate>(kCacheLayouts, "Broken", 0));
}

TEST_F(Layouts, CachedLayoutOnlyWhenTheChangeIDCannotBeRead) {
    Command c = make();
    ev.SetSetting("Certificate_Plain", variant::RString(R"({"CertificateName":"Plain","PageSize":"A4"})"));
    ASSERT_TRUE(c.Get("Plain"));  // no change ID: cached under 0
    ev.SetSetting("Certificate_Plain", variant::RString(R"({"CertificateName":"Plain","PageSize":"A5"})"));
    ev.Changed();
    auto fresh = c.Get("Plain");  // the change ID reads (empty): the cache is not asked
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->PageSize, PageSize::kA5);
    ev.SetSetting("Certificate_Plain", variant::RString(R"({"CertificateName":"Plain","PageSize":"A3"})"));
    failReads("CertificateModID_Plain");
    auto cached = c.Get("Plain");
    ASSERT_TRUE(cached) << cached.error().Text();
    EXPECT_EQ(cached->PageSize, PageSize::kA5);
}

TEST_F(Layouts, RenameAndCopyKeepEverythingOnFailure) {
    Command c = make();
    ev.AnswerData("settings/savesettings", "Moved", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(c.Rename("Finisher", "Moved"));
    EXPECT_NE(setting("Certificate_Finisher"), "<none>");
    EXPECT_EQ(setting("CertificateModID_Finisher"), "41");

    ASSERT_FALSE(c.Copy("Finisher", "Second"));
    EXPECT_EQ(setting("CertificateModID_Second"), "500");  // a change ID of its own
    ASSERT_FALSE(c.Rename("Second", "Third"));
    EXPECT_EQ(setting("Certificate_Second"), "<none>");
    EXPECT_EQ(setting("CertificateModID_Second"), "<none>");
    EXPECT_EQ(c.Get("Third")->Name, "Third");
    EXPECT_EQ(CodeAndText(c.Rename("Third", "finisher")), "400 certificate finisher already existing");
}

TEST_F(Layouts, ThumbnailOfUploadedPDFGoesToThePictures) {
    Command c = make();
    auto upload = c.Thumbnail("scan.pdf/", 100, 110, nullptr);
    ASSERT_FALSE(upload);
    EXPECT_EQ(CodeAndText(upload.error()), "404 picture scan.pdf not found");
    for (const auto& r : ev.Log()) EXPECT_EQ(r.Body.find("Certificate_"), std::string::npos) << r.Path;
    // Another letter case is an ordinary layout name.
    EXPECT_EQ(CodeAndText(ErrorOf(c.Thumbnail("scan.PDF/", 100, 110, nullptr))), "404 certificate invalid");
}

TEST_F(Layouts, ThumbnailIsRenderedOncePerChangeIDAndSize) {
    Command c = make();
    auto png = c.Thumbnail("Finisher", 100, 100, nullptr);
    ASSERT_TRUE(png) << png.error().Text();
    EXPECT_EQ(width(png), 100);
    auto hit = ev.Client()->Cache()->Get<std::string>(kCacheThumbs, "Finisher_100x100", 41);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, *png);
}

TEST_F(Layouts, ResolutionsAreHeld) {
    Command c = make();
    // The page is 50 mm wide: pixels = 50 / 25.4 x dpi.
    struct Case {
        std::int64_t asked;
        std::int64_t want;
        bool preview;
    };
    const Case cases[] = {{10, 71, true}, {1000, 1181, true}, {100, 197, true}, {0, 295, false}, {72, 142, false}};
    ev.AnswerData("data/list", "[ID]=5", {.Code = 1, .Body = R"([["5","5","Muster"]])"});
    for (const auto& cs : cases) {
        auto png = cs.preview ? c.PreviewJPG("Finisher", 1, cs.asked, nullptr)
                              : c.CreateJPG("Finisher", "pid", 5, 1, cs.asked, nullptr);
        ASSERT_TRUE(png) << png.error().Text();
        EXPECT_NEAR(double(width(png)), double(cs.want), 1.0) << cs.asked;
    }
}

TEST_F(Layouts, SingleCertificates) {
    Command c = make();
    ev.AnswerData("data/list", "[bib]=17", {.Code = 1, .Body = R"([["17","3","Muster"]])"});
    ev.AnswerData("data/list", "[bib]=18", {.Code = 1, .Body = "[]"});

    auto pdf = c.CreatePDF("Finisher", "bib", 17, nullptr);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_NE(PDFText(*pdf).find("Muster"), std::string::npos);

    auto none = c.CreatePDF("Finisher", "bib", 18, nullptr);  // one empty page, no error
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(CodeAndText(ErrorOf(c.CreateJPG("Finisher", "bib", 18, 1, 0, nullptr))), "404 record not found");
    EXPECT_EQ(CodeAndText(ErrorOf(c.CreateHTML("Finisher", "bib", 18, 1, nullptr, {}))), "404 record not found");
    EXPECT_EQ(CodeAndText(ErrorOf(c.CreatePDF("Finisher", "bib]=18 OR [x", 1, nullptr))), "400 invalid identifier");
    EXPECT_EQ(CodeAndText(ErrorOf(c.CreatePDF("", "bib", 1, nullptr))), "400 no name given");

    auto html = c.CreateHTML("Finisher", "bib", 17, 0, nullptr, {});  // page 0 is page 1
    ASSERT_TRUE(html) << html.error().Text();
    EXPECT_NE(html->find("Muster"), std::string::npos);
}

// The web server's chip-position setting reaches the documents: a chip barcode of the old form is
// looked up at the service it names.
TEST_F(Layouts, ChipBarcodesAskTheChipPositionServiceOfTheSetting) {
    std::atomic<int> asked{0};
    std::string target;
    lib::helpers::testserver::LoopbackHTTPServer service([&](const lib::helpers::testserver::Request& r) {
        ++asked;
        target = r.target;
        return lib::helpers::testserver::Response(200, "application/json", "17");
    });
    Certificate l;
    l.Name = "Bib";
    l.PageSize = PageSize::kUserDefined;
    l.PageWidth = 100;
    l.PageHeight = 150;
    const auto mm = [](int v) { return eventmodel::decimal::FromInt(v); };
    l.Elements = std::vector<Element>{{.Type = ElementType::kRectangle,
                                       .Left = mm(10),
                                       .Top = mm(60),
                                       .Width = mm(40),
                                       .Height = mm(80),
                                       .FontColorCMYK = "chip",
                                       .Page = 1},
                                      {.Type = ElementType::kChipBarcode,
                                       .Data = "Transponder1",
                                       .Left = mm(10),
                                       .Top = mm(10),
                                       .Width = mm(60),
                                       .Height = mm(15),
                                       .Page = 1}};
    ev.SetSetting("Certificate_Bib", variant::RString(record::ToJSON(l)));
    ev.SetSetting("ZV_OrderID", variant::RInt(73));
    ev.AnswerData("data/list", "[bib]=17", {.Code = 1, .Body = R"([["17","3","*Old* 37"]])"});
    Command c = make();

    const lib::zvbase::Settings before = lib::zvbase::Current();
    lib::zvbase::Settings s = before;
    s.ChipPositions.Address = "";
    lib::zvbase::Set(s);
    EXPECT_NE(ErrorOf(c.CreatePDF("Bib", "bib", 17, nullptr)).Text().find("chip position service address not set"),
              std::string::npos);
    s.ChipPositions.Address = service.URL("");
    lib::zvbase::Set(s);
    auto pdf = c.CreatePDF("Bib", "bib", 17, nullptr);
    lib::zvbase::Set(before);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(target.starts_with("/chippositions/set?position=")) << target;
}

// An event copied to a new ID keeps its participants' upload values ("/upload/<old ID>/<key>"): the
// copy's certificates print those photos from the uploads that came with it.
TEST(CopiedEvent, PrintsThePhotosItsParticipantsUploadedBeforeTheCopy) {
    lib::testsupport::TempDir data("copiedevent");
    std::filesystem::create_directories(data.Path() / "RegUpload" / "17");
    ASSERT_TRUE(data.Write("RegUpload/17/PHOTO1.dat", "me.jpg\r\n" + lib::helpers::imagetest::MakeJpeg(40, 30)));
    eventtest::Event ev;
    auto pics = std::make_shared<pictures::Command>(
        ev.Client(), pictures::Options{.dataPath = data.Path().string(), .eventID = "4712"});
    Certificate l;
    l.Name = "Photo";
    l.PageSize = PageSize::kUserDefined;
    l.PageWidth = 50;
    l.PageHeight = 30;
    l.Elements = std::vector<Element>{{.Type = ElementType::kPictureField,
                                       .Data = "Photo",
                                       .Left = eventmodel::decimal::FromInt(2),
                                       .Top = eventmodel::decimal::FromInt(2),
                                       .Width = eventmodel::decimal::FromInt(40),
                                       .Height = eventmodel::decimal::FromInt(20),
                                       .Page = 1}};
    ev.SetSetting("Certificate_Photo", variant::RString(record::ToJSON(l)));
    ev.AnswerData("data/list", "[bib]=5", {.Code = 1, .Body = R"([["5","9","/upload/17/PHOTO1"]])"});
    Command c(ev.Client(), pics, {.fonts = eventtest::SansFonts({"Sans"})});

    auto before = c.CreatePDF("Photo", "bib", 5, nullptr);
    ASSERT_FALSE(before) << "the copy has no uploads yet";
    ASSERT_FALSE(pictures::CopyUploads(data.Path().string(), "17", "4712"));
    auto pdf = c.CreatePDF("Photo", "bib", 5, nullptr);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_NE(pdf->find("/Subtype /Image"), std::string::npos);
    // Only the event's own uploads, and only under its own ID or one it was copied from.
    EXPECT_EQ(errors::No(ErrorOf(pics->GetPicture("/upload/17/OTHER1"))), 404);
    EXPECT_EQ(errors::No(ErrorOf(pics->GetPicture("/upload/18/PHOTO1"))), 404) << "18 is no event it was copied from";
    EXPECT_EQ(errors::No(pictures::CopyUploads(data.Path().string(), "../17", "4712")), 400);
}

}  // namespace
}  // namespace tavro::event::certificates
