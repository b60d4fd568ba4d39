#include "tavro/pkg/gui/widgets/widgets.h"

#include <gtest/gtest.h>

namespace tavro::gui::widgets {
namespace {

using eventmodel::zone::CivilDate;

TEST(Layouts, PlaceTheirChildren) {
    struct Case {
        const char* name;
        float p;
        Size size;
        GroupPlacement want;
    };
    for (const Case& c : std::vector<Case>{
             {"no inner padding", 0, {200, 100}, {{{0, 16}, {200, 82}}, {{8, 32}, {184, 60}}, {{8, 1}, {192, 28}}}},
             // p moves only the content's top left: it still ends 8 before the right and bottom edges.
             {"inner padding 2", 2, {200, 100}, {{{0, 16}, {200, 82}}, {{10, 34}, {182, 58}}, {{8, 1}, {192, 28}}}},
         }) {
        const GroupPlacement g = groupLayout(c.p, c.size);
        EXPECT_EQ(g, c.want) << c.name;
        EXPECT_EQ(g.Content.At.X + g.Content.Is.W, c.size.W - 8) << c.name;
        EXPECT_EQ(g.Content.At.Y + g.Content.Is.H, c.size.H - 8) << c.name;
    }
    const std::vector<Size> mins{{0, 0}, {40, 14}, {120, 30}};
    EXPECT_EQ(groupMinSize(2, mins, {120, 30}), (Size{124, 82}));

    // The shared padded layout: negative paddings reach beyond the container.
    EXPECT_EQ(lib::desktop::layoutPadded({0, -6, 0, -6}, {200, 50}), (Rect{{-6, 0}, {212, 50}}));
    const std::vector<Size> kids{{30, 10}, {60, 5}};
    EXPECT_EQ(lib::desktop::paddedMinSize(kids, 0), (Size{60, 10}));

    EXPECT_EQ(minWidthBoxMinSize(50, {}), (Size{0, 0}));
    EXPECT_EQ(minWidthBoxMinSize(50, kids), (Size{60, 10}));
    const std::vector<Size> narrow{{30, 10}};
    EXPECT_EQ(minWidthBoxMinSize(50, narrow), (Size{50, 10}));
    EXPECT_EQ(minWidthBoxLayout(50, kids), (std::vector<Rect>{{{0, 0}, {50, 10}}, {{0, 0}, {60, 5}}}));

    EXPECT_EQ(minWidthButtonMinSize({40, 20}, 100), (Size{100, 20}));
    EXPECT_EQ(minWidthButtonMinSize({140, 20}, 100), (Size{140, 20}));
}

TEST(DateEntry, TidiesWhenLeft) {
    const CivilDate today{2026, 7, 9};
    struct Case {
        const char* format;
        const char* text;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{
             {"dd.mm.yyyy", "05.03.2026", "05.03.2026"},
             {"dd.mm.yyyy", "31.02.2026", "09.07.2026"},  // no such day
             {"dd.mm.yyyy", "29.02.2024", "29.02.2024"},
             {"dd.mm.yyyy", "5.3.2026", "09.07.2026"},  // one-digit fields
             {"dd.mm.yyyy", "", "09.07.2026"},
             {"dd.mm.yyyy", "05.03.2026 ", "09.07.2026"},
             {"dd.mm.yy", "05.03.69", "05.03.69"},  // 1969 and 2068 both read
             {"dd.mm.yy", "05.03.68", "05.03.68"},
             {"yyyy-mm-dd", "2026-13-01", "2026-07-09"},
         }) {
        EXPECT_EQ(tidyDate(c.format, c.text, today), c.want) << c.format << " " << c.text;
    }
    DateEntry e("dd.mm.yy", [] { return CivilDate{2026, 7, 9}; });
    for (auto [in, want] :
         std::vector<std::pair<const char*, const char*>>{{"01.01.68", "01.01.68"}, {"x", "09.07.26"}}) {
        e.Text = in;
        e.FocusLost();
        EXPECT_EQ(e.Text, want) << in;
    }
}

TEST(Widgets, DrawOnTheHeadlessScreen) {
    lib::desktop::Screen screen;
    auto button = NewMinWidthButtonWithIcon("OK", 0, {}, 100);
    auto wide = NewMinWidthButtonWithIcon("A caption much wider than one hundred units", 0, {}, 100);
    auto group = std::make_shared<Group>();
    group->SetTitle("Addresses");
    group->Content = std::make_shared<MinWidthBox>(50, std::vector<WidgetPtr>{button});
    auto date = std::make_shared<DateEntry>("dd.mm.yyyy");
    lib::desktop::VBox root({group, wide, date});
    EXPECT_GT(screen.Frame({400, 300}, root), 0u);
    EXPECT_EQ(button->MinSize().W, 100);
    EXPECT_GT(wide->MinSize().W, 100);
    EXPECT_EQ(group->TitleBackground(), "background");
    group->SetColorNameBackground("overlayBackground");
    EXPECT_EQ(group->TitleBackground(), "overlayBackground");
    EXPECT_GE(group->MinSize().H, button->MinSize().H + 48);
}

}  // namespace
}  // namespace tavro::gui::widgets
