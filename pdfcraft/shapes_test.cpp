// Shapes and images on raw content streams: stroke and fill, paint operators, rotation, transparency
// bounds, and how image boxes fit their pictures.
#include <gtest/gtest.h>

#include "pdfcraft/images.h"
#include "pdfcraft/shapes.h"

namespace pdfcraft {
namespace {

const ColorRGB kRed{128, 0, 0};
const ColorRGB kBlue{0, 0, 128};

TEST(Rect, PaintOperatorFromColours) {
    const struct {
        Color line, fill;
        std::string want;
    } cases[] = {
        {{}, kBlue, "0 w\n0 0 0.5 rg\nq\n1 0 0 1 10 90 cm\n0 -20 30 20 re\nf\nQ"},
        {kRed, {}, "0.5 0 0 RG\n2 w\nq\n1 0 0 1 10 90 cm\n0 -20 30 20 re\nS\nQ"},
        {kRed, kBlue, "0.5 0 0 RG\n2 w\n0 0 0.5 rg\nq\n1 0 0 1 10 90 cm\n0 -20 30 20 re\nB\nQ"},
        {{}, {}, "0 w\nq\n1 0 0 1 10 90 cm\n0 -20 30 20 re\nf\nQ"},  // in the fill colour in effect
    };
    for (const auto& c : cases) {
        RectElement r;
        r.Left = {10, kPoint};
        r.Top = {10, kPoint};
        r.Width = {30, kPoint};
        r.Height = {20, kPoint};
        r.LineWidth = {2, kPoint};
        r.LineColor = c.line;
        r.FillColor = c.fill;
        pdf::Page page(100, 100);
        ASSERT_TRUE(r.Build(page).has_value());
        EXPECT_EQ(page.Content(), c.want);
    }
}

TEST(Shapes, SettingsBeforeTheirQStayForTheNextElement) {
    pdf::Page page(100, 100);
    LineElement line;
    line.X1 = {10, kPoint};
    line.Y1 = {10, kPoint};
    line.X2 = {20, kPoint};
    line.Y2 = {30, kPoint};
    line.LineWidth = {0.3, kMillimeter};
    line.DashPattern = NewDashPattern({}, {{3, kPoint}});
    ASSERT_TRUE(line.Build(page).has_value());
    EXPECT_EQ(page.Content(), "0 0 0 RG\n[3] 0 d\n0.850394 w\n10 90 m\n20 70 l\nS");  // no colour is black
    EXPECT_EQ(page.State().LineWidth, 0.3 * 2.83464567);
    // A second line of the same look writes only its path.
    ASSERT_TRUE(line.Build(page).has_value());
    EXPECT_EQ(page.Content().substr(page.Content().size() - 19), "S\n10 90 m\n20 70 l\nS");
    // A rectangle without colours fills in the colour left on the page.
    RectElement fill;
    fill.FillColor = kBlue;
    ASSERT_TRUE(fill.Build(page).has_value());
    RectElement plain;
    pdf::Page& p = page;
    const std::size_t before = p.Content().size();
    ASSERT_TRUE(plain.Build(p).has_value());
    EXPECT_EQ(p.Content().substr(before), "\nq\n1 0 0 1 0 100 cm\n0 -0 0 0 re\nf\nQ");
}

TEST(Shapes, TransparencyBounds) {
    const struct {
        double t;
        std::string alpha;  // empty: opaque
    } cases[] = {{0, ""}, {1.5, ""}, {-0.25, ""}, {0.25, "0.75"}, {1, "0"}};
    for (const auto& c : cases) {
        LineElement line;
        line.Transparency = c.t;
        CircleElement circle;
        circle.Transparency = c.t;
        EllipseElement ellipse;
        ellipse.Transparency = c.t;
        RectElement rect;
        rect.Transparency = c.t;
        for (const Element* e : std::initializer_list<const Element*>{&line, &circle, &ellipse, &rect}) {
            pdf::Page page(100, 100);
            ASSERT_TRUE(e->Build(page).has_value());
            const std::string content(page.Content());
            const std::string resources = types::Object(page.Data.Resources).ToRawBytes();
            if (c.alpha.empty()) {
                EXPECT_EQ(content.find("gs"), std::string::npos) << c.t << content;
                // Only the rectangle always has its "q".
                EXPECT_EQ(content.find("q\n") != std::string::npos, e == &rect) << c.t << content;
            } else {
                EXPECT_NE(content.find("q\n/GS1 gs\n"), std::string::npos) << c.t << content;
                EXPECT_NE(resources.find("/GS1 <<\n/ca " + c.alpha + "\n/CA " + c.alpha + "\n>>"), std::string::npos)
                    << resources;
                EXPECT_EQ(content.substr(content.size() - 2), "\nQ");
            }
        }
    }
    // An equal state is registered once per page.
    pdf::Page page(100, 100);
    RectElement a, b;
    a.Transparency = b.Transparency = 0.5;
    a.Build(page);
    b.Build(page);
    EXPECT_EQ(page.Content().find("/GS2"), std::string::npos) << page.Content();
}

TEST(Shapes, CircleAndEllipsePaths) {
    pdf::Page a4(595.27559, 841.88976399);
    CircleElement c;
    c.X = {10, kMillimeter};
    c.Y = {10, kMillimeter};
    c.Radius = {2.5, kMillimeter};
    c.LineWidth = {0.3, kMillimeter};
    c.LineColor = kRed;
    ASSERT_TRUE(c.Build(a4).has_value());
    EXPECT_NE(a4.Content().find("\n28.346457 820.629921 m\n"), std::string::npos) << a4.Content();
    EXPECT_NE(a4.Content().find(" 28.346457 806.456693 c\n"), std::string::npos);  // the bottom
    EXPECT_EQ(a4.Content().substr(a4.Content().size() - 2), "\nS");

    pdf::Page page(100, 100);
    EllipseElement e;
    e.Left = {10, kPoint};
    e.Top = {20, kPoint};
    e.Width = {40, kPoint};
    e.Height = {20, kPoint};
    e.FillColor = kBlue;
    ASSERT_TRUE(e.Build(page).has_value());
    // Centre (30, 70), radii 20 and 10, k = 0.5523.
    EXPECT_EQ(page.Content(),
              "0 w\n0 0 0.5 rg\n30 80 m\n41.046 80 50 75.523 50 70 c\n50 64.477 41.046 60 30 60 c\n"
              "18.954 60 10 64.477 10 70 c\n10 75.523 18.954 80 30 80 c\nf");
}

TEST(Shapes, RotationTurnsAboutTheTopLeftCorner) {
    RectElement r;
    r.Left = {10, kPoint};
    r.Top = {10, kPoint};
    r.Width = {30, kPoint};
    r.Height = {20, kPoint};
    r.Rotate = 90;
    pdf::Page page(100, 100);
    r.Build(page);
    // (x, y) -> (10 - y, 90 + x): the box -20..0 by 0..30 covers x 10..30 and y 90..120.
    EXPECT_NE(page.Content().find("\n0 1 -1 0 10 90 cm\n0 -20 30 20 re\n"), std::string::npos) << page.Content();
    r.Rotate = 30;
    pdf::Page turned(100, 100);
    r.Build(turned);
    EXPECT_NE(turned.Content().find("\n0.866025 0.5 -0.5 0.866025 10 90 cm\n"), std::string::npos);
}

pdf::Image Picture(std::int64_t w, std::int64_t h) {
    auto img = std::make_shared<types::Image>();
    img->Width = w;
    img->Height = h;
    return {{7, 0}, img};
}

TEST(Images, BoxFitting) {
    // A box of 50 x 50 mm is 141.732283 points.
    const struct {
        std::int64_t w, h;
        VerticalAlign v;
        HorizontalAlign a;
        std::string cm;
    } cases[] = {
        {200, 100, 0, 0, "141.732283 0 0 70.866142 0 -70.866142 cm"},
        {200, 100, 1, 2, "141.732283 0 0 70.866142 0 -106.299213 cm"},  // 12.5 mm lower
        {200, 100, 2, 1, "141.732283 0 0 70.866142 0 -141.732283 cm"},
        {100, 200, 2, 0, "70.866142 0 0 141.732283 0 -141.732283 cm"},
        {100, 200, 0, 1, "70.866142 0 0 141.732283 35.433071 -141.732283 cm"},  // 12.5 mm in
        {100, 200, 0, 2, "70.866142 0 0 141.732283 70.866142 -141.732283 cm"},
        {300, 300, 2, 2, "141.732283 0 0 141.732283 0 -141.732283 cm"},
    };
    for (const auto& c : cases) {
        ImageBoxElement box;
        box.Img = Picture(c.w, c.h);
        box.Left = {10, kMillimeter};
        box.Top = {20, kMillimeter};
        box.Width = box.Height = {50, kMillimeter};
        box.VerticalAlign = c.v;
        box.HorizontalAlign = c.a;
        pdf::Page page(200, 200);
        ASSERT_TRUE(box.Build(page).has_value());
        EXPECT_EQ(page.Content(), "q\n1 0 0 1 28.346457 143.307087 cm\n" + c.cm + "\n/img1 Do\nQ") << c.w << "x" << c.h;
    }
    // A rotated box turns the picture's offset with it.
    ImageBoxElement box;
    box.Img = Picture(100, 200);
    box.Width = box.Height = {50, kPoint};
    box.HorizontalAlign = 1;
    box.Rotate = 90;
    box.Transparency = 0.5;
    pdf::Page page(200, 200);
    box.Build(page);
    EXPECT_EQ(page.Content(), "q\n/GS1 gs\n0 1 -1 0 0 200 cm\n25 0 0 50 12.5 -50 cm\n/img1 Do\nQ");
}

TEST(Images, StretchedAndMissing) {
    ImageElement img;
    img.Img = Picture(200, 100);
    img.Width = img.Height = {50, kMillimeter};
    img.Transparency = 0.5;
    pdf::Page page(200, 200);
    ASSERT_TRUE(img.Build(page).has_value());
    EXPECT_EQ(page.Content(),
              "q\nq\n/GS1 gs\n1 0 0 1 0 200 cm\n141.732283 0 0 141.732283 0 -141.732283 cm\n/img1 Do\nQ\nQ");

    ImageBoxElement box;
    box.Width = box.Height = {50, kPoint};
    pdf::Page empty(200, 200);
    const ImageElement none;
    for (const Element* e : std::initializer_list<const Element*>{&box, &none}) {
        Result<std::string> r = e->Build(empty);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().Text(), "image not set");
    }
    box.Img = Picture(0, 100);  // no pixel size: nothing, no error
    EXPECT_TRUE(box.Build(empty).has_value());
    EXPECT_EQ(empty.Content(), "");
}

}  // namespace
}  // namespace pdfcraft
