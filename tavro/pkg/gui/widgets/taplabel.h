// taplabel: a clickable text. A tap (or Space while it has the keyboard focus) runs its action, or
// without one opens its address in the system's browser; without either it does nothing. The pointer
// turns into a hand over it and a frame marks the keyboard focus. Text, address and action may be
// changed from any task; the rest is set before it is shown.
//
//   auto link = std::make_shared<widgets::TapLabel>("http://192.168.1.20:4880", "http://192.168.1.20:4880");
//   link->Bold = true;
//   link->SizeName = "subHeadingText";
//   link->SetColorName("hyperlink");
//   auto open = std::make_shared<widgets::TapLabel>("Open event");
//   open->SetOnTapped([&] { window.OpenCurrentEvent(); });
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lib/desktop/desktop.h"
#include "lib/log/errors/errors.h"

namespace tavro::gui::widgets {

using lib::desktop::Pos;
using lib::desktop::Rect;
using lib::desktop::Size;
using lib::desktop::Widget;

// Opens the address in the default browser: "xdg-open" with the address as its only argument (no
// shell), waiting for it to end. Returns an error when it cannot run or fails.
lib::log::errors::Error OpenURL(const std::string& url);

// Returns whether text is an address a label may open: "http://" or "https://" and a host, without
// blanks or control characters.
bool validURL(std::string_view text);

enum class TextAlign { Leading, Center, Trailing };

class TapLabel final : public Widget {
public:
    explicit TapLabel(std::string text = {}, std::string url = {});

    TextAlign Alignment = TextAlign::Leading;
    bool Bold = false;
    std::string SizeName;  // theme size of the text; "" is "text"
    // Opens addresses; null: OpenURL. A failure is logged ("Failed to open url").
    std::function<lib::log::errors::Error(const std::string&)> Open;

    void SetText(std::string text);
    std::string Text() const;
    // Sets the address ("" for none); SetURLFromString refuses a text that is no address and keeps the old one.
    void SetURL(std::string url);
    lib::log::errors::Error SetURLFromString(std::string_view text);
    std::string URL() const;
    void SetOnTapped(std::function<void()> fn);
    // Store the value; the next frame shows it.
    void SetInnerPadding(float p) { innerPadding_ = p; }
    void SetColorName(std::string name) { colorName_ = std::move(name); }

    // ---- input (Draw feeds ImGui's into these) ----
    void Tapped();
    void TypedKey(std::string_view name);  // "Space" taps while focused
    void MouseIn() { hovered_ = true; }
    void MouseOut() { hovered_ = false; }
    void FocusGained() { focused_ = true; }
    void FocusLost() { focused_ = false; }
    bool Hovered() const { return hovered_; }
    bool Focused() const { return focused_; }
    // Returns whether the pointer is the pointing hand (while hovered).
    bool PointingHand() const { return hovered_; }

    // Returns the focus frame's place inside a label of that size whose text measures textSize.
    Rect focusFrame(Size size, Size textSize) const;

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;

private:
    Size textSize() const;                    // under propertyLock_
    mutable std::shared_mutex propertyLock_;  // text_, url_, onTapped_
    std::string text_, url_;
    std::function<void()> onTapped_;
    std::string colorName_ = "foreground";
    float innerPadding_ = 0;
    bool focused_ = false, hovered_ = false;
    mutable lib::desktop::TextSize measured_;  // UI thread
};

}  // namespace tavro::gui::widgets
