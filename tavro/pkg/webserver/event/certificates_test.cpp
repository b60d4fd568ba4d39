#include <gtest/gtest.h>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/certificateset/certificateset.h"
#include "eventmodel/record/record.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/text.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/require.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/labels/labels.h"
#include "tavro/pkg/webserver/event/documents_test.h"

namespace tavro::webserver::event {
namespace {

namespace variant = eventmodel::variant;
namespace certificate = eventmodel::certificate;
using eventmodel::decimal::FromInt;

TEST(PictureURL, PDFPicturesAsLargeThumbnails) {
    EXPECT_EQ(PictureURL("ev1", "logo.png"), "/_ev1/api/pictures/get?name=logo.png");
    EXPECT_EQ(PictureURL("ev1", "my\\a b&c.png"), "/_ev1/api/pictures/get?name=my%5Ca+b%26c.png");
    EXPECT_EQ(PictureURL("ev1", "Scan.PDF"), "/_ev1/api/pictures/thumbnail?name=Scan.PDF&maxwidth=1024&maxheight=1024");
}

// The layout "Finisher" (the last name and the picture "logo.jpg"), a set "Finishers" of it, a label
// sheet, and the participants the fake answers.
struct CertificateRoutes : ::testing::Test, docstest::Docs {
    CertificateRoutes() {
        certificate::Certificate l;
        l.Name = "Finisher";
        l.PageSize = certificate::PageSize::kUserDefined;
        l.PageWidth = 100;
        l.PageHeight = 60;
        l.Elements = std::vector<certificate::Element>{
            {.Type = certificate::ElementType::kFieldText,
             .Data = "Lastname",
             .Left = FromInt(5),
             .Top = FromInt(5),
             .Width = FromInt(80),
             .Height = FromInt(10),
             .FontName = "DejaVu Sans",
             .FontSize = 14,
             .Page = 1},
            {.Type = certificate::ElementType::kPictureFile,
             .Data = "logo.jpg",
             .Left = FromInt(5),
             .Top = FromInt(20),
             .Width = FromInt(20),
             .Height = FromInt(20),
             .Page = 1},
        };
        ev.SetSetting("Certificate_Finisher", variant::RString(eventmodel::record::ToJSON(l)));
        ev.SetSetting("CertificateModID_Finisher", variant::RInt(41));
        auto set = eventmodel::certificateset::Starting();
        set.Name = "Finishers";
        set.Certificate = "Finisher";
        ev.SetSetting("CertificateSet_Finishers", variant::RString(eventmodel::record::ToJSON(set)));
        ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["17","5","Muster"]])"});
        const auto logo = Post("pictures/import?name=logo.jpg", lib::helpers::imagetest::MakeJpeg(40, 40));
        if (logo.status != 200) throw std::runtime_error(logo.body);
    }
    // Returns whether a data request carried the text in its query or body.
    bool Filtered(const std::string& text) {
        for (const auto& r : ev.Log()) {
            if (r.Path != "data/list") continue;
            if (r.Body.find(text) != std::string::npos) return true;
            for (const auto& [k, v] : r.Query) {
                if (v.find(text) != std::string::npos) return true;
            }
        }
        return false;
    }
    // Returns whether pdftoppm renders the PDF.
    bool Renders(const std::string& pdf) {
        const std::string file = File("doc.pdf", pdf);
        return lib::testsupport::CommandOutput("pdftoppm -r 20 -png '" + file + "' '" +
                                               (data.Path() / "page").string() + "'") &&
               std::filesystem::exists(data.Path() / "page-1.png");
    }
};

TEST_F(CertificateRoutes, FormatsInAnyCase) {
    struct Case {
        std::string format, type;
    } cases[] = {
        {"HTML", "text/html"},      {"Htm", "text/html"},       {"JPEG", "image/jpg"},   {"jpg", "image/jpg"},
        {"png", "application/pdf"}, {"pdf", "application/pdf"}, {"", "application/pdf"},
    };
    for (const auto& c : cases) {
        const auto a = Get("certificates/create?name=Finisher&bib=17&format=" + c.format);
        ASSERT_EQ(a.status, 200) << c.format << ": " << a.body;
        EXPECT_EQ(a.Header("Content-Type"), c.type) << c.format;
    }
    EXPECT_TRUE(Get("certificates/create?name=Finisher&bib=17&format=jpg").body.starts_with("\x89PNG"));
    const auto pdf = Get("certificates/create?name=Finisher&bib=17");
    EXPECT_TRUE(Renders(pdf.body));
    const auto text = lib::testsupport::CommandOutput("pdftotext '" + File("c.pdf", pdf.body) + "' -");
    EXPECT_NE(text.value_or("").find("Muster"), std::string::npos);
}

TEST_F(CertificateRoutes, PIDBeforeBib) {
    struct Case {
        std::string query, filter;
    } cases[] = {
        {"pid=5&bib=12", "[ID]=5"},
        {"pid=0&bib=12", "[bib]=12"},
        {"", "[bib]=0"},
    };
    for (const auto& c : cases) {
        (void)Get("certificates/create?name=Finisher&" + c.query);
        EXPECT_TRUE(Filtered(c.filter)) << c.query;
    }
    EXPECT_FALSE(Filtered("[bib]=12) AND"));
}

TEST_F(CertificateRoutes, ThumbnailsByChangeNumberRenderedAnewAfterASave) {
    for (const std::string route :
         {"certificates/thumbnail?name=Finisher", "certificatesets/thumbnail?name=Finishers"}) {
        const auto a = Get(route + "&maxWidth=80&maxHeight=80");
        ASSERT_EQ(a.status, 200) << route << ": " << a.body;
        EXPECT_EQ(a.Header("Content-Type"), "Image");
        EXPECT_EQ(a.Header("Etag"), "41");
        EXPECT_EQ(a.Header("Cache-Control"), "max-age=5, must-revalidate");
        EXPECT_TRUE(a.body.starts_with("\x89PNG"));
        const auto held = Get(route, {"If-None-Match: 41"});
        EXPECT_EQ(held.status, 304) << route;
        EXPECT_EQ(held.body, "");
        EXPECT_EQ(held.Header("Cache-Control"), "max-age=5, must-revalidate");
    }
    auto l = conn->Certificates->Get("Finisher");
    ASSERT_TRUE(l);
    l->PageWidth = 200;
    ASSERT_FALSE(conn->Certificates->Save(*l));
    const auto after = Get("certificates/thumbnail?name=Finisher&maxWidth=80&maxHeight=80", {"If-None-Match: 41"});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.Header("Etag"), "42");
    EXPECT_EQ(Get("certificates/thumbnail?name=missing").status, 404);
}

TEST_F(CertificateRoutes, SetPDFCountAndLabels) {
    const auto a = Get("certificatesets/create?name=Fini&certificatesetname=shers&download=1&DoNotUpdatePrintStatus=1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(a.Header("Content-Disposition"), "attachment;filename=\"Finishers.pdf\"");
    EXPECT_TRUE(Renders(a.body));
    EXPECT_EQ(Get("certificatesets/create?name=nobody").status, 404);

    ev.AnswerData("data/count", "", {.Code = 1, .Body = "17"});
    const auto n = Get("certificatesets/count?name=Finishers&contest=3,x,5");
    EXPECT_EQ(n.status, 200);
    EXPECT_EQ(n.body, "17");
    EXPECT_EQ(n.Header("Content-Type").find("json"), std::string::npos);

    auto label = conn->Labels->New("Envelopes: A/B");
    ASSERT_TRUE(label) << label.error().Text();
    const auto sheet =
        Get("labels/create?name=" + lib::helpers::QueryEscape("Envelopes: A/B") + "&bibs=1-100&startx=2&starty=1");
    ASSERT_EQ(sheet.status, 200) << sheet.body;
    EXPECT_EQ(sheet.Header("Content-Disposition"), "inline;filename=\"Envelopes AB.pdf\"");
    EXPECT_TRUE(Renders(sheet.body));
    EXPECT_TRUE(Filtered("1-100") || Filtered("[Bib]>=1"));
    EXPECT_EQ(Get("labels/create?name=none").body, R"({"error":"label none not found"})");
}

TEST_F(CertificateRoutes, CheckFilters) {
    auto open = eventmodel::certificateset::Starting();
    open.Name = "All";
    open.Certificate = "Open";
    open.FilterOnlyFinishers = false;
    open.Sort1 = "";
    ASSERT_FALSE(conn->CertificateSets->Save(open));
    ev.Changed();
    // bib, ID, contest, then one column per set: "Finishers" has a filter, "All" none.
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["17","5","1","1",""],["18","6","2","0",""],["19","7"]])"});

    const auto both =
        Get("certificatesets/checkfilters?bib=0&names=" + lib::helpers::QueryEscape(R"(["Finishers","All"])"));
    ASSERT_EQ(both.status, 200) << both.body;
    EXPECT_EQ(both.body,
              R"([{"Bib":17,"PID":5,"Contest":1,"CSNames":["Finishers","All"],"CNames":["Finisher","Open"]},)"
              R"({"Bib":18,"PID":6,"Contest":2,"CSNames":["All"],"CNames":["Open"]}])"
              "\n");
    // One data request for all sets, with the filter of each as a field.
    EXPECT_EQ(ev.Count("data/list"), 1);

    struct Case {
        std::string query;
        long status;
        std::string body;
    } cases[] = {
        {"", 400, R"({"error":"no names given"})"},
        {"names=" + lib::helpers::QueryEscape("[]"), 200, "[]\n"},
        {"names=" + lib::helpers::QueryEscape(R"(["nope"])"), 404, R"({"error":"certificate set nope not found"})"},
        {"names=notjson", 500, ""},
    };
    for (const auto& c : cases) {
        const auto a = Get("certificatesets/checkfilters?" + c.query);
        EXPECT_EQ(a.status, c.status) << c.query << " " << a.body;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body) << c.query;
        }
    }
    (void)Get("certificatesets/checkfilters?bib=18&names=" + lib::helpers::QueryEscape(R"(["All"])"));
    EXPECT_TRUE(Filtered("[Bib]=18"));
}

TEST_F(CertificateRoutes, AnHTMLCertificateLoadsItsPicturesInABrowser) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
    const auto html = Get("certificates/create?name=Finisher&bib=17&format=html");
    ASSERT_EQ(html.status, 200) << html.body;
    EXPECT_NE(html.body.find("/_ev1/api/pictures/get?name=logo.jpg"), std::string::npos) << html.body;
    const std::string dom = lib::testsupport::DumpDOM(
        data,
        "http://127.0.0.1:" + std::to_string(Port()) + "/_ev1/api/certificates/create?name=Finisher&bib=17&format=html",
        "certificate");
    ASSERT_FALSE(dom.empty()) << "chromium did not run";
    EXPECT_NE(dom.find("Muster"), std::string::npos);
    EXPECT_FALSE(Asked("/_ev1/api/pictures/get?name=logo.jpg").empty()) << "the browser never asked for the picture";
}

}  // namespace
}  // namespace tavro::webserver::event
