#include "tavro/pkg/gui/widgets/widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <ctime>

namespace tavro::gui::widgets {

namespace {

using lib::desktop::CurrentTheme;

ImU32 colour(std::string_view name) {
    const lib::desktop::Colour c = CurrentTheme().ColourOf(name);
    return IM_COL32(c.R, c.G, c.B, c.A);
}

Size minOf(const WidgetPtr& w) { return lib::desktop::Shown(w) ? w->MinSize() : Size{}; }

eventmodel::zone::CivilDate localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

// ---- Group ---------------------------------------------------------------------------------------------

Size Group::MinSize() const {
    const Size frame{}, content = minOf(Content);
    const Size t = title_.Of(std::string_view(Title.c_str()));
    const Size title{t.W + 2 * CurrentTheme().SizeOf("innerPadding"), t.H};
    const Size mins[] = {frame, title, content};
    return groupMinSize(innerPadding, std::span<const Size>(mins, lib::desktop::Shown(Content) ? 3 : 2), content);
}

void Group::Draw(Pos at, Size size) {
    const GroupPlacement g = groupLayout(innerPadding, size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = CurrentTheme().SizeOf("inputRadius");
    const ImVec2 f0{at.X + g.Frame.At.X, at.Y + g.Frame.At.Y};
    const ImVec2 f1{f0.x + g.Frame.Is.W, f0.y + g.Frame.Is.H};
    dl->AddRect(f0, f1, colour("inputBorder"), r);
    if (lib::desktop::Shown(Content)) Content->Draw({at.X + g.Content.At.X, at.Y + g.Content.At.Y}, g.Content.Is);
    // The title's own background covers the frame's top line where the title crosses it.
    const float pad = CurrentTheme().SizeOf("innerPadding");
    const Size t = title_.Of(std::string_view(Title.c_str()));
    const ImVec2 t0{at.X + g.Title.At.X, at.Y + g.Title.At.Y};
    const float w = std::min(t.W + 2 * pad, g.Title.Is.W);
    dl->AddRectFilled(t0, {t0.x + w, t0.y + g.Title.Is.H}, colour(TitleBackground()));
    dl->AddText({t0.x + pad, t0.y + (g.Title.Is.H - t.H) / 2}, colour("foreground"), Title.c_str());
}

// ---- DateEntry -----------------------------------------------------------------------------------------

DateEntry::DateEntry(std::string dateFormat, std::function<eventmodel::zone::CivilDate()> today)
    : dateFormat_(std::move(dateFormat)), today_(today ? std::move(today) : localToday) {}

void DateEntry::FocusLost() { Text = tidyDate(dateFormat_, Text, today_()); }

Size DateEntry::MinSize() const {
    const ImVec2 s = ImGui::CalcTextSize("00.00.0000");
    const ImGuiStyle& st = ImGui::GetStyle();
    return {s.x + 4 * st.FramePadding.x, s.y + 2 * st.FramePadding.y};
}

void DateEntry::Draw(Pos at, Size size) {
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos({at.X, at.Y});
    ImGui::SetNextItemWidth(size.W);
    ImGui::InputText("##date", &Text);
    if (ImGui::IsItemDeactivated()) FocusLost();
    ImGui::PopID();
}

// ---- MinWidthButton ------------------------------------------------------------------------------------

std::shared_ptr<MinWidthButton> NewMinWidthButtonWithIcon(std::string text, std::uintptr_t icon,
                                                          std::function<void()> tapped, float minWidth) {
    auto b = std::make_shared<MinWidthButton>();
    b->minWidth = minWidth;  // before anything asks the button for its size
    b->Text = std::move(text);
    b->Icon = icon;
    b->OnTapped = std::move(tapped);
    return b;
}

Size MinWidthButton::MinSize() const {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 t = ImGui::CalcTextSize(Text.c_str(), nullptr, true);
    const float icon = Icon != 0 ? t.y + st.ItemInnerSpacing.x : 0;
    return minWidthButtonMinSize({t.x + icon + 2 * st.FramePadding.x, t.y + 2 * st.FramePadding.y}, minWidth);
}

void MinWidthButton::Draw(Pos at, Size) {
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos({at.X, at.Y});
    const Size m = MinSize();
    if (ImGui::Button((Text + "##button").c_str(), {m.W, m.H}) && OnTapped) OnTapped();
    if (Icon != 0) {
        const float h = ImGui::GetTextLineHeight();
        const ImVec2 p{at.X + ImGui::GetStyle().FramePadding.x, at.Y + ImGui::GetStyle().FramePadding.y};
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(Icon), p, {p.x + h, p.y + h});
    }
    ImGui::PopID();
}

// ---- MinWidthBox ---------------------------------------------------------------------------------------

Size MinWidthBox::MinSize() const {
    std::vector<Size> mins;
    for (const auto& o : Objects) {
        if (lib::desktop::Shown(o)) mins.push_back(o->MinSize());
    }
    return minWidthBoxMinSize(minWidth, mins);
}

void MinWidthBox::Draw(Pos at, Size) {
    std::vector<Size> mins;
    for (const auto& o : Objects) mins.push_back(minOf(o));
    const std::vector<Rect> places = minWidthBoxLayout(minWidth, mins);
    for (std::size_t i = 0; i < Objects.size(); ++i) {
        if (lib::desktop::Shown(Objects[i]))
            Objects[i]->Draw({at.X + places[i].At.X, at.Y + places[i].At.Y}, places[i].Is);
    }
}

// ---- Dialog buttons ------------------------------------------------------------------------------------

Pressed OkCancelRow(const std::string& cancelText, const std::string& okText) {
    const ImGuiStyle& st = ImGui::GetStyle();
    auto width = [&](const std::string& t) {
        return std::max(100.f, ImGui::CalcTextSize(t.c_str()).x + 2 * st.FramePadding.x);
    };
    const float wc = width(cancelText), wo = width(okText);
    ImGui::Dummy({0, 4});
    const float right = ImGui::GetWindowContentRegionMax().x - 4;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - wc - 4 - wo));
    Pressed p = Pressed::None;
    if (ImGui::Button((cancelText + "##cancel").c_str(), {wc, 0})) p = Pressed::Cancel;
    ImGui::SameLine(0, 4);
    ImGui::PushStyleColor(ImGuiCol_Button, st.Colors[ImGuiCol_ButtonActive]);
    if (ImGui::Button((okText + "##ok").c_str(), {wo, 0})) p = Pressed::OK;
    ImGui::PopStyleColor();
    if (p == Pressed::None && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) p = Pressed::Cancel;
    return p;
}

}  // namespace tavro::gui::widgets
