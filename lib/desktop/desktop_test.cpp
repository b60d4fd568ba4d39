#include "lib/desktop/desktop.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/testsupport/testsupport.h"

namespace lib::desktop {
namespace {

TEST(Layout, SplitLengths) {
    struct Case {
        const char* name;
        double offset, total, bar, a, b;
        SplitLengths want;
    } cases[] = {
        {"half", 0.5, 102, 2, 0, 0, {50, 50}},
        {"offset kept", 0.35, 202, 2, 10, 10, {70, 130}},
        {"raised to leading minimum", 0.1, 102, 2, 30, 10, {30, 70}},
        {"lowered to trailing minimum", 0.9, 102, 2, 10, 30, {70, 30}},
        {"both cannot fit: a / (a + b) whatever the offset", 0.9, 102, 2, 60, 90, {40, 60}},
        {"total equal to the bar", 0.5, 2, 2, 0, 0, {0, 0}},
        {"total below the bar", 0.5, 1, 2, 5, 5, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(computeSplitLengths(c.offset, c.total, c.bar, c.a, c.b), c.want) << c.name;
    }
}

TEST(Layout, DividerSizesAndHandle) {
    const DividerSizes d = dividerSizes(1);
    EXPECT_EQ(d.Thickness, 2);
    EXPECT_EQ(d.MinLength, 6);
    EXPECT_EQ(d.HandleThickness, 0.5);
    EXPECT_EQ(d.HandleLength, 4);
    EXPECT_EQ(dividerHandle(true, {2, 100}, d), (Rect{{0.75f, 48}, {0.5f, 4}}));
    EXPECT_EQ(dividerHandle(false, {100, 2}, d), (Rect{{48, 0.75f}, {4, 0.5f}}));
}

TEST(Layout, SplitPlacementAndMinimum) {
    EXPECT_EQ(layoutSplit(true, 0.5, {102, 40}, {}, {}, 2),
              (SplitPlacement{{{0, 0}, {50, 40}}, {{50, 0}, {2, 40}}, {{52, 0}, {50, 40}}}));
    EXPECT_EQ(layoutSplit(false, 0.35, {80, 202}, {}, {}, 2),
              (SplitPlacement{{{0, 0}, {80, 70}}, {{0, 70}, {80, 2}}, {{0, 72}, {80, 130}}}));
    EXPECT_EQ(splitMinSize(true, {10, 5}, {2, 6}, {20, 30}), (Size{32, 30}));
    EXPECT_EQ(splitMinSize(false, {10, 5}, {6, 2}, {20, 30}), (Size{20, 37}));
}

TEST(Layout, DragOffsetIsClamped) {
    EXPECT_DOUBLE_EQ(dragOffset(25, 100, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(dragOffset(-40, 100, 10, 0), 0.1);
    EXPECT_DOUBLE_EQ(dragOffset(140, 100, 0, 20), 0.8);
    EXPECT_DOUBLE_EQ(dragOffset(50, 100, 70, 70), 0.3);  // both cannot fit: the trailing minimum wins
}

TEST(Layout, Padded) {
    // A heading reaching 6 beyond both sides.
    EXPECT_EQ(layoutPadded({0, -6, 0, -6}, {200, 30}), (Rect{{-6, 0}, {212, 30}}));
    EXPECT_EQ(layoutPadded({0, 10, 4, 10}, {200, 30}), (Rect{{10, 0}, {180, 26}}));
    const Size mins[] = {{40, 10}, {20, 25}};
    EXPECT_EQ(paddedMinSize(mins, 0), (Size{40, 25}));
    EXPECT_EQ(paddedMinSize(mins, 3), (Size{46, 31}));
}

TEST(Layout, Border) {
    const BorderEdges all{.Top = Size{30, 10}, .Bottom = Size{20, 8}, .Left = Size{15, 5}, .Right = Size{5, 50}};
    const BorderPlacement p = layoutBorder({200, 100}, all, 2);
    EXPECT_EQ(p.Top, (Rect{{0, 0}, {200, 10}}));
    EXPECT_EQ(p.Bottom, (Rect{{0, 92}, {200, 8}}));
    EXPECT_EQ(p.Left, (Rect{{0, 12}, {15, 78}}));
    EXPECT_EQ(p.Right, (Rect{{195, 12}, {5, 78}}));
    EXPECT_EQ(p.Centre, (Rect{{17, 12}, {176, 78}}));
    EXPECT_EQ(layoutBorder({200, 100}, {}, 2).Centre, (Rect{{0, 0}, {200, 100}}));
    // Left and right widen and raise the height, then top and bottom add theirs.
    EXPECT_EQ(borderMinSize({10, 10}, all, 2), (Size{34, 50 + 12 + 10}));
}

TEST(Layout, StatusBar) {
    const std::optional<Size> mins[] = {Size{50, 10}, std::nullopt, Size{30, 12}, Size{40, 30}};
    const auto p = layoutStatusBar({200, 20}, mins, 4);
    EXPECT_EQ(p[0], (Rect{{0, 0}, {50, 20}}));
    EXPECT_FALSE(p[1]);
    EXPECT_EQ(p[2], (Rect{{54, 0}, {30, 20}}));
    EXPECT_EQ(p[3], (Rect{{88, 0}, {112, 20}}));  // the rest of the width
    // The last object neither widens nor heightens the minimum.
    EXPECT_EQ(statusBarMinSize(mins, 4), (Size{84, 12}));
    // Narrower than its objects: the last gets no width rather than a negative one.
    EXPECT_EQ(layoutStatusBar({60, 20}, mins, 4)[3], (Rect{{88, 0}, {0, 20}}));
}

TEST(Lines, SplitLines) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(splitLines("a\n\nb\n"), (V{"a", "", "b", ""}));
    EXPECT_EQ(splitLines("x\r\ny"), (V{"x\r", "y"}));
    EXPECT_EQ(splitLines(""), (V{""}));
}

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back("l" + std::to_string(i));
    return v;
}

TEST(Lines, AddLineKeepsTheLastLinesInOrder) {
    UIThread ui;
    auto list = NewMultilineScrollable(ui, 100, true);
    list->AddLine("a\n\nb\n");
    EXPECT_EQ(list->Lines(), (std::vector<std::string>{"a", "b"}));

    auto capped = NewMultilineScrollable(ui, 100, true);
    std::string text;
    for (const auto& l : numbered(1, 99)) text += l + "\n";
    capped->AddLine(text);
    text.clear();
    for (const auto& l : numbered(100, 104)) text += l + "\n";
    capped->AddLine(text);
    EXPECT_EQ(capped->Lines(), numbered(5, 104));

    // A batch longer than the cap keeps only its own last lines.
    text.clear();
    for (const auto& l : numbered(200, 350)) text += l + "\n\n";
    capped->AddLine(text);
    EXPECT_EQ(capped->Lines(), numbered(251, 350));
    capped->AddLine("x\ny\n");
    auto want = numbered(253, 350);
    want.insert(want.end(), {"x", "y"});
    EXPECT_EQ(capped->Lines(), want);

    auto uncapped = NewMultilineScrollable(ui, 0, false);
    for (int i = 0; i < 3; ++i) uncapped->AddLine("a\nb\nc\nd\ne\n");
    EXPECT_EQ(uncapped->Lines().size(), 15u);
    EXPECT_FALSE(uncapped->ScrollToBottom());
}

TEST(Lines, AddLineFromAnotherTaskRunsOnTheUIThread) {
    UIThread ui;
    auto list = NewMultilineScrollable(ui, 10, true);
    lib::testsupport::Threads threads;
    std::promise<void> added;
    auto done = added.get_future();
    threads.Start([&] {
        list->AddLine("from a task");
        added.set_value();
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ui.Drain() > 0; }, "the posted line"));
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "AddLine returning"));
    EXPECT_EQ(list->Lines(), (std::vector<std::string>{"from a task"}));
}

TEST(UIThread, CloseReleasesWaitersAndRefusesWork) {
    UIThread ui;
    lib::testsupport::Threads threads;
    std::promise<bool> ran;
    auto result = ran.get_future();
    std::atomic<bool> called{false};
    threads.Start([&] { ran.set_value(ui.PostAndWait([&] { called = true; })); });
    // Whether the work is queued before the close or refused after it, it never runs and nobody hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui.Close();
    ASSERT_TRUE(lib::testsupport::WaitFor(result, "the released waiter"));
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(called);
    EXPECT_FALSE(ui.Post([] {}));
    EXPECT_EQ(ui.Drain(), 0u);
}

class CountingWidget final : public Widget {
public:
    explicit CountingWidget(Size min) : min_(min) {}
    Size MinSize() const override { return min_; }
    void Draw(Pos at, Size size) override { drawn.push_back({at, size}); }
    std::vector<Rect> drawn;

private:
    Size min_;
};

TEST(Border, OnResizeOnlyOnASizeChange) {
    std::vector<Size> resized;
    auto bottom = std::make_shared<CountingWidget>(Size{10, 20});
    auto centre = std::make_shared<CountingWidget>(Size{30, 30});
    auto border = NewOnResizeBorder(nullptr, bottom, nullptr, nullptr, [&](Size s) { resized.push_back(s); }, {centre});
    border->Layout({100, 50});
    border->Layout({100, 50});
    border->Layout({120, 50});
    EXPECT_EQ(resized, (std::vector<Size>{{100, 50}, {120, 50}}));
    EXPECT_EQ(NewOnResizeBorder(nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr})->Objects.size(), 0u);
}

// Sizes are kept between frames: a label must measure again whenever its text or the font size changed.
TEST(Label, MeasuresAgainWhenTextOrFontSizeChange) {
    Screen screen;
    Label label("MMMMM");
    screen.Frame({400, 100}, label);  // a frame makes the font current
    const Size one = label.MinSize();
    label.Text = "MM\nMM";  // as long, but two lines
    const Size tall = label.MinSize();
    EXPECT_LT(tall.W, one.W);
    EXPECT_GT(tall.H, one.H);
    label.Text = "MMMMM";
    EXPECT_EQ(label.MinSize(), one);
    label.Text.clear();
    EXPECT_LT(label.MinSize().W, one.W);
    EXPECT_EQ(label.MinSize().H, one.H) << "an empty text keeps the line height";

    label.Text = "MMMMM";
    ImGui::GetIO().FontGlobalScale = 2;
    screen.Frame({400, 100}, label);
    EXPECT_GT(label.MinSize().W, one.W);
    EXPECT_GT(label.MinSize().H, one.H);
}

TEST(Screen, DrawsTheTreeAndDragsTheDivider) {
    Screen screen;
    UIThread ui;
    auto log = NewMultilineScrollable(ui, 100, true);
    log->AddLine("one\ntwo\n");
    auto left = std::make_shared<CountingWidget>(Size{100, 10});
    auto right = std::make_shared<CountingWidget>(Size{100, 10});
    auto split = NewSplit(true, left, right);
    auto root = NewOnResizeBorder(nullptr, NewLabel("status"), nullptr, nullptr, nullptr,
                                  {NewSplit(false, split, std::make_shared<Card>(log))});
    EXPECT_GT(screen.Frame({1000, 500}, *root), 0u);
    ASSERT_EQ(left->drawn.size(), 1u);
    const float width = left->drawn[0].Is.W;
    EXPECT_FLOAT_EQ(width, (1000 - 2) / 2.0f);

    // A drag to the far left stops at the leading side's minimum.
    split->DragDivider(0, true);
    split->DragDivider(-1000, false);
    EXPECT_DOUBLE_EQ(split->Offset, 100.0 / 998);
    split->DragDivider(+50, false);  // still left of the minimum: the drag adds up unclamped
    EXPECT_DOUBLE_EQ(split->Offset, 100.0 / 998);
    split->DragDivider(0, true);
    split->DragDivider(+99.8f, false);
    EXPECT_NEAR(split->Offset, 199.8 / 998, 1e-6);
}

}  // namespace
}  // namespace lib::desktop
