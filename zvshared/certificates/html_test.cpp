// Certificate HTML: the container and its aspect ratio, font faces, text tags and their styles, the
// percentage rounding, QR modules, lines and their angles, shapes with chip words, pictures, the
// escaping of every value taken from a record or a layout, the errors; in headless Chromium a text
// element sits in the box its percentages give, and a record value holding markup runs nothing.
#include "zvshared/certificates/html.h"

#include <gtest/gtest.h>

#include <ZXing/BitMatrix.h>

#include <charconv>

#include "lib/testsupport/desktop.h"
#include "lib/testsupport/testsupport.h"
#include "pdfcraft/barcodes.h"
#include "zvshared/certificates/internal/testfixture.h"

namespace zvshared::certificates::htmltest {
namespace {

using namespace testfixture;
using ET = cert::ElementType;

std::string PageOf(
    const cert::Certificate& layout, const Record& record = {}, const FieldIndex& fields = {},
    PictureURLFunc url = [](const std::string& n) { return "/pictures/" + n; }) {
    auto html = CreateHTMLPage(layout, 1, record, fields, "", "en", url);
    EXPECT_TRUE(html) << html.error().Text();
    return html.value_or("");
}

cert::Element Text(std::string text, double left = 21, double top = 29.7, double width = 42, double height = 29.7) {
    cert::Element e = Box(ET::kText, left, top, width, height);
    e.Data = std::move(text);
    return e;
}

constexpr std::string_view kBox = "position:absolute;left:10%;top:10%;width:20%;height:10%;opacity:1;";

TEST(HTMLCreator, ContainerAndFontFaces) {
    const auto create = [](cert::Certificate layout) {
        HTMLCreator h{.Cert = std::move(layout), .DataLoader = [](const std::vector<std::string>& f) -> Result<Record> {
                          return Record(f.size());
                      }};
        auto html = h.Create();
        EXPECT_TRUE(html) << html.error().Text();
        return html.value_or("");
    };
    cert::Certificate portrait = A4({});
    EXPECT_EQ(create(portrait),
              "<div certWidth=\"210\" style=\"overflow:hidden;display:inline-block;position:relative;"
              "width:100%;padding-top:141.43%\">\r\n</div>\r\n");
    cert::Certificate landscape = portrait;
    landscape.PageFormat = cert::PageFormat::kLandscape;
    EXPECT_NE(create(landscape).find("certWidth=\"297\" style=\"overflow:hidden;display:inline-block;position:relative;"
                                     "width:100%;padding-top:70.71%\">\r\n"),
              std::string::npos);

    cert::Element arial = Text("a");
    arial.FontName = "Arial";
    cert::Element roboto = Box(ET::kRectangle, 0, 0, 1, 1);
    roboto.FontName = "Roboto";
    roboto.Page = 2;
    cert::Element again = arial;
    again.Page = 3;
    const std::string html = create(A4({arial, roboto, again}));
    EXPECT_NE(html.find("\">\r\n<style type=\"text/css\">\r\n"
                        "@font-face { font-family: \"Arial\"; src:url(\"/api/fonts/Arial\"); }\r\n"
                        "@font-face { font-family: \"Roboto\"; src:url(\"/api/fonts/Roboto\"); }\r\n"
                        "</style>\r\n<div style="),
              std::string::npos)
        << html;
    EXPECT_TRUE(html.ends_with(">a</div></div>\r\n")) << html;

    // A font name cannot end the rule, the string or the style element.
    cert::Element evil = Text("a");
    evil.FontName = "X\"); } body { color: red } </style><script>";
    const std::string escaped = create(A4({evil}));
    EXPECT_NE(
        escaped.find("@font-face { font-family: \"X\\22 ); } body { color: red } \\3c /style\\3e \\3c script\\3e \"; "
                     "src:url(\"/api/fonts/X\\22 ); } body { color: red } \\3c /style\\3e \\3c script\\3e \"); }"),
        std::string::npos)
        << escaped;
    EXPECT_EQ(escaped.find("<script>"), std::string::npos);
}

TEST(HTMLCreator, Errors) {
    cert::Element name = Box(ET::kFieldText, 0, 0, 10, 10);
    name.Data = "Name";
    cert::Certificate layout = A4({name});
    const errors::Error gone = errors::New("gone", errors::ErrNo{503});
    HTMLCreator h{.Cert = layout, .DataLoader = [&](const std::vector<std::string>&) -> Result<Record> {
                      return std::unexpected(gone);
                  }};
    ASSERT_FALSE(h.Create());
    EXPECT_EQ(h.Create().error(), gone);

    h.DataLoader = [](const std::vector<std::string>&) -> Result<Record> { return Values({"1", "2"}); };
    ASSERT_FALSE(h.Create());
    EXPECT_EQ(h.Create().error().Text(), "record has fewer values than fields");
    EXPECT_EQ(errors::No(h.Create().error()), 422);

    // A custom page without width or height has no percentages.
    for (const auto& [w, hgt] : {std::pair{0, 100}, std::pair{100, 0}}) {
        h.Cert.PageSize = cert::PageSize::kUserDefined;
        h.Cert.PageWidth = w;
        h.Cert.PageHeight = hgt;
        h.DataLoader = [](const std::vector<std::string>& f) -> Result<Record> { return Record(f.size()); };
        ASSERT_FALSE(h.Create());
        EXPECT_EQ(errors::No(h.Create().error()), 422);
        EXPECT_FALSE(CreateHTMLPage(h.Cert, 1, {}, {}, "", "", {}));
    }
}

TEST(CreateHTMLPage, TextTags) {
    EXPECT_EQ(PageOf(A4({Text("Hi")})),
              "<div style=\"" + std::string(kBox) +
                  "overflow:hidden;display:flex;font-size:0.75em;font-family:DejaVu Sans;color:#000000\">Hi</div>");

    const struct {
        std::function<void(cert::Element&)> change;
        std::vector<std::string> has, hasNot;
    } cases[] = {
        {[](auto& e) { e.FontSize = -1; }, {"\" class=\"sizeToFit\">"}, {"font-size"}},
        {[](auto& e) { e.FontSize = 20; }, {"font-size:1.25em"}, {}},
        {[](auto& e) { e.Alignment = 1; }, {"justify-content:center;text-align:center"}, {}},
        {[](auto& e) { e.Alignment = 2; }, {"justify-content:end;text-align:right"}, {}},
        {[](auto& e) { e.VAlignment = 1; }, {"align-items:center"}, {}},
        {[](auto& e) { e.VAlignment = 2; }, {"align-items:end"}, {}},
        {[](auto& e) { e.FontBold = e.FontItalic = true; }, {"font-weight:bold;font-style:italic"}, {}},
        {[](auto& e) { e.FontUnderlined = true; }, {"text-decoration:underline"}, {}},
        {[](auto& e) { e.FontName = ""; }, {}, {"font-family"}},
        {[](auto& e) { e.FontName = "Open Sans"; }, {"font-family:Open Sans;"}, {}},
        {[](auto& e) { e.FontName = "Open Sans 3"; }, {"font-family:&#34;Open Sans 3&#34;;"}, {}},
        {[](auto& e) { e.FontName = "3D; color:red"; }, {"font-family:&#34;3D; color:red&#34;;"}, {}},
        {[](auto& e) { e.FontColorCMYK = "0,0,0,255"; }, {"color:#000000"}, {}},
        {[](auto& e) { e.FontColorCMYK = "#fff\" onclick=\"x"; }, {"color:\""}, {"onclick"}},  // not a colour: empty
        {[](auto& e) { e.OutlineWidth = D(2); }, {"-webkit-text-stroke:0.125em #000000"}, {}},
        {[](auto& e) { e.OutlineWidth = D(1), e.OutlineColor = "255"; }, {"-webkit-text-stroke:0.0625em #FF0000"}, {}},
        {[](auto& e) { e.Rotation = 90; }, {"transform:rotate(-90deg);transform-origin:0 0"}, {}},
        {[](auto& e) { e.TextCharSpacing = D(0.5); }, {"letter-spacing:0.5px"}, {}},
        {[](auto& e) { e.Transparency = D(0.25); }, {"opacity:0.75;"}, {}},
        {[](auto& e) { e.Left = D(1), e.Top = D(-2.97); }, {"left:0.4762%;top:-1%;"}, {}},
        {[](auto& e) { e.Left = D(-1); }, {"left:-0.4761%;"}, {}},  // negative: further digits dropped
        {[](auto& e) { e.Data = "{de:Urkunde|en:Certificate}"; }, {">Certificate</div>"}, {"Urkunde"}},
        {[](auto& e) { e.Data = "<b>&'\"</b>"; }, {">&lt;b&gt;&amp;&#39;&#34;&lt;/b&gt;</div>"}, {"<b>"}},
        {[](auto& e) { e.Type = ET::kSetLetter; }, {">[]</div>"}, {}},
    };
    for (const auto& c : cases) {
        cert::Element e = Text("Hi");
        c.change(e);
        const std::string html = PageOf(A4({e}));
        for (const auto& s : c.has) EXPECT_NE(html.find(s), std::string::npos) << s << "\n" << html;
        for (const auto& s : c.hasNot) EXPECT_EQ(html.find(s), std::string::npos) << s << "\n" << html;
    }

    // Underline and strike-through: the strike-through wins.
    cert::Element both = Text("Hi");
    both.DynamicFormat = "Fmt";
    const std::string struck =
        PageOf(A4({both}), Values({"1", "2", "U;S;AC;C(transparent)"}), {{"Bib", 0}, {"ID", 1}, {"Fmt", 2}});
    EXPECT_EQ(struck, "");  // a format that makes it transparent leaves the tag out
    const std::string codes =
        PageOf(A4({both}), Values({"1", "2", "U;S;AR;C(0,0,255)"}), {{"Bib", 0}, {"ID", 1}, {"Fmt", 2}});
    EXPECT_NE(codes.find("text-decoration:line-through"), std::string::npos) << codes;
    EXPECT_EQ(codes.find("underline"), std::string::npos) << codes;
    EXPECT_NE(codes.find("justify-content:end"), std::string::npos) << codes;
    EXPECT_NE(codes.find("color:#0000FF"), std::string::npos) << codes;

    // Field texts read the record; tags are joined by CR LF with no line end after the last.
    cert::Element field = Box(ET::kFieldText, 0, 0, 10, 10);
    field.Data = "Name";
    const std::string two = PageOf(A4({field, field}), Values({"1", "Anna"}), {{"Bib", 0}, {"Name", 1}});
    EXPECT_NE(two.find(">Anna</div>\r\n<div"), std::string::npos) << two;
    EXPECT_TRUE(two.ends_with(">Anna</div>"));
    // A field without a position in the record reads as empty.
    EXPECT_NE(PageOf(A4({field})).find("\"></div>"), std::string::npos);
}

TEST(CreateHTMLPage, QRCodeModules) {
    cert::Element qr = Box(ET::kBarcode, 21, 29.7, 63, 29.7);  // 30 % of the width, 10 % of the height
    qr.Data = "Link";
    qr.BarcodeType = cert::ElementBarcodeType::kQRCode;
    const std::string value = "https://example.com/r/7";
    const std::string html = PageOf(A4({qr}), Values({"1", value}), {{"Bib", 0}, {"Link", 1}});
    auto code = pdfcraft::EncodeQRCode(value, 0, 4);
    ASSERT_TRUE(code);
    const int n = code->height();
    EXPECT_EQ(n, 25 + 8);  // version 2 with its light border of 4 modules
    int dark = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) dark += code->get(c, r) ? 1 : 0;

    // The container is square: the smaller side in percent of each page side.
    EXPECT_TRUE(
        html.starts_with("<div style=\"position:absolute;left:10%;top:10%;width:14.1429%;height:10%;opacity:1\">"))
        << html.substr(0, 200);
    std::size_t modules = 0;
    for (std::size_t at = 0; (at = html.find("<div style=\"width:", at)) != std::string::npos; ++at) ++modules;
    EXPECT_EQ(modules, static_cast<std::size_t>(dark));
    // The first dark module is row 4, column 4: the corner of the finder inside the border.
    const auto shortest = [](double v) {
        char buf[64];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    };
    const double u = 100.0 / n;
    EXPECT_NE(html.find("opacity:1\"><div style=\"width:" + shortest(u) + "%;height:" + shortest(u) +
                        "%;background-color:#000;position:absolute;left:" + shortest(4 * u) +
                        "%;top:" + shortest(4 * u) + "%;\"></div>\r\n"),
              std::string::npos)
        << html.substr(0, 600);
    EXPECT_TRUE(html.ends_with("%;\"></div></div>"));

    // Other barcodes show their text, without "/RC"; empty values draw nothing.
    qr.BarcodeType = cert::ElementBarcodeType::kCode128;
    EXPECT_NE(PageOf(A4({qr}), Values({"1", "12345/RC"}), {{"Bib", 0}, {"Link", 1}}).find(">12345</div>"),
              std::string::npos);
    EXPECT_EQ(PageOf(A4({qr}), Values({"1", ""}), {{"Bib", 0}, {"Link", 1}}), "");
}

TEST(CreateHTMLPage, LinesAndShapes) {
    cert::Certificate wide = A4({});
    wide.PageSize = cert::PageSize::kUserDefined;
    wide.PageWidth = 200;
    wide.PageHeight = 100;
    const auto shape = [&](ET type, double w, double h, std::string color) {
        cert::Element e = Box(type, 10, 10, w, h);
        e.FontColorCMYK = std::move(color);
        cert::Certificate c = wide;
        c.Elements = std::vector<cert::Element>{e};
        c.Elements->front().Page = 1;
        return PageOf(c);
    };
    const struct {
        ET type;
        double w, h;
        std::string color;
        std::string want;  // "" no tag
    } cases[] = {
        {ET::kLine, 100, 0, "0,0,0",
         "<div style=\"position:absolute;left:5%;top:10%;width:50%;height:1px;opacity:1;border-top:1px solid #000000;"
         "transform:rotate(-0deg);transform-origin:0 0\"></div>"},
        {ET::kLine, 0, 30, "255",
         "width:15%;height:1px;opacity:1;border-top:1px solid #FF0000;transform:rotate(-270deg)"},
        {ET::kLine, 0, -30, "255", "transform:rotate(-90deg)"},
        {ET::kLine, 30, -30, "255",
         "width:21.2132%;height:1px;opacity:1;border-top:1px solid #FF0000;transform:rotate(-45deg)"},
        {ET::kLine, 30, 30, "255", "transform:rotate(-315deg)"},
        {ET::kLine, 40, 30, "perfo", "border-top:2px dashed #FF0000;transform:rotate(-323.13010235415595deg)"},
        {ET::kLine, 40, 30, "chip", ""},
        {ET::kLine, 40, 30, "invchip", ""},
        {ET::kRectangle, 40, 30, "chip", "background-color:#F0F0F0\"></div>"},
        {ET::kRectangle, 40, 30, "arucochip", "background-color:#000000\"></div>"},
        {ET::kRectangle, 40, 30, "invchip", ""},
        {ET::kRectangle, 40, 30, "Perfo", "opacity:1;border:2px dashed #FF0000\"></div>"},
        {ET::kRectangle, 40, 30, "0,0,255", "opacity:1;background-color:#0000FF\"></div>"},
        {ET::kRectangle, 40, 30, "transparent", ""},
        {ET::kEllipse, 40, 30, "0,0,255", "opacity:1;border-radius:50%;background-color:#0000FF\"></div>"},
        {ET::kEllipse, 40, 30, "perfo", "border-radius:50%;border:2px dashed #FF0000\"></div>"},
        {ET::kEllipse, 40, 30, "chip", ""},
        {ET::kRichText, 40, 30, "0", ""},
        {ET::kChipBarcode, 40, 30, "0", ""},
    };
    for (const auto& c : cases) {
        const std::string html = shape(c.type, c.w, c.h, c.color);
        if (c.want.empty())
            EXPECT_EQ(html, "") << int(c.type) << " " << c.color;
        else
            EXPECT_NE(html.find(c.want), std::string::npos) << int(c.type) << " " << c.color << "\n" << html;
    }
}

TEST(CreateHTMLPage, PicturesAndEscapedAddresses) {
    cert::Element embedded = Box(ET::kPicture, 21, 29.7, 42, 29.7);
    embedded.Data = "iVBORw0K";
    cert::Element file = embedded;
    file.Type = ET::kPictureFile;
    file.Data = "logo.png";
    cert::Element field = embedded;
    field.Type = ET::kPictureField;
    field.Data = "Photo";
    const FieldIndex fields{{"Bib", 0}, {"Photo", 1}};
    const auto page = [&](cert::Element e, std::string value, bool keep) {
        e.PictureStretch =
            keep ? cert::ElementPictureStretchMode::kKeepProportions : cert::ElementPictureStretchMode::kStretch;
        return PageOf(A4({e}), Values({"1", value}), fields);
    };
    const std::string background =
        "background-repeat:no-repeat;background-size:contain;background-position:center center\"></div>";
    EXPECT_EQ(page(embedded, "", false), "<img style=\"" + std::string(kBox).substr(0, kBox.size() - 1) +
                                             "\" src=\"data:image;base64,iVBORw0K\" />");
    EXPECT_EQ(page(embedded, "", true), "<div style=\"" + std::string(kBox) +
                                            "background-image:url(&#39;data:image;base64,iVBORw0K&#39;);" + background);
    EXPECT_NE(page(file, "", false).find(" src=\"/pictures/logo.png\" />"), std::string::npos);
    EXPECT_NE(page(field, "runner 7.jpg", true).find("background-image:url(&#39;/pictures/runner 7.jpg&#39;);"),
              std::string::npos);
    EXPECT_EQ(page(field, "", true), "");

    // A value cannot leave the address, the style or the attribute.
    const std::string evil = "x');background:url('y\" onerror=\"alert(1)";
    const std::string inImg = page(field, evil, false);
    EXPECT_NE(inImg.find(" src=\"/pictures/x&#39;);background:url(&#39;y&#34; onerror=&#34;alert(1)\" />"),
              std::string::npos)
        << inImg;
    const std::string inStyle = page(field, evil, true);
    EXPECT_NE(
        inStyle.find(
            "background-image:url(&#39;/pictures/x\\27 );background:url(\\27 y&#34; onerror=&#34;alert(1)&#39;);"),
        std::string::npos)
        << inStyle;
    EXPECT_EQ(inStyle.find(" onerror=\""), std::string::npos);
}

TEST(Chromium, TextInItsBoxAndNoMarkupFromValues) {
    ASSERT_TRUE(lib::testsupport::ChromiumAvailable()) << "/usr/bin/chromium is missing; scripts/setup installs it";
#define PWN "document.documentElement.setAttribute('data-pwned','1')"
    const std::string payload = "\"><script>" PWN "</script><img src=x onerror=\"" PWN "\">";
    cert::Element mark = Text("MARK");
    cert::Element name = Box(ET::kFieldText, 21, 100, 100, 20);
    name.Data = "Name";
    name.DynamicFormat = "Fmt";
    cert::Element photo = Box(ET::kPictureField, 120, 100, 40, 40);
    photo.Data = "Photo";
    cert::Element stretched = photo;
    stretched.PictureStretch = cert::ElementPictureStretchMode::kKeepProportions;
    HTMLCreator h{.Cert = A4({mark, name, photo, stretched}),
                  .DataLoader = [&](const std::vector<std::string>& f) -> Result<Record> {
                      EXPECT_EQ(f, (std::vector<std::string>{"Bib", "ID", "Name", "Fmt", "Photo"}));
                      return Values({"1", "2", payload, "C(#fff\" onmouseover=\"" PWN ")", payload});
                  },
                  .PictureURL = [](const std::string& n) { return n; }};
    h.Cert.Elements->front().FontName = "X'\"><script>" PWN "</script>";
    auto fragment = h.Create();
    ASSERT_TRUE(fragment) << fragment.error().Text();

    lib::testsupport::TempDir dir("certhtml");
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"
        "<div id=\"wrap\" style=\"width:1000px\">" +
        *fragment +
        "</div><script>"
        "const w = document.getElementById('wrap').getBoundingClientRect();"
        "for (const d of document.querySelectorAll('#wrap div')) if (d.textContent === 'MARK') {"
        "  const r = d.getBoundingClientRect();"
        "  document.documentElement.setAttribute('data-box', [r.left - w.left, r.top - w.top, r.width, "
        "r.height].join(','));"
        "}</script></body></html>";
    ASSERT_TRUE(dir.Write("page.html", page));
    const std::string dom = lib::testsupport::DumpDOM(dir, "file://" + dir.File("page.html"), "page");
    const auto at = dom.find("data-box=\"");
    ASSERT_NE(at, std::string::npos) << "no box measured: " << dir.Read("chromium-page.log") << dom;
    double box[4] = {};
    ASSERT_EQ(std::sscanf(dom.c_str() + at + 10, "%lf,%lf,%lf,%lf", &box[0], &box[1], &box[2], &box[3]), 4) << dom;
    // A4 at 1000 px wide is 1414.3 px tall: left 10 %, top 10 %, width 20 %, height 10 %.
    const double want[4] = {100, 141.43, 200, 141.43};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], want[i], 1.0) << i << "\n" << dom;
    EXPECT_EQ(dom.find("data-pwned=\""), std::string::npos) << dom;
    std::size_t scripts = 0;
    for (std::size_t p = 0; (p = dom.find("<script", p)) != std::string::npos; ++p) ++scripts;
    EXPECT_EQ(scripts, 1u) << dom;  // only the page's own
#undef PWN
}

}  // namespace
}  // namespace zvshared::certificates::htmltest
