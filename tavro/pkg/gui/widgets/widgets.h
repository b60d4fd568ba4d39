// widgets: the web server window's small building blocks on the shared desktop widgets: a titled
// frame (Group), a date entry that tidies its text when left (DateEntry), a button never narrower than
// a width (MinWidthButton) and a box that widens its children (MinWidthBox). The layouts are pure
// functions below; the padded layout is the shared one (lib::desktop::layoutPadded, NewPadded).
//
//   auto g = std::make_shared<widgets::Group>();
//   g->Title = "Addresses";
//   g->Content = linkList;
//   auto ok = widgets::NewMinWidthButtonWithIcon("OK", 0, [&] { accept(); }, 100);
//   auto when = std::make_shared<widgets::DateEntry>("dd.mm.yyyy");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/desktop/desktop.h"

namespace tavro::gui::widgets {

using lib::desktop::Pos;
using lib::desktop::Rect;
using lib::desktop::Size;
using lib::desktop::Widget;
using lib::desktop::WidgetPtr;

// ---- Layouts -------------------------------------------------------------------------------------------

// Where a group of that size with inner padding p puts its frame, content and title box.
struct GroupPlacement {
    Rect Frame{}, Content{}, Title{};
    friend bool operator==(const GroupPlacement&, const GroupPlacement&) = default;
};
// Returns the group's places: frame (0,16) W×(H-18); content (p+8,p+32) (W-16-p)×(H-40-p); title
// (8,1) (W-8)×28.
GroupPlacement groupLayout(float p, Size size);
// Returns the group's minimum size: (widest visible child + 2p) × (content's minimum height + 48 + 2p).
Size groupMinSize(float p, std::span<const Size> visibleMins, Size contentMin);

// Returns the places of a min-width box's children: each at (0,0), (max(minWidth, its width)) × its
// height, whatever the box's size.
std::vector<Rect> minWidthBoxLayout(float minWidth, std::span<const Size> childMins);
// Returns the box's minimum size over the visible children: the largest of each dimension, the width at
// least minWidth; 0×0 without visible children.
Size minWidthBoxMinSize(float minWidth, std::span<const Size> visibleMins);

// Returns a min-width button's minimum size: its natural one, widened to minWidth.
Size minWidthButtonMinSize(Size natural, float minWidth);

// Returns the text a date entry holds after it lost the focus: the text when it is a date in the
// format (exactly: two digits for dd, mm, yy, four for yyyy), else today, written in the format.
std::string tidyDate(std::string_view dateFormat, std::string_view text, eventmodel::zone::CivilDate today);

// ---- Widgets -------------------------------------------------------------------------------------------

// A titled frame around one object.
class Group final : public Widget {
public:
    std::string Title;
    WidgetPtr Content;
    float innerPadding = 0;
    std::string colorNameBackground;  // behind the title; "" is "background"

    // Store the value; the next frame shows it.
    void SetTitle(std::string title) { Title = std::move(title); }
    void SetColorNameBackground(std::string name) { colorNameBackground = std::move(name); }
    // Returns the colour name the title's background is drawn in.
    std::string TitleBackground() const { return colorNameBackground.empty() ? "background" : colorNameBackground; }

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;

private:
    mutable lib::desktop::TextSize title_;
};

// A text entry for a date in the user format (yyyy, yy, mm, dd) that tidies its text when left.
class DateEntry final : public Widget {
public:
    explicit DateEntry(std::string dateFormat, std::function<eventmodel::zone::CivilDate()> today = {});
    std::string Text;
    // Tidies the text as tidyDate does; the entry calls it when it loses the keyboard focus.
    void FocusLost();

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;

private:
    std::string dateFormat_;
    std::function<eventmodel::zone::CivilDate()> today_;
};

// A button never narrower than minWidth.
class MinWidthButton final : public Widget {
public:
    std::string Text;
    std::uintptr_t Icon = 0;  // an ImGui texture; 0 without
    std::function<void()> OnTapped;
    float minWidth = 0;

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
};
// Returns a button with that text, icon (0: none), tap handler and minimum width.
std::shared_ptr<MinWidthButton> NewMinWidthButtonWithIcon(std::string text, std::uintptr_t icon,
                                                          std::function<void()> tapped, float minWidth);

// Children laid over each other, each widened to minWidth.
class MinWidthBox final : public Widget {
public:
    MinWidthBox(float minWidth, std::vector<WidgetPtr> objects) : minWidth(minWidth), Objects(std::move(objects)) {}
    float minWidth;
    std::vector<WidgetPtr> Objects;

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
};

// What a dialog's button row was answered with in this frame.
enum class Pressed { None, OK, Cancel };
// Draws the dialogs' button row inside the current ImGui window: a spacer, then Cancel and OK, each at
// least 100 wide, 4 apart, OK emphasised; Escape counts as Cancel.
Pressed OkCancelRow(const std::string& cancelText, const std::string& okText);

}  // namespace tavro::gui::widgets
