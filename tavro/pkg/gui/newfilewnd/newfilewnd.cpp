#include "tavro/pkg/gui/newfilewnd/newfilewnd.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/newfile/timezones.h"
#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui::newfilewnd {

namespace {

eventmodel::zone::CivilDate localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::int64_t readInt(std::string_view s) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

constexpr const char* kSelectOne = "(Select one)";

}  // namespace

std::vector<Template> getTemplates(const std::function<std::string(std::string_view key)>& text) {
    std::vector<Template> out;
    for (std::int64_t id : {1, 7, 6, 3, 4, 5, 8}) out.push_back({id, text("YVK_NEW_TYPENAME" + std::to_string(id))});
    return out;
}

Dialog::Dialog(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.today) o_.today = localToday;
    templates_ = getTemplates(o_.text);
    modes_ = {o_.text("YVK_NEW_MODE0"), o_.text("YVK_NEW_MODE1")};
    for (auto& c : lib::information::GetCountriesSorted(o_.lang)) countries_.push_back({c.IsoNo, std::move(c.Name)});

    ChooseTemplate(templates_.front().Name);
    name_ = o_.text("YVK_NEW_DEFAULTEVENTNAME");
    const std::string_view lang = o_.lang;
    const auto dash = lang.rfind('-');
    if (const auto* c = lib::information::FindCountry(dash == std::string_view::npos ? lang : lang.substr(dash + 1))) {
        country_ = c->IsoNo;
    }
    for (const auto& c : countries_) {
        if (c.iso == country_) {
            ChooseCountry(c.name);
            break;
        }
    }
    const auto today = o_.today();
    date_ = eventmodel::datelayout::FormatDate(eventmodel::datelayout::FromUserFormat(o_.text("GEN_DATEFORMAT")),
                                               today.year, today.month, today.day);
    ChooseMode(modes_.front());
    laps_ = "20";
}

void Dialog::ChooseTemplate(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const auto& t : templates_) {
        if (t.Name != name) continue;
        template_ = t.ID;
        templateName_ = name;
        modeShown_ = t.ID == 4;
        lapsShown_ = t.ID == 6;
        return;
    }
}

void Dialog::ChooseMode(const std::string& text) {
    std::lock_guard lock(mu_);
    mode_ = text == modes_[1] ? 1 : 0;
    modeName_ = text;
}

void Dialog::ChooseCountry(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const auto& c : countries_) {
        if (c.name != name) continue;
        country_ = c.iso;
        countryName_ = name;
        zones_.clear();
        for (const std::string_view z : event::newfile::ZoneChoices(c.iso)) zones_.emplace_back(z);
        // The computer's own zone when it lies in the country; else none, so that no zone of the country
        // (tzdata's first is an island of Brazil's, an hour off São Paulo) is taken without a look.
        zone_ = std::string(event::newfile::ProposedZone(c.iso, eventmodel::zone::Location::LocalName()));
        return;
    }
}

void Dialog::ChooseZone(const std::string& zone) {
    std::lock_guard lock(mu_);
    if (std::find(zones_.begin(), zones_.end(), zone) != zones_.end()) zone_ = zone;
}

void Dialog::SetEventName(std::string s) {
    std::lock_guard lock(mu_);
    name_ = std::move(s);
}
void Dialog::SetDate(std::string s) {
    std::lock_guard lock(mu_);
    date_ = std::move(s);
}
void Dialog::SetLaps(std::string s) {
    std::lock_guard lock(mu_);
    laps_ = std::move(s);
}
std::string Dialog::EventName() const {
    std::lock_guard lock(mu_);
    return name_;
}
std::string Dialog::DateText() const {
    std::lock_guard lock(mu_);
    return date_;
}
void Dialog::DateFocusLost() {
    std::lock_guard lock(mu_);
    date_ = widgets::tidyDate(o_.text("GEN_DATEFORMAT"), date_, o_.today());
}
bool Dialog::ModeShown() const {
    std::lock_guard lock(mu_);
    return modeShown_;
}
bool Dialog::LapsShown() const {
    std::lock_guard lock(mu_);
    return lapsShown_;
}
std::string Dialog::CountryChoice() const {
    std::lock_guard lock(mu_);
    return countryName_;
}
std::vector<std::string> Dialog::ZonesOffered() const {
    std::lock_guard lock(mu_);
    return zones_;
}
std::string Dialog::ZoneChoice() const {
    std::lock_guard lock(mu_);
    return zone_;
}
std::string Dialog::Blocked() const {
    std::lock_guard lock(mu_);
    return !zones_.empty() && zone_.empty() ? o_.text("YVK_NEW_ZONENEEDED") : std::string();
}
bool Dialog::Open() const {
    std::lock_guard lock(mu_);
    return open_;
}

void Dialog::answer(newFileResult r) {
    {
        std::lock_guard lock(mu_);
        if (!open_) return;
        open_ = false;
    }
    result_.Send(std::move(r));
}

void Dialog::OK() {
    newFileResult r;
    r.ok = true;
    {
        std::lock_guard lock(mu_);
        okPressed_ = true;
        if (!zones_.empty() && zone_.empty()) return;  // Blocked says why
        r.settings.Template = template_;
        r.settings.EventName = name_;
        const std::string layout = eventmodel::datelayout::FromUserFormat(o_.text("GEN_DATEFORMAT"));
        if (auto d = eventmodel::datelayout::ParseDate(layout, date_)) {
            r.settings.EventDate = eventmodel::date::New(d->year, d->month, d->day);
        }
        r.settings.Country = country_;
        r.settings.Mode = mode_;
        r.settings.Laps = readInt(laps_);
        r.settings.TimeZone = zone_;
    }
    answer(std::move(r));
}

void Dialog::Cancel() { answer({}); }

newFileResult Dialog::Wait() { return result_.Receive().value_or(newFileResult{}); }

void Dialog::Draw() {
    if (!Open()) return;
    const std::string id =
        o_.text("YVK_NEW_FRAFRAME") + "##newfile" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowSize({500, 360}, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_NoResize)) return;
    auto combo = [](const char* label, const std::string& current, const auto& items, auto nameOf, auto choose) {
        ImGui::SetNextItemWidth(-8);
        if (!ImGui::BeginCombo(label, current.empty() ? kSelectOne : current.c_str())) return;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string& name = nameOf(items[i]);
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name.empty() ? " " : name.c_str(), name == current)) choose(name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    };
    auto label = [&](std::string_view key) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted((o_.text(key) + "   ").c_str());
        ImGui::TableNextColumn();
    };
    {
        std::lock_guard lock(mu_);
        const float rows = zones_.empty() ? 4 : 5;
        ImGui::BeginChild("##card", {0, rows * ImGui::GetFrameHeightWithSpacing() + 16}, true);
        if (ImGui::BeginTable("##form", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("l", ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableSetupColumn("f", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextColumn();
            label("YVK_NEW_LBLLABEL4");
            combo(
                "##template", templateName_, templates_, [](const Template& t) -> const std::string& { return t.Name; },
                [&](const std::string& n) { ChooseTemplate(n); });
            ImGui::TableNextColumn();
            label("YVK_NEW_LBLLABEL0");
            ImGui::SetNextItemWidth(-8);
            ImGui::InputText("##name", &name_);
            ImGui::TableNextColumn();
            label("YVK_NEW_LBLLABEL1");
            ImGui::SetNextItemWidth(-8);
            ImGui::InputText("##date", &date_);
            if (ImGui::IsItemDeactivated()) DateFocusLost();
            ImGui::TableNextColumn();
            label("YVK_NEW_LBLLABEL5");
            combo(
                "##country", countryName_, countries_, [](const Country& c) -> const std::string& { return c.name; },
                [&](const std::string& n) { ChooseCountry(n); });
            if (!zones_.empty()) {
                ImGui::TableNextColumn();
                label("YVK_NEW_LBLTIMEZONE");
                combo(
                    "##zone", zone_, zones_, [](const std::string& z) -> const std::string& { return z; },
                    [&](const std::string& z) { ChooseZone(z); });
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
        if (modeShown_) {
            ImGui::Dummy({0, 8});
            ImGui::TextUnformatted(o_.text("YVK_NEW_LBLLABEL2").c_str());
            ImGui::Separator();
            combo(
                "##mode", modeName_, modes_, [](const std::string& m) -> const std::string& { return m; },
                [&](const std::string& m) { ChooseMode(m); });
        }
        if (lapsShown_) {
            ImGui::Dummy({0, 8});
            ImGui::TextUnformatted(o_.text("YVK_NEW_LBLLABEL3").c_str());
            ImGui::Separator();
            ImGui::SetNextItemWidth(-8);
            ImGui::InputText("##laps", &laps_);
        }
    }
    if (const std::string why = Blocked(); !why.empty()) {
        ImGui::Dummy({0, 4});
        // Said from the start, in the warning colour once OK was pressed without a zone.
        const bool pressed = [&] {
            std::lock_guard lock(mu_);
            return okPressed_;
        }();
        if (pressed) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(200, 40, 40, 255));
        ImGui::TextWrapped("%s", why.c_str());
        if (pressed) ImGui::PopStyleColor();
    }
    ImGui::SetCursorPosY(
        std::max(ImGui::GetCursorPosY(), ImGui::GetWindowHeight() - ImGui::GetFrameHeightWithSpacing() - 12));
    const auto pressed = widgets::OkCancelRow(o_.text("GEN_BTN_CANCEL"), o_.text("GEN_BTN_OK"));
    if (pressed == widgets::Pressed::OK) OK();
    if (pressed == widgets::Pressed::Cancel) Cancel();
    if (!Open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

std::pair<NewEventSettings, bool> GetNewFileSettings(const std::function<void(std::shared_ptr<Dialog>)>& show,
                                                     Options o) {
    auto d = std::make_shared<Dialog>(std::move(o));
    if (show) show(d);
    auto r = d->Wait();
    return {std::move(r.settings), r.ok};
}

}  // namespace tavro::gui::newfilewnd
