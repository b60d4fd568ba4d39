#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>

#include "eventmodel/certificate/certificate.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/webserver/event/documents_test.h"

namespace tavro::webserver::event {
namespace {

namespace variant = eventmodel::variant;
using docstest::Docs;

// A one-page PDF of the media box, with a cross-reference table.
std::string OnePagePDF(double width, double height) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        fmt::format("<< /Type /Page /Parent 2 0 R /Resources << >> /MediaBox [0 0 {} {}] >>", width, height),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        at.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const std::size_t a : at) pdf += fmt::format("{:010} 00000 n \n", a);
    pdf += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
    return pdf;
}

std::string Multipart(const std::string& field, const std::string& fileName, const std::string& bytes,
                      const std::string& folder) {
    std::string b = "--BND\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n" + folder + "\r\n";
    b += "--BND\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--BND--\r\n";
    return b;
}
const std::vector<std::string> kMultipart = {"Content-Type: multipart/form-data; boundary=BND"};

TEST(PointsToMillimetres, FourPlacesFirstThenWhole) {
    struct Case {
        double points;
        std::int64_t mm;
    } cases[] = {
        {595.28, 210},     {841.89, 297}, {419.53, 148}, {0, 0}, {7.0863, 2},  // 2.49989 mm: 2.4999 at four places
        {7.08650079, 3},  // 2.49996 mm: 2.5000 at four places, then away from zero
        {-7.08650079, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(PointsToMillimetres(c.points), c.mm) << c.points;
}

struct PictureRoutes : ::testing::Test, Docs {
    // Imports the bytes as an event picture by the raw-body road.
    void Import(const std::string& name, const std::string& bytes) {
        const auto a = Post("pictures/import?name=" + name, bytes);
        ASSERT_EQ(a.status, 200) << name << ": " << a.body;
    }
};

TEST_F(PictureRoutes, GetThumbnailAndInfoAnswerFromTheTag) {
    const std::string jpeg = lib::helpers::imagetest::MakeJpeg(40, 30);
    Import("logo.jpg", jpeg);
    Import("scan.PDF", OnePagePDF(100, 100));

    const auto names = Get("pictures/names");
    EXPECT_EQ(names.body, "[\"logo.jpg\",\"scan.PDF\"]\n");

    const auto get = Get("pictures/get?name=logo.jpg&download=1");
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(get.body, jpeg);
    EXPECT_EQ(get.Header("Content-Type"), "Image");
    EXPECT_EQ(get.Header("Content-Disposition"), "attachment;filename=\"logo.jpg\"");
    EXPECT_EQ(get.Header("Cache-Control"), "max-age=30, must-revalidate");
    const std::string tag = get.Header("Etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(Get("pictures/get?name=scan.PDF").Header("Content-Type"), "application/pdf");
    EXPECT_EQ(Get("pictures/get?name=scan.PDF").Header("Content-Disposition"), "inline;filename=\"scan.PDF\"");

    struct Case {
        std::string route;
        std::string cache;
    } cases[] = {
        {"pictures/get?name=logo.jpg", "max-age=30, must-revalidate"},
        {"pictures/info?name=logo.jpg", "max-age=30, must-revalidate"},
        {"pictures/thumbnail?name=logo.jpg&maxwidth=20&maxheight=20", "max-age=60, must-revalidate"},
    };
    for (const auto& c : cases) {
        const auto fresh = Get(c.route);
        ASSERT_EQ(fresh.status, 200) << c.route << ": " << fresh.body;
        EXPECT_EQ(fresh.Header("Etag"), tag) << c.route;
        EXPECT_EQ(fresh.Header("Cache-Control"), c.cache) << c.route;
        const auto held = Get(c.route, {"If-None-Match: " + tag});
        EXPECT_EQ(held.status, 304) << c.route;
        EXPECT_EQ(held.body, "") << c.route;
        EXPECT_EQ(held.Header("Etag"), tag) << c.route;
        EXPECT_EQ(held.Header("Cache-Control"), c.cache) << c.route;
        EXPECT_EQ(held.Header("Content-Type"), "") << c.route;
        EXPECT_EQ(Get(c.route, {"If-None-Match: \"" + tag + "\""}).status, 200) << c.route;
    }
    EXPECT_EQ(Get("pictures/info?name=logo.jpg").body, "40;30;" + std::to_string(jpeg.size()));
    const auto thumb = Get("pictures/thumbnail?name=logo.jpg&maxwidth=20&maxheight=20");
    EXPECT_EQ(thumb.Header("Content-Type"), "Image");
    EXPECT_TRUE(thumb.body.starts_with("\x89PNG"));

    // A new upload is a new tag: the held copy is stale.
    Import("logo.jpg", lib::helpers::imagetest::MakeJpeg(20, 10));
    EXPECT_EQ(Get("pictures/get?name=logo.jpg", {"If-None-Match: " + tag}).status, 200);
}

TEST_F(PictureRoutes, SVGThumbnailsSayWhatTheyAre) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    Import("logo.svg", svg);
    const auto thumb = Get("pictures/thumbnail?name=logo.svg");
    ASSERT_EQ(thumb.status, 200) << thumb.body;
    EXPECT_EQ(thumb.Header("Content-Type"), "image/svg+xml");
}

TEST_F(PictureRoutes, OutsideAddressesOnLoopbackAreNeverFetched) {
    std::atomic<int> asked = 0;
    lib::helpers::testserver::LoopbackHTTPServer inside([&](const lib::helpers::testserver::Request&) {
        ++asked;
        return lib::helpers::testserver::Response(200, "image/png", "secret");
    });
    for (const std::string route : {"get", "thumbnail", "info"}) {
        const auto a = Get("pictures/" + route + "?name=" + lib::helpers::QueryEscape(inside.URL("/x.png")));
        EXPECT_GE(a.status, 400) << route << ": " << a.body;
        EXPECT_EQ(a.body.find("secret"), std::string::npos);
    }
    EXPECT_EQ(asked.load(), 0);
}

TEST_F(PictureRoutes, ImportChecks) {
    struct Case {
        std::string target, body;
        std::vector<std::string> headers;
        long status;
        std::string error;
    } cases[] = {
        {"pictures/import?name=readme", "x", {}, 400, "invalid file type"},
        {"pictures/import?name=a.png", "", {}, 400, "file empty"},
        {"pictures/import", "x", {}, 400, "no filename given"},
        {"pictures/import", Multipart("other", "a.png", "x", ""), kMultipart, 403, "no file given"},
        {"pictures/import", "not a form", kMultipart, 403, "no file given"},
        {"pictures/import", Multipart("file", "", "x", ""), kMultipart, 400, "no filename given"},
        {"pictures/import", Multipart("file", "a.png", "", ""), kMultipart, 400, "file empty"},
    };
    for (const auto& c : cases) {
        const auto a = Post(c.target, c.body, c.headers);
        EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
        EXPECT_EQ(a.body, "{\"error\":\"" + c.error + "\"}") << c.target;
    }
    EXPECT_EQ(Get("pictures/names").body, "[]\n");

    // A form into the owner's own folder.
    ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
    const auto a = Post("pictures/import", Multipart("file", "b.png", "PNGDATA", "my\\logos"), kMultipart);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(std::filesystem::exists(data.Path() / "UserData" / "7" / "logos" / "b.png"));
    EXPECT_EQ(Get("pictures/names?folder=" + lib::helpers::QueryEscape("my\\logos")).body, "[\"b.png\"]\n");
}

TEST_F(PictureRoutes, DeleteOnlyBelowTheOwnersFolder) {
    ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
    std::filesystem::create_directories(data.Path() / "UserData" / "7");
    std::filesystem::create_directories(data.Path() / "UserData" / "common");
    (void)File("UserData/7/mine.png", "m");
    (void)File("UserData/common/shared.png", "s");
    Import("event.png", "e");
    struct Case {
        std::string name;
        long status;
    } cases[] = {
        {"common\\shared.png", 403}, {"other\\x.png", 403},
        {"MY\\mine.png", 400},  // past the check; the pictures feature knows "my" only in lower case
        {"my\\mine.png", 200},       {"event.png", 200},
    };
    for (const auto& c : cases) {
        const auto a = Get("pictures/delete?name=" + lib::helpers::QueryEscape(c.name));
        EXPECT_EQ(a.status, c.status) << c.name << " " << a.body;
        if (c.status == 403) {
            EXPECT_EQ(a.body, R"({"error":"forbidden"})");
        }
    }
    EXPECT_TRUE(std::filesystem::exists(data.Path() / "UserData" / "common" / "shared.png"));
    EXPECT_FALSE(std::filesystem::exists(data.Path() / "UserData" / "7" / "mine.png"));
    EXPECT_EQ(Get("pictures/names").body, "[]\n");
}

struct PictureArchives : PictureRoutes {
    std::string Save(const lib::zvweb::testcurl::Reply& a) const { return File("all.zip", a.body); }
};

TEST_F(PictureArchives, FolderChecksAndTheEmptyFolder) {
    struct Case {
        std::string folder;
        long status;
        std::string body;
    } cases[] = {
        {"my\\..\\x", 400, R"({"error":"path traversal detected"})"},
        {"/etc", 400, R"({"error":"absolute path not allowed"})"},
        {"", 204, ""},
        {"nowhere\\x", 204, ""},  // a folder that is not allowed lists nothing
    };
    for (const auto& c : cases) {
        const auto a = Get("pictures/getall?folder=" + lib::helpers::QueryEscape(c.folder));
        EXPECT_EQ(a.status, c.status) << c.folder;
        EXPECT_EQ(a.body, c.body) << c.folder;
    }
}

TEST_F(PictureArchives, EventAndFolderPicturesUnderTheirBareNames) {
    const std::string big = lib::helpers::imagetest::MakeJpeg(300, 300, true);
    Import("a.jpg", big);
    Import("b.png", "bbbb");
    const auto a = Get("pictures/getall");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("Content-Type"), "application/zip");
    EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"allPictures.zip\"");
    EXPECT_EQ(a.Header("Cache-Control"), "max-age=30, must-revalidate");
    EXPECT_EQ(a.Header("ModJobID"), "");
    const std::string zip = Save(a);
    const auto test = lib::testsupport::CommandOutput("unzip -t '" + zip + "'");
    ASSERT_TRUE(test) << "unzip -t failed";
    EXPECT_EQ(lib::testsupport::CommandOutput("zipinfo -1 '" + zip + "'").value_or(""), "a.jpg\nb.png\n");
    EXPECT_EQ(lib::testsupport::CommandOutput("unzip -p '" + zip + "' a.jpg").value_or(""), big);

    ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
    std::filesystem::create_directories(data.Path() / "UserData" / "7" / "logos");
    (void)File("UserData/7/logos/club.png", "club");
    const auto folder = Get("pictures/getall?folder=" + lib::helpers::QueryEscape("my\\logos"));
    ASSERT_EQ(folder.status, 200);
    const std::string fz = Save(folder);
    EXPECT_EQ(lib::testsupport::CommandOutput("zipinfo -1 '" + fz + "'").value_or(""), "club.png\n");
    EXPECT_EQ(lib::testsupport::CommandOutput("unzip -p '" + fz + "' club.png").value_or(""), "club");
}

TEST_F(PictureArchives, ANameWithASlashCutsTheArchive) {
    Import("a.png", "first");
    ev.SetSetting("ListPictures_x/y.png", variant::RString("eQ=="));
    Import("z.png", "last");
    const auto a = Get("pictures/getall");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.code, CURLE_OK);  // the answer ends before its end
    const std::string zip = Save(a);
    EXPECT_FALSE(lib::testsupport::CommandOutput("unzip -t '" + zip + "'"));
    EXPECT_NE(a.body.find("a.png"), std::string::npos);
    EXPECT_EQ(a.body.find("z.png"), std::string::npos);
}

struct PDFLayouts : PictureRoutes {
    void Owner(int id) { ev.AnswerData("file/owner", "", {.Code = 1, .Body = std::to_string(id)}); }
    eventmodel::certificate::Certificate Layout(const std::string& name) {
        auto l = conn->Certificates->Get(name);
        if (!l) throw std::runtime_error(l.error().Text());
        return *l;
    }
};

TEST_F(PDFLayouts, AnOwner99PDFGetsItsLayoutAndSet) {
    Owner(99);
    Import("results.pdf", OnePagePDF(595.28, 841.89));
    const auto l = Layout("results.pdf/");
    EXPECT_EQ(l.PageSize, eventmodel::certificate::PageSize::kUserDefined);
    EXPECT_EQ(l.PageWidth, 210);
    EXPECT_EQ(l.PageHeight, 297);
    EXPECT_EQ(l.SheetWidth, 320);
    EXPECT_EQ(l.SheetHeight, 450);
    EXPECT_EQ(l.CutLeft + l.CutTop + l.CutRight + l.CutBottom, 8);
    EXPECT_EQ(l.Substrate, "Tyvek");
    EXPECT_TRUE(l.RGBBlackToCMYK);
    EXPECT_EQ(l.CMYKBlackValue, "0,0,0,100");
    EXPECT_EQ(l.Copies, 1);
    EXPECT_EQ(l.PrintMode, "4C");
    EXPECT_EQ(l.BlockSize, 250);
    auto set = conn->CertificateSets->Get("results.pdf");
    ASSERT_TRUE(set) << set.error().Text();
    EXPECT_EQ(set->Certificate, "results.pdf/");
    EXPECT_FALSE(set->FilterOnlyFinishers);

    // Another PDF takes the last such layout as it is, its page size included.
    Import("small.pdf", OnePagePDF(419.53, 595.28));
    EXPECT_EQ(Layout("small.pdf/").PageWidth, 210);
    EXPECT_EQ(conn->CertificateSets->Get("small.pdf")->Certificate, "small.pdf/");

    // Importing the same name again stores the picture and answers that the set exists.
    const std::string again = OnePagePDF(100, 100);
    const auto a = Post("pictures/import?name=results.pdf", again);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error":"certificate set results.pdf already existing"})");
    EXPECT_EQ(Get("pictures/get?name=results.pdf").body, again);
}

TEST_F(PDFLayouts, OthersGetNone) {
    struct Case {
        int owner;
        std::string target;
    } cases[] = {
        {7, "pictures/import?name=a.pdf"},
        {99, "pictures/import?name=b.PDF"},
        {99, "pictures/import?name=c.pdf&folder=common"},
    };
    std::filesystem::create_directories(data.Path() / "UserData" / "common");
    for (const auto& c : cases) {
        PDFLayouts::Owner(c.owner);
        ev.Changed();
        const auto a = Post(c.target, OnePagePDF(595.28, 841.89));
        EXPECT_EQ(a.status, 200) << c.target << " " << a.body;
    }
    auto names = conn->Certificates->Names();
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty()) << testing::PrintToString(*names);
}

TEST_F(PDFLayouts, APictureThatIsNoPDFIsTheParsersError) {
    Owner(99);
    const auto a = Post("pictures/import?name=broken.pdf", "not a pdf at all");
    EXPECT_GE(a.status, 400);
    EXPECT_EQ(Get("pictures/get?name=broken.pdf").body, "not a pdf at all");  // the picture stays
}

}  // namespace
}  // namespace tavro::webserver::event
