#include "tavro/pkg/gui/menu.h"

#include <imgui.h>

#include <algorithm>

#include "tavro/pkg/event/event.h"

namespace tavro::gui {

namespace {

// The File menu's fixed items, New to the third live-backup item; the last files follow them.
constexpr std::size_t kFileFixed = 9;
constexpr std::size_t kLastFilesShown = 4;

bool translated(const menuItem& item) {
    return !item.separator && !item.id.starts_with("lang-") && !item.id.starts_with("last-");
}

menuItem separator() {
    return {.id = "sep",
            .label = {},
            .separator = true,
            .checkable = false,
            .checked = false,
            .disabled = false,
            .action = {},
            .submenu = {}};
}

// Returns the ImGui ID of a label and an item ID ("label##id"), written into buf.
const char* imguiID(std::string& buf, const std::string& label, const std::string& id) {
    buf.assign(label).append("##").append(id);
    return buf.c_str();
}

// Draws the items; the ID of a chosen one goes to chosen.
void drawItems(const std::vector<menuItem>& items, std::string& chosen, std::string& buf) {
    for (const menuItem& item : items) {
        if (item.separator) {
            ImGui::Separator();
            continue;
        }
        if (!item.submenu.empty()) {
            if (ImGui::BeginMenu(imguiID(buf, item.label, item.id), !item.disabled)) {
                drawItems(item.submenu, chosen, buf);
                ImGui::EndMenu();
            }
            continue;
        }
        if (ImGui::MenuItem(imguiID(buf, item.label, item.id), nullptr, item.checkable && item.checked,
                            !item.disabled)) {
            chosen = item.id;
        }
    }
}

menuItem* findIn(std::vector<menuItem>& items, std::string_view id) {
    for (menuItem& item : items) {
        if (!item.separator && item.id == id) return &item;
        if (menuItem* sub = findIn(item.submenu, id)) return sub;
    }
    return nullptr;
}

void relabel(std::vector<menuItem>& items, const std::function<std::string(std::string_view)>& label) {
    for (menuItem& item : items) {
        if (translated(item)) item.label = label(item.id);
        relabel(item.submenu, label);
    }
}

}  // namespace

const std::vector<language>& menuLanguages() {
    static const std::vector<language> kLanguages{
        {"de", "Deutsch"},
        {"en", "English"},
        {"en-fr",
         "Fran\xC3\xA7"
         "ais"},
        {"en-es", "Espa\xC3\xB1ol"},
        {"en-dk", "Dansk"},
    };
    return kLanguages;
}

std::string menuLabel(std::string_view text) {
    std::string out(text);
    std::erase(out, '&');
    return out;
}

menu::menu(Options options) : o_(std::move(options)), languages_(menuLanguages()) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.lang) o_.lang = [] { return std::string(); };
}

std::string menu::label(std::string_view key) const { return menuLabel(o_.text(key)); }

void menu::refresh() {
    if (o_.refresh) o_.refresh();
}

void menu::create() {
    const Commands& c = o_.commands;
    const settingsstore::Settings s = o_.settings ? o_.settings->Get() : settingsstore::Settings{};
    const auto item = [this](std::string key, std::function<void()> action) {
        menuItem it;
        it.id = std::move(key);
        it.label = label(it.id);
        it.action = [action = std::move(action)] {
            if (action) action();
        };
        return it;
    };
    const auto check = [&](std::string key, bool checked, std::function<void()> action) {
        menuItem it = item(std::move(key), std::move(action));
        it.checkable = true;
        it.checked = checked;
        return it;
    };
    const auto holder = [this](std::string key, std::vector<menuItem> submenu) {
        menuItem it;
        it.id = std::move(key);
        it.label = label(it.id);
        it.submenu = std::move(submenu);
        return it;
    };

    std::vector<menuItem> languages;
    const std::string current = o_.lang();
    for (const language& l : languages_) {
        menuItem it;
        it.id = "lang-" + l.key;
        it.label = l.name;
        it.checkable = true;
        it.checked = l.key == current;
        it.action = [this, code = l.key] { chooseLanguage(code); };
        languages.push_back(std::move(it));
    }

    std::vector<menuList> bar{
        {"YVK_MNUFILE",
         label("YVK_MNUFILE"),
         {item("YVK_FILE_COMMAND1", c.FileNew), item("YVK_FILE_COMMAND2", c.FileOpen),
          item("YVK_FILE_COMMAND3", c.FileCopy), item("YVK_FILE_COMMAND5", c.FileExplorer),
          item("GEN_MNU_FILE_CLOSE", c.FileClose), separator(), item("YVK_MNUFILE_LIVEBACKUP0", c.LiveBackupStartLocal),
          item("YVK_MNUFILE_LIVEBACKUP1", c.LiveBackupStartExtern), item("YVK_MNUFILE_LIVEBACKUP2", c.LiveBackupStop)}},
        {"YVK_MNUONLINE",
         label("YVK_MNUONLINE"),
         {item("YVK_MNUONLINE_COMMAND1", c.OnlineCheckoutFile), item("YVK_MNUONLINE_COMMAND2", c.OnlineCheckinFile),
          separator(), item("YVK_MNUONLINE_EXTENDED1", c.OnlineForwardingStart),
          item("YVK_MNUONLINE_EXTENDED2", c.OnlineForwardingStop),
          check("YVK_MNUONLINE_EXTENDED3", s.ForwardingReconnect, [this] { toggleForwardingReconnect(); }), separator(),
          holder("YVK_MNUONLINE_COMMAND4", {item("YVK_MNUONLINE_EXTENDED5", c.UploadCopy),
                                            item("YVK_MNUONLINE_EXTENDED6", c.RemoveOnlineLink)})}},
        {"YVK_MNUSETTINGS",
         label("YVK_MNUSETTINGS"),
         {check("YVK_MNUSETTINGS_DHCP", s.DHCP, [this] { toggleDHCP(); }),
          item("YVK_MNUSETTINGS_NEWACCESSKEY", c.SettingsNewAccessKey), separator(),
          holder("YVK_MNUSETTINGS_LANGUAGE", std::move(languages))}},
        {"YVK_MNU_INFO_HELP",
         label("YVK_MNU_INFO_HELP"),
         {item("GEN_MNU_HELP_ABOUT", c.HelpAbout), item("YVK_MNUHELP_CHECKUPDATE", c.HelpCheckUpdate), separator(),
          item("YVK_MNUHELP_WEBSITE", c.HelpOpenWebsite)}},
    };
    {
        std::lock_guard l(mu_);
        main_ = std::move(bar);
        lastFiles_.clear();
    }
    refresh();
}

void menu::rebuildFileMenu() {
    if (main_.empty()) return;
    auto& items = main_[0].items;
    items.resize(std::min(items.size(), kFileFixed));
    // The separator and at most four files; a hand-edited fifth stays in the list, unshown.
    const std::size_t shown = std::min(lastFiles_.size(), kLastFilesShown + 1);
    items.insert(items.end(), lastFiles_.begin(), lastFiles_.begin() + std::ptrdiff_t(shown));
}

void menu::lastFilesFill() {
    const auto files = o_.settings ? o_.settings->Get().LastFiles : std::nullopt;
    {
        std::lock_guard l(mu_);
        lastFiles_.clear();
        if (files && !files->empty()) {
            lastFiles_.push_back(separator());
            for (std::size_t i = 0; i < files->size(); ++i) {
                menuItem it;
                it.id = "last-" + std::to_string(i);
                it.label = (*files)[i];
                it.action = [this, path = (*files)[i]] {
                    if (o_.commands.FileOpenByName) o_.commands.FileOpenByName(path, false);
                };
                lastFiles_.push_back(std::move(it));
            }
            rebuildFileMenu();
        }
        // Without last files the File menu keeps the block it showed.
    }
    refresh();
}

void menu::lastFilesAdd(const std::string& path) {
    if (!o_.settings) return;
    (void)o_.settings->Change([&](settingsstore::Settings& s) {
        std::vector<std::string> list{path};
        if (s.LastFiles) {
            for (const std::string& f : *s.LastFiles) {
                if (std::ranges::find(list, f) == list.end()) list.push_back(f);
            }
        }
        if (list.size() > kLastFilesShown) list.resize(kLastFilesShown);
        s.LastFiles = std::move(list);
    });
    lastFilesFill();
}

void menu::enableControls(const std::shared_ptr<event::EventConn>& selected) {
    bool forwarding = false, backup = false;
    if (selected) {
        if (auto client = selected->QELClient()) {
            forwarding = client->Forwarding().IsStarted();
            backup = client->Backup().IsStarted();
        }
    }
    enableFor(selected != nullptr, forwarding, backup);
}

void menu::enableFor(bool selected, bool forwarding, bool backup) {
    const std::pair<std::string_view, bool> rules[] = {
        {"YVK_FILE_COMMAND3", !selected},
        {"YVK_FILE_COMMAND5", !selected},
        {"GEN_MNU_FILE_CLOSE", !selected},
        {"YVK_MNUONLINE_COMMAND2", !selected},
        {"YVK_MNUONLINE_EXTENDED5", !selected},
        {"YVK_MNUONLINE_EXTENDED6", !selected},
        {"YVK_MNUONLINE_EXTENDED1", !selected || forwarding},
        {"YVK_MNUONLINE_EXTENDED2", !selected || !forwarding},
        {"YVK_MNUFILE_LIVEBACKUP0", !selected || backup},
        {"YVK_MNUFILE_LIVEBACKUP1", !selected || backup},
        {"YVK_MNUFILE_LIVEBACKUP2", !selected || !backup},
    };
    std::lock_guard l(mu_);
    for (const auto& [id, disabled] : rules) {
        if (menuItem* it = find(id)) it->disabled = disabled;
    }
}

void menu::setLabels() {
    {
        std::lock_guard l(mu_);
        const auto text = [this](std::string_view key) { return label(key); };
        for (menuList& m : main_) {
            m.label = label(m.id);
            relabel(m.items, text);
        }
    }
    refresh();
}

void menu::toggleForwardingReconnect() {
    if (!o_.settings) return;
    bool now = false;
    (void)o_.settings->Change(
        [&](settingsstore::Settings& s) { now = s.ForwardingReconnect = !s.ForwardingReconnect; });
    {
        std::lock_guard l(mu_);
        if (menuItem* it = find("YVK_MNUONLINE_EXTENDED3")) it->checked = now;
    }
    refresh();
}

void menu::toggleDHCP() {
    if (!o_.settings) return;
    bool now = false;
    (void)o_.settings->Change([&](settingsstore::Settings& s) { now = s.DHCP = !s.DHCP; });
    {
        std::lock_guard l(mu_);
        if (menuItem* it = find("YVK_MNUSETTINGS_DHCP")) it->checked = now;
    }
    refresh();
}

void menu::chooseLanguage(const std::string& code) {
    if (o_.commands.SelectLang) o_.commands.SelectLang(code, false);
    {
        std::lock_guard l(mu_);
        for (const language& lang : languages_) {
            if (menuItem* it = find("lang-" + lang.key)) it->checked = lang.key == code;
        }
    }
    refresh();
}

menuItem* menu::find(std::string_view id) {
    for (menuList& m : main_) {
        if (menuItem* it = findIn(m.items, id)) return it;
    }
    return nullptr;
}

bool menu::Activate(std::string_view id) {
    std::function<void()> action;
    {
        std::lock_guard l(mu_);
        const menuItem* it = find(id);
        if (it == nullptr || it->disabled || !it->action) return false;
        action = it->action;
    }
    action();  // outside the lock: actions change the model
    return true;
}

void menu::Draw() {
    std::string chosen;
    {
        std::lock_guard l(mu_);
        if (!ImGui::BeginMainMenuBar()) return;
        for (const menuList& m : main_) {
            if (ImGui::BeginMenu(imguiID(drawID_, m.label, m.id))) {
                drawItems(m.items, chosen, drawID_);
                ImGui::EndMenu();
            }
        }
        ImGui::EndMainMenuBar();
    }
    if (!chosen.empty()) (void)Activate(chosen);
}

std::vector<menuList> menu::Menus() const {
    std::lock_guard l(mu_);
    return main_;
}

std::optional<menuItem> menu::Item(std::string_view id) const {
    std::lock_guard l(mu_);
    if (menuItem* it = const_cast<menu*>(this)->find(id)) return *it;
    return std::nullopt;
}

}  // namespace tavro::gui
