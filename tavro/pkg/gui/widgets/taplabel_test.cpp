#include "tavro/pkg/gui/widgets/taplabel.h"

#include <imgui.h>

#include <thread>

#include <gtest/gtest.h>

namespace tavro::gui::widgets {
namespace {

// A label drawn at (10, 10), 200 × 30, in headless frames fed with a pointer and keys.
struct Driven {
    lib::desktop::Screen screen;
    std::shared_ptr<TapLabel> label;
    std::vector<std::string> opened;

    Driven(std::string text, std::string url) : label(std::make_shared<TapLabel>(std::move(text), std::move(url))) {
        lib::desktop::SetTheme(nullptr);
        label->Open = [this](const std::string& u) {
            opened.push_back(u);
            return lib::log::errors::Error();
        };
        io().KeyMap[ImGuiKey_Space] = 32;
    }
    ImGuiIO& io() {
        ImGui::SetCurrentContext(static_cast<ImGuiContext*>(screen.Context()));
        return ImGui::GetIO();
    }
    struct At final : lib::desktop::Widget {
        std::shared_ptr<TapLabel> l;
        lib::desktop::Size MinSize() const override { return {}; }
        void Draw(lib::desktop::Pos, lib::desktop::Size) override { l->Draw({10, 10}, {200, 30}); }
    };
    void frame(float x, float y, bool down = false, bool space = false) {
        io().MousePos = {x, y};
        io().MouseDown[0] = down;
        io().KeysDown[32] = space;
        At root;
        root.l = label;
        screen.Frame({400, 100}, root);
    }
    void click(float x, float y) {
        frame(x, y);
        frame(x, y, true);
        frame(x, y);
    }
};

TEST(TapLabel, TapRunsActionElseOpensAddress) {
    struct Case {
        const char* name;
        std::string url;
        bool action;
        std::vector<std::string> wantOpened;
        int wantActions;
    };
    for (const Case& c : std::vector<Case>{
             {"action wins over the address", "http://192.168.1.20:4880", true, {}, 1},
             {"address", "http://192.168.1.20:4880", false, {"http://192.168.1.20:4880"}, 0},
             {"neither", "", false, {}, 0},
         }) {
        Driven d("link", c.url);
        int actions = 0;
        if (c.action) d.label->SetOnTapped([&] { ++actions; });
        d.click(50, 20);
        EXPECT_EQ(d.opened, c.wantOpened) << c.name;
        EXPECT_EQ(actions, c.wantActions) << c.name;
        d.click(300, 80);  // beside it: nothing more
        EXPECT_EQ(actions, c.wantActions) << c.name;
        EXPECT_EQ(d.opened.size(), c.wantOpened.size()) << c.name;
    }
}

TEST(TapLabel, SpaceWhileFocusedAndCursor) {
    Driven d("link", "http://10.0.0.2");
    d.frame(50, 20);  // ImGui knows where its windows are from the second frame on
    d.frame(50, 20, false, true);
    EXPECT_TRUE(d.opened.empty()) << "Space without the focus";
    EXPECT_TRUE(d.label->Hovered());
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    d.click(50, 20);  // the tap gives it the focus
    EXPECT_TRUE(d.label->Focused());
    d.frame(300, 80);
    EXPECT_FALSE(d.label->Hovered());
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    d.frame(300, 80, false, true);
    EXPECT_EQ(d.opened, (std::vector<std::string>{"http://10.0.0.2", "http://10.0.0.2"}));
    d.frame(300, 80, true);  // a click elsewhere takes the focus
    d.frame(300, 80);
    EXPECT_FALSE(d.label->Focused());
    d.frame(300, 80, false, true);
    EXPECT_EQ(d.opened.size(), 2u);
}

// The text's size is kept between frames: another task's SetText and a new text size must show.
TEST(TapLabel, MinSizeFollowsTextAndSizeName) {
    Driven d("MMMMM", "");
    d.frame(0, 0);
    const Size one = d.label->MinSize();
    std::thread([&] { d.label->SetText("MM\nMM"); }).join();  // as long, but two lines
    const Size two = d.label->MinSize();
    EXPECT_LT(two.W, one.W);
    EXPECT_GT(two.H, one.H);
    d.label->SetText("MMMMM");
    EXPECT_EQ(d.label->MinSize(), one);
    d.label->SizeName = "helperText";  // the default theme has no such size: 4 px, not the text's 14
    EXPECT_LT(d.label->MinSize().W, one.W);
}

TEST(TapLabel, AddressesAndFocusFrame) {
    TapLabel l("x", "http://a.example");
    EXPECT_TRUE(l.SetURLFromString("not an address"));
    EXPECT_TRUE(l.SetURLFromString("http://a b"));
    EXPECT_TRUE(l.SetURLFromString("javascript:alert(1)"));
    EXPECT_EQ(l.URL(), "http://a.example");
    EXPECT_FALSE(l.SetURLFromString("https://b.example/x?y=1"));
    EXPECT_EQ(l.URL(), "https://b.example/x?y=1");

    lib::desktop::SetTheme(nullptr);  // inner padding 8, padding 6
    l.SetInnerPadding(6);
    struct Case {
        TextAlign align;
        Rect want;
    };
    for (const Case& c : std::vector<Case>{{TextAlign::Leading, {{4, 3}, {62, 20}}},
                                           {TextAlign::Center, {{69, 3}, {62, 20}}},
                                           {TextAlign::Trailing, {{134, 3}, {62, 20}}}}) {
        l.Alignment = c.align;
        EXPECT_EQ(l.focusFrame({200, 30}, {50, 14}), c.want);
    }
    EXPECT_EQ(l.focusFrame({40, 30}, {50, 14}).Is.W, 32) << "never wider than the label";
}

}  // namespace
}  // namespace tavro::gui::widgets
