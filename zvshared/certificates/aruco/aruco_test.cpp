// ArUco markers on raw content streams: the dictionary, the module layout, the ID range, colour and
// rotation.
#include "zvshared/certificates/aruco/aruco.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>

namespace zvshared::certificates::aruco {
namespace {

using pdfcraft::kMillimeter;
using pdfcraft::kPoint;
using pdfcraft::pdf::Page;

// The dark modules as a 6 x 6 picture, rows from the top ("#" dark), read back from the second
// fill of a marker of Size 6 points at the page's top-left corner.
std::string Modules(const std::string& content) {
    std::string grid(36, '.');
    const std::size_t start = content.find("f\n");  // after the light square
    std::istringstream in(content.substr(start + 2));
    for (std::string line; std::getline(in, line);) {
        if (!line.ends_with(" re")) continue;
        std::istringstream ops(line);
        double x = 0, y = 0;
        ops >> x >> y;
        grid[static_cast<std::size_t>(-y - 1) * 6 + static_cast<std::size_t>(x)] = '#';
    }
    return grid;
}

std::string Draw(int id) {
    Element4x4 e;
    e.Size = {6, kPoint};
    e.ID = id;
    Page page(100, 100);
    EXPECT_TRUE(e.Build(page).has_value()) << id;
    return std::string(page.Content());
}

TEST(Aruco, EntryZeroInsideTheBorderRing) {
    EXPECT_EQ(Modules(Draw(0)),
              "######"
              "#.#..#"  // 1011, "1" light
              "##.#.#"  // 0101
              "###..#"  // 0011
              "###.##"  // 0010
              "######");
}

TEST(Aruco, ThousandDistinctEntries) {
    std::set<std::string> seen;
    for (int id = 0; id < 1000; ++id) seen.insert(Modules(Draw(id)));
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Aruco, IDsOutOfRangeFailAndDrawNothing) {
    for (const int id : {-1, 1000}) {
        Element4x4 e;
        e.ID = id;
        Page page(100, 100);
        auto r = e.Build(page);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(lib::log::errors::Is(r.error(), errArucoMarkerIDOutOfRange));
        EXPECT_EQ(r.error().Text(), "aruco marker id out of range: id " + std::to_string(id) + " (valid range 0..999)");
        EXPECT_EQ(page.Content(), "");
    }
}

TEST(Aruco, CMYKBlackOnALightSquareTurnedAboutItsCentre) {
    Element4x4 e;
    e.Left = e.Top = {10, kMillimeter};
    e.Size = {20, kMillimeter};
    e.ID = 999;
    e.Rotate = 90;
    e.Transparency = 0.5;
    Page page(200, 200);
    ASSERT_TRUE(e.Build(page).has_value());
    const std::string s(page.Content());
    const double x = e.Left.Pt(), size = e.Size.Pt();
    EXPECT_EQ(s.substr(0, 11), "q\n0 0 0 1 k");
    // Rotation first about the centre, then back to the top-left corner.
    std::istringstream in(s);
    std::string line;
    std::getline(in, line), std::getline(in, line), std::getline(in, line);
    std::istringstream cm(line);
    double a, b, c, d, ex, ey;
    cm >> a >> b >> c >> d >> ex >> ey;
    EXPECT_NEAR(a, 0, 1e-6);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, -1);
    EXPECT_NEAR(ex, x + size / 2, 1e-4);
    EXPECT_NEAR(ey, 200 - x - size / 2, 1e-4);
    EXPECT_NE(s.find("/GS"), std::string::npos);
    // The light square covers the whole marker, then the CMYK black modules of 20/6 mm.
    std::vector<std::array<double, 4>> rects;
    std::istringstream all(s);
    for (std::string l; std::getline(all, l);) {
        if (!l.ends_with(" re")) continue;
        std::istringstream ops(l);
        std::array<double, 4> r{};
        ops >> r[0] >> r[1] >> r[2] >> r[3];
        rects.push_back(r);
    }
    ASSERT_GT(rects.size(), 20u);
    EXPECT_NEAR(rects[0][1], -size, 1e-4);
    EXPECT_NEAR(rects[0][2], size, 1e-4);
    EXPECT_NEAR(rects[1][2], size / 6, 1e-4);
    EXPECT_NE(s.find("0 0 0 0 k\n"), std::string::npos);
    EXPECT_NE(s.find(" re\nf\n0 0 0 1 k\n"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 3), "f\nQ");
}

}  // namespace
}  // namespace zvshared::certificates::aruco
