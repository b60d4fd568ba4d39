#include "tavro/pkg/gui/aboutwnd/aboutwnd.h"

#include <ctime>

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"

namespace tavro::gui::aboutwnd {
namespace {

// A white bar on a transparent 680 × 134 canvas, the logo's aspect.
constexpr const char* kLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" width="680" height="134">
<rect x="0" y="34" width="680" height="66" fill="#ffffff"/></svg>)";

int thisYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

TEST(About, UnpadLayout) {
    struct Case {
        bool top, bottom;
        Rect want;
    };
    for (const Case& c : std::vector<Case>{{false, false, {{0, 0}, {380, 420}}},
                                           {true, false, {{0, -6}, {380, 426}}},
                                           {false, true, {{0, 0}, {380, 426}}},
                                           {true, true, {{0, -6}, {380, 432}}}}) {
        EXPECT_EQ(unpadLayout(c.top, c.bottom, 6, {380, 420}), c.want) << c.top << c.bottom;
    }
    EXPECT_EQ(unpadMinSize(), (Size{100, 100}));
    EXPECT_EQ(withYear("(c) 2001-[year], [year]", 2026), "(c) 2001-2026, 2026");
}

TEST(About, ContentAndHeaderImage) {
    lib::testsupport::TempDir dir("about");
    ASSERT_TRUE(dir.Write("logo.svg", kLogo));
    ASSERT_TRUE(dir.Write("broken.svg", "<svg"));
    const std::map<std::string, std::string> texts{{"GEN_ABOUT_CAPTION", "About"},
                                                   {"GEN_ABOUT_VERSION", "Version"},
                                                   {"YVK_MAIN_CAPTION", "tavro"},
                                                   {"GEN_ABOUT_LABEL2", "(c) 2001-[year]"}};
    Options o{.text =
                  [&](std::string_view k) {
                      auto it = texts.find(std::string(k));
                      return it == texts.end() ? std::string() : it->second;
                  },
              .productVersion = "14.0.24 (abc) stable",
              .webServerVersion = "tavro 14.0",
              .siteHost = "https://www.example.org/",
              .headerFile = dir.File("logo.svg"),
              .texture = {},
              .openURL = {}};
    auto about = NewAboutWindow(o);
    EXPECT_FALSE(about->Open());
    EXPECT_EQ(about->Title(), "About");
    EXPECT_EQ(about->VersionLines(),
              (std::vector<std::string>{"ZELVAR 14", "Version: 14.0.24 (abc) stable", "tavro", "Version: tavro 14.0"}));
    EXPECT_EQ(about->YearLine(), "(c) 2001-" + std::to_string(thisYear()));
    EXPECT_EQ(about->SiteLink(), "https://www.example.org");
    const Pixels& px = about->Header();
    ASSERT_EQ(px.width, 340);
    ASSERT_EQ(px.height, 67);
    // Scaled to fit: the bar fills the middle rows in white, the top row stays transparent.
    const auto at = [&](int x, int y) { return &px.rgba[(std::size_t(y) * 340 + std::size_t(x)) * 4]; };
    EXPECT_EQ(at(170, 33)[0], 255);
    EXPECT_EQ(at(170, 33)[3], 255);
    EXPECT_EQ(at(170, 2)[3], 0);

    for (const char* bad : {"missing.svg", "broken.svg"}) {
        o.headerFile = dir.File(bad);
        auto without = NewAboutWindow(o);
        EXPECT_TRUE(without->Header().rgba.empty()) << bad;
    }

    // Two windows drawn headless, each its own.
    lib::desktop::Screen screen;
    auto second = NewAboutWindow(o);
    about->Show();
    second->Show();
    lib::desktop::VBox empty({});
    EXPECT_GT(screen.Frame({800, 600}, empty,
                           [&] {
                               about->Draw();
                               second->Draw();
                           }),
              0u);
}

}  // namespace
}  // namespace tavro::gui::aboutwnd
