#include "tavro/pkg/gui/selecteventwnd/selecteventwnd.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui::selecteventwnd {

std::string RowText(const Event& e, std::string_view lang) {
    static const std::string layout = eventmodel::datelayout::FromUserFormat("dd.mm.yyyy");
    std::string s = "[";
    s += e.EventDate.ToStringWithDateFormat(layout);
    s += "] [";
    s += e.ID;
    s += "] ";
    std::string scratch;
    s += lib::helpers::TextView(e.EventName, lang, scratch);
    return s;
}

std::vector<std::size_t> filterRows(const std::vector<std::string>& lowerRows, const std::vector<std::size_t>& base,
                                    std::string_view lowerSearch) {
    if (lowerSearch.empty()) return base;
    std::vector<std::size_t> out;
    for (std::size_t i : base) {
        if (lowerRows[i].find(lowerSearch) != std::string::npos) out.push_back(i);
    }
    return out;
}

// ---- SubmitOnEnterList ---------------------------------------------------------------------------------

SubmitOnEnterList::SubmitOnEnterList(std::function<std::size_t()> length, std::function<std::string(std::size_t)> item,
                                     std::function<void(std::size_t)> selected, std::function<void()> submit)
    : length_(std::move(length)),
      item_(std::move(item)),
      onSelected_(std::move(selected)),
      onSubmit_(std::move(submit)) {}

bool SubmitOnEnterList::TypedKey(std::string_view key) {
    if (key == "Return" || key == "KP_Enter") {
        if (onSubmit_) onSubmit_();
        return true;
    }
    const int n = static_cast<int>(length_());
    int next = selected_;
    if (key == "Down")
        next = std::min(n - 1, selected_ + 1);
    else if (key == "Up")
        next = std::max(0, selected_ - 1);
    else
        return false;
    if (next >= 0 && next != selected_) {
        selected_ = next;
        if (onSelected_) onSelected_(static_cast<std::size_t>(next));
    }
    return true;
}

void SubmitOnEnterList::Draw(float width, float height) {
    ImGui::BeginChild("##list", {width, height}, true);
    const std::size_t n = length_();
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(n));
    while (clip.Step()) {
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            ImGui::PushID(i);
            if (ImGui::Selectable(item_(static_cast<std::size_t>(i)).c_str(), selected_ == i)) {
                selected_ = i;
                if (onSelected_) onSelected_(static_cast<std::size_t>(i));
            }
            ImGui::PopID();
        }
    }
    if (ImGui::IsWindowFocused()) {
        struct K {
            ImGuiKey key;
            const char* name;
        };
        for (K k : {K{ImGuiKey_Enter, "Return"}, K{ImGuiKey_KeyPadEnter, "KP_Enter"}, K{ImGuiKey_UpArrow, "Up"},
                    K{ImGuiKey_DownArrow, "Down"}}) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(k.key))) TypedKey(k.name);
        }
    }
    ImGui::EndChild();
}

std::shared_ptr<SubmitOnEnterList> NewSubmitOnEnterList(std::function<std::size_t()> length,
                                                        std::function<std::string(std::size_t)> item,
                                                        std::function<void(std::size_t)> selected,
                                                        std::function<void()> submit) {
    return std::make_shared<SubmitOnEnterList>(std::move(length), std::move(item), std::move(selected),
                                               std::move(submit));
}

// ---- Picker ----------------------------------------------------------------------------------------------

Picker::Picker(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    for (std::size_t i = 0; i < o_.events.size(); ++i) {
        rows_.push_back(RowText(o_.events[i], o_.lang));
        lowerRows_.push_back(lib::helpers::ToLower(rows_.back()));
        byYear_[o_.events[i].EventDate.Year()].push_back(i);
        all_.push_back(i);
    }
    shown_ = all_;
    tabs_.push_back(o_.text("MAIN_GEN_ALL"));
    for (const auto& [year, _] : byYear_) tabs_.push_back(std::to_string(year));
    list_ = NewSubmitOnEnterList([this] { return shown_.size(); }, [this](std::size_t i) { return rows_[shown_[i]]; },
                                 [this](std::size_t i) { ChooseRow(i); }, [this] { Submit(); });
}

void Picker::filterLocked() {
    selectedID_.clear();
    static const std::vector<std::size_t> none;
    const std::vector<std::size_t>* base = &all_;
    if (!year_.empty()) {
        base = &none;
        for (const auto& [year, rows] : byYear_) {
            if (std::to_string(year) == year_) base = &rows;
        }
    }
    shown_ = filterRows(lowerRows_, *base, lib::helpers::ToLower(search_));
    list_->UnselectAll();
}

void Picker::ChooseTab(const std::string& tab) {
    std::lock_guard lock(mu_);
    year_ = tab == tabs_.front() ? "" : tab;
    filterLocked();
}

void Picker::SetSearch(std::string search) {
    std::lock_guard lock(mu_);
    search_ = std::move(search);
    filterLocked();
}

std::vector<std::string> Picker::Shown() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (std::size_t i : shown_) out.push_back(rows_[i]);
    return out;
}

void Picker::ChooseRow(std::size_t row) {
    std::lock_guard lock(mu_);
    if (row >= shown_.size()) return;
    selectedID_ = o_.events[shown_[row]].ID;
    list_->Select(static_cast<int>(row));
}

std::string Picker::SelectedID() const {
    std::lock_guard lock(mu_);
    return selectedID_;
}

void Picker::answer(std::string id, bool ok) {
    {
        std::lock_guard lock(mu_);
        if (!open_) return;
        open_ = false;
    }
    if (o_.callback) o_.callback(std::move(id), ok);
}

void Picker::Submit() {
    std::string id = SelectedID();
    const bool ok = !id.empty();
    answer(std::move(id), ok);
}

void Picker::Cancel() { answer("", false); }

bool Picker::Open() const {
    std::lock_guard lock(mu_);
    return open_;
}

void Picker::Draw() {
    if (!Open()) return;
    const std::string id = o_.title + "##picker" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowSize({600, 400}, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr)) return;
    {
        std::lock_guard lock(mu_);
        std::string search = search_;
        ImGui::SetNextItemWidth(-4);
        if (ImGui::InputTextWithHint("##search", o_.text("CON_LBLLABEL2").c_str(), &search)) SetSearch(search);
        if (ImGui::BeginTabBar("##years")) {
            for (const auto& tab : tabs_) {
                const bool current = (tab == tabs_.front() && year_.empty()) || tab == year_;
                if (ImGui::BeginTabItem(tab.c_str())) {
                    if (!current) ChooseTab(tab);
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
        const float buttons = ImGui::GetFrameHeightWithSpacing() + 12;
        list_->Draw(-4, std::max(40.f, ImGui::GetContentRegionAvail().y - buttons));
    }
    ImGui::Separator();
    const auto pressed = widgets::OkCancelRow(o_.text("GEN_BTN_CANCEL"), o_.text("GEN_BTN_OK"));
    if (pressed == widgets::Pressed::OK) Submit();
    if (pressed == widgets::Pressed::Cancel) Cancel();
    if (!Open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

std::shared_ptr<Picker> SelectEvent(Options o) { return std::make_shared<Picker>(std::move(o)); }

}  // namespace tavro::gui::selecteventwnd
