#include "tavro/pkg/gui/widgets/taplabel.h"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/log/log.h"

extern char** environ;

namespace tavro::gui::widgets {

namespace errors = lib::log::errors;
using lib::desktop::CurrentTheme;

errors::Error OpenURL(const std::string& url) {
    std::string prog = "xdg-open", arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0) {
        return errors::New("could not run xdg-open: " + std::string(std::strerror(rc)));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return errors::New("xdg-open failed for " + url);
    return {};
}

bool validURL(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("http://")) {
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        rest = text.substr(8);
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/') return false;
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

TapLabel::TapLabel(std::string text, std::string url) : text_(std::move(text)), url_(std::move(url)) {}

void TapLabel::SetText(std::string text) {
    std::unique_lock l(propertyLock_);
    text_ = std::move(text);
}

std::string TapLabel::Text() const {
    std::shared_lock l(propertyLock_);
    return text_;
}

void TapLabel::SetURL(std::string url) {
    std::unique_lock l(propertyLock_);
    url_ = std::move(url);
}

errors::Error TapLabel::SetURLFromString(std::string_view text) {
    if (!validURL(text)) return errors::New("invalid address \"" + std::string(text) + "\"");
    SetURL(std::string(text));
    return {};
}

std::string TapLabel::URL() const {
    std::shared_lock l(propertyLock_);
    return url_;
}

void TapLabel::SetOnTapped(std::function<void()> fn) {
    std::unique_lock l(propertyLock_);
    onTapped_ = std::move(fn);
}

void TapLabel::Tapped() {
    std::function<void()> action;
    std::string url;
    {
        std::shared_lock l(propertyLock_);
        action = onTapped_;
        url = url_;
    }
    if (action) {
        action();
        return;
    }
    if (url.empty()) return;
    const auto open = Open ? Open : OpenURL;
    if (auto err = open(url)) lib::log::Error().Err(err, "Failed to open url");
}

void TapLabel::TypedKey(std::string_view name) {
    if (name == "Space" && focused_) Tapped();
}

Rect TapLabel::focusFrame(Size size, Size text) const {
    const float inner = CurrentTheme().SizeOf("innerPadding"), pad = CurrentTheme().SizeOf("padding");
    const float w = std::min(size.W, text.W + inner + 2 * pad) - inner;
    float x = inner / 2;
    if (Alignment == TextAlign::Center) x = (size.W - w) / 2;
    if (Alignment == TextAlign::Trailing) x = size.W - w - inner / 2;
    return {{x, innerPadding_ / 2}, {w, text.H + innerPadding_}};
}

Size TapLabel::textSize() const {
    const float px = CurrentTheme().SizeOf(SizeName.empty() ? std::string_view("text") : std::string_view(SizeName));
    const Size s = measured_.OfAt(text_, px);
    return {s.W + (Bold ? 1 : 0), s.H};
}

Size TapLabel::MinSize() const {
    std::shared_lock l(propertyLock_);
    const Size t = textSize();
    return {t.W + 2 * CurrentTheme().SizeOf("innerPadding"), t.H + innerPadding_};
}

void TapLabel::Draw(Pos at, Size size) {
    if (size.W <= 0 || size.H <= 0) return;
    std::shared_lock text(propertyLock_);  // drawn from text_ itself, without a copy
    const Size t = textSize();
    const float inner = CurrentTheme().SizeOf("innerPadding");
    float x = at.X + inner;
    if (Alignment == TextAlign::Center) x = at.X + (size.W - t.W) / 2;
    if (Alignment == TextAlign::Trailing) x = at.X + size.W - t.W - inner;
    const float y = at.Y + (size.H - t.H) / 2;
    const lib::desktop::Colour c = CurrentTheme().ColourOf(colorName_);
    const ImU32 col = IM_COL32(c.R, c.G, c.B, c.A);
    const float px = CurrentTheme().SizeOf(SizeName.empty() ? std::string_view("text") : std::string_view(SizeName));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect({at.X, at.Y}, {at.X + size.W, at.Y + size.H}, true);
    dl->AddText(ImGui::GetFont(), px, {x, y}, col, text_.data(), text_.data() + text_.size());
    if (Bold) dl->AddText(ImGui::GetFont(), px, {x + 0.7f, y}, col, text_.data(), text_.data() + text_.size());
    dl->PopClipRect();
    text.unlock();
    if (focused_) {
        const Rect f = focusFrame(size, t);
        const lib::desktop::Colour fc = CurrentTheme().ColourOf("focus");
        dl->AddRect({at.X + f.At.X, at.Y + f.At.Y}, {at.X + f.At.X + f.Is.W, at.Y + f.At.Y + f.Is.H},
                    IM_COL32(fc.R, fc.G, fc.B, fc.A), 0, 0, 2);
    }

    ImGui::PushID(this);
    ImGui::SetCursorScreenPos({at.X, at.Y});
    const bool tapped = ImGui::InvisibleButton("##tap", {size.W, size.H});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        MouseIn();
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    } else {
        MouseOut();
    }
    if (ImGui::IsItemClicked(0)) {
        FocusGained();
    } else if (ImGui::IsMouseClicked(0) && !hovered) {
        FocusLost();
    }
    ImGui::PopID();
    if (tapped) Tapped();
    if (focused_ && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false)) TypedKey("Space");
}

}  // namespace tavro::gui::widgets
