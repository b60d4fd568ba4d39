#include "tavro/pkg/gui/inputbox/inputbox.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui::inputbox {

InputBox::InputBox(Options o) : o_(std::move(o)), value_(o_.initial) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
}

void InputBox::answer(bool ok) {
    std::string v;
    {
        std::lock_guard lock(mu_);
        if (!open_) return;
        open_ = false;
        if (ok) v = value_;
    }
    if (o_.callback) o_.callback(std::move(v), ok);
}

void InputBox::Submit() { answer(true); }
void InputBox::Cancel() { answer(false); }

std::string InputBox::Value() const {
    std::lock_guard lock(mu_);
    return value_;
}
void InputBox::SetValue(std::string v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
}
bool InputBox::Open() const {
    std::lock_guard lock(mu_);
    return open_;
}

void InputBox::Draw() {
    if (!Open()) return;
    const std::string id = o_.title + "##input" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Separator();
    ImGui::TextUnformatted(o_.prompt.c_str());
    ImGui::Dummy({0, 2});
    bool enter = false;
    {
        std::lock_guard lock(mu_);
        ImGui::SetNextItemWidth(300);
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        enter = ImGui::InputText("##value", &value_, ImGuiInputTextFlags_EnterReturnsTrue);
    }
    ImGui::Dummy({0, 8});
    ImGui::Separator();
    const auto pressed = widgets::OkCancelRow(o_.text("GEN_BTN_CANCEL"), o_.text("GEN_BTN_OK"));
    if (enter || pressed == widgets::Pressed::OK) Submit();
    if (pressed == widgets::Pressed::Cancel) Cancel();
    if (!Open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

std::shared_ptr<InputBox> ShowStringInput(Options o) { return std::make_shared<InputBox>(std::move(o)); }

}  // namespace tavro::gui::inputbox
