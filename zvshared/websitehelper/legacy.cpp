#include <algorithm>
#include <cctype>

#include "eventmodel/record/reader.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "zvshared/websitehelper/internal/steps.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace zvshared::websitehelper {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
using website::ConfigList;
using website::Element;
using website::Tab;

namespace {

constexpr std::string_view kStandardView = "details";

// The settings as the legacy build reads them; a missing one is the empty value.
class Settings {
public:
    explicit Settings(const variant::VariantMap& m) : m_(m) {}

    variant::Variant value(std::string_view name) const { return m_.GetItem(name).value_or(variant::Variant{}); }
    std::string text(std::string_view name) const { return variant::ToString(value(name)); }
    std::string trimmed(std::string_view name) const { return std::string(lib::helpers::TrimSpace(text(name))); }
    bool flag(std::string_view name) const { return variant::ToBool(value(name)); }
    std::int64_t number(std::string_view name) const { return variant::ToInt(value(name)); }
    DateTime dateTime(std::string_view name) const { return variant::ToDateTime(value(name)); }
    // The date-time, or the fallback when the setting's text is empty.
    DateTime dateTimeOr(std::string_view name, const DateTime& fallback) const {
        return text(name).empty() ? fallback : dateTime(name);
    }
    // The flag, or the fallback when the setting's text is empty.
    bool flagOr(std::string_view name, bool fallback) const { return text(name).empty() ? fallback : flag(name); }

    // The records of a JSON array setting: none for an empty or malformed text; on a value of the
    // wrong kind the records read before it stay.
    template <class T>
    record::List<T> list(std::string_view name) const {
        const std::string json = text(name);
        if (json.empty()) return std::nullopt;
        record::Reader check(json);
        if (!check.SkipValue() || !check.AtEnd()) return std::nullopt;
        record::List<T> out;
        out.emplace();
        auto add = [](void* ctx) -> void* { return &static_cast<std::vector<T>*>(ctx)->emplace_back(); };
        const auto r = record::ReadObjectArray(json, JSONTable(static_cast<const T*>(nullptr)), &*out, add);
        const char first = json[json.find_first_not_of(" \t\r\n")];
        if (first == 'n' || (!r && out->empty())) return std::nullopt;
        return out;
    }

private:
    const variant::VariantMap& m_;
};

void append(website::Elements& to, std::optional<Element> e) {
    if (e) to->push_back(std::move(e));
}

Tab newTab(std::string urlName, std::string showInMenu2, DateTime from, DateTime until, std::string type) {
    Tab t;
    t.URLName = std::move(urlName);
    t.Enabled = true;
    t.ShowInMenu2 = std::move(showInMenu2);
    t.ActiveFrom = from;
    t.ActiveUntil = until;
    t.Type = std::move(type);
    return t;
}

Tab registrationTabsFromSettings(const Settings& s) {
    website::TabRegistrationConfig cfg;
    cfg.InfoText = s.text("PortalInfoText");
    cfg.RegTestModeUntil = s.dateTime("PortalRegTestModeUntil");
    cfg.RegistrationForms = s.list<website::RegConfig>("PortalRegs");
    if (!cfg.RegistrationForms) cfg.RegistrationForms.emplace();
    cfg.RegistrationLogin.Enabled = s.flag("PortalLogin");
    cfg.RegistrationLogin.InfoText = s.text("PortalLoginInfoText");
    cfg.RegistrationLogin.LoginNameField = s.text("PortalLoginNameField");
    cfg.RegistrationLogin.Fields = s.list<website::RegLoginField>("PortalLoginFields");
    Tab t = newTab("registration", s.flag("PortalRegEnabled") ? "always" : "never",
                   s.dateTimeOr("PortalRegFrom", internal::OpenStart()),
                   s.dateTimeOr("PortalRegUntil", internal::OpenEnd()), "registration");
    t.Config = website::EncodeConfig(cfg);
    return t;
}

// What differs between the three lists tabs.
struct ListsTab {
    std::string_view urlName;
    std::string_view digit;
    DateTime from, until;
    bool link;
};

Tab listsTab(const Settings& s, const ListsTab& which, record::List<ConfigList> lists, const website::Tabs& views) {
    const auto name = [&](std::string_view base) { return std::string(base) + std::string(which.digit); };
    std::string selector = s.text(name("PortalListSelector"));
    if (selector.empty()) selector = s.text("PortalListSelector");
    if (selector.empty()) selector = "boxes";
    website::TabListsConfig cfg;
    cfg.InfoText = s.text(name("PortalInfoText"));
    cfg.Subtype = selector;
    cfg.StandardDetails = which.link ? std::string(kStandardView) : std::string();
    if (lists) {
        for (ConfigList& l : *lists) {
            l.Details =
                which.link ? internal::getParticipantviewForList(l.Details, views, kStandardView) : std::string();
        }
    }
    const bool any = lists && !lists->empty();
    cfg.Lists = std::move(lists);
    cfg.LeaderboardHideCount = s.flag(name("PortalLeaderboardHideCount"));
    Tab t = newTab(std::string(which.urlName), "always", which.from, which.until, "lists");
    t.Enabled = any;
    t.Config = website::EncodeConfig(cfg);
    return t;
}

Tab contactTabsFromSettings(const Settings& s) {
    Tab t = newTab("contact", "always", internal::OpenStart(), internal::OpenEnd(), "contact");
    t.Config =
        website::EncodeConfig(website::TabContactConfig{.ComplaintsDeactivated = s.flag("PortalComplaintsDeactivated"),
                                                        .ComplaintsEmail = s.text("PortalComplaintsEmail")});
    return t;
}

Tab participantView(std::string label, std::string urlName, website::Elements elements) {
    Tab t = newTab(std::move(urlName), "never", internal::OpenStart(), internal::OpenEnd(), "participantview");
    t.Label = std::move(label);
    t.Config =
        website::EncodeConfig(website::TabParticipantviewConfig{.LiveUpdate = true, .Elements = std::move(elements)});
    return t;
}

// The standard view "details" and one further view per details list the lists name, in the order the
// results, participants and live lists first name them.
website::Tabs participantviewsFromSettings(const Settings& s,
                                           std::initializer_list<const record::List<ConfigList>*> lists) {
    const std::string split = s.text("PortalSplitConfig");
    website::Elements elements{std::vector<std::optional<Element>>{}};
    append(elements, headerElementFromDetails(s.trimmed("PortalDetailsHead")));
    append(elements, headTextElementFromDetails(s.trimmed("PortalDetailsHeadText")));
    append(elements, legsElementFromDetails(split));
    append(elements, splitsElementFromDetails(split));
    append(elements, listElementFromDetails(""));
    append(elements,
           certificatesElementFromDetails(s.list<website::PublishedCertificateSet>("PortalCertificateSetsJSON"),
                                          s.dateTimeOr("PortalShowFrom3", internal::OpenStart()),
                                          s.dateTimeOr("PortalShowUntil3", internal::OpenEnd())));
    append(elements, linksElementFromDetails(s.list<website::ConfigLink>("PortalLinksJSON")));
    append(elements, photosElementFromDetails(s.text("PortalPhotographer"), s.text("PortalSportografID"),
                                              s.trimmed("PortalPhotographerBib")));

    website::Tabs views;
    views.emplace_back(participantView("Details", std::string(kStandardView), elements));
    std::vector<std::string> served{""};
    for (const auto* ls : lists) {
        if (!*ls) continue;
        for (const ConfigList& l : **ls) {
            if (std::ranges::find(served, l.Details) != served.end()) continue;
            website::Elements copy{std::vector<std::optional<Element>>{}};
            for (const auto& e : *elements) {
                if (e && e->Type == "list") {
                    append(copy, listElementFromDetails(l.Details));
                } else {
                    copy->push_back(e);
                }
            }
            views.emplace_back(participantView(l.Details, std::string(kStandardView) + std::to_string(served.size()),
                                               std::move(copy)));
            served.push_back(l.Details);
        }
    }
    return views;
}

website::Tabs eventTabsFromOldSettings(const Settings& s) {
    auto results = s.list<ConfigList>("PortalListsJSON");
    auto participants = s.list<ConfigList>("PortalLists2JSON");
    auto live = s.list<ConfigList>("PortalLists4JSON");
    const auto of = [](record::List<ConfigList>& l) { return l ? &*l : nullptr; };
    SetListIDs({of(results), of(participants), of(live)});
    const website::Tabs views = participantviewsFromSettings(s, {&results, &participants, &live});

    website::Tabs tabs;
    tabs.emplace_back(registrationTabsFromSettings(s));
    tabs.emplace_back(listsTab(s,
                               {"participants", "2", s.dateTime("PortalShowFrom2"),
                                s.dateTimeOr("PortalShowUntil2", DateTime{}), s.flag("PortalLinkCertificates2")},
                               std::move(participants), views));
    tabs.emplace_back(
        listsTab(s,
                 {"live", "4", s.dateTimeOr("PortalShowFrom4", internal::OpenStart()),
                  s.dateTimeOr("PortalShowUntil4", internal::OpenEnd()), s.flagOr("PortalLinkCertificates4", true)},
                 std::move(live), views));
    tabs.emplace_back(
        listsTab(s,
                 {"results", "1", s.dateTime("PortalShowFrom1"), s.dateTimeOr("PortalShowUntil1", DateTime{}),
                  s.flagOr("PortalLinkCertificates1", true)},
                 std::move(results), views));
    tabs.emplace_back(contactTabsFromSettings(s));
    for (const auto& v : views) tabs.push_back(v);
    return tabs;
}

}  // namespace

const std::vector<std::string>& LegacySettingNames() {
    static const std::vector<std::string> names = {
        // website
        "PortalPublishEvent", "PortalCoverPicture", "PortalCoverMobilePicture", "PortalHideLogo", "PortalTestKey",
        "PortalOrganizerName", "PortalOrganizerMail", "PortalOrganizerWeb", "PortalOrganizerPicture",
        "PortalOrganizerDataProtection", "PortalTimerName", "PortalTimerMail", "PortalTimerWeb", "PortalTimerPicture",
        "PortalPayProcName", "PortalPayProcMail", "PortalPayProcWeb", "PortalPayProcPicture", "PortalAddCode",
        "PortalBrandColorDark",
        // home tab
        "PortalDisableComments", "PortalComplaintsDeactivated", "PortalComplaintsEmail", "PortalOverviewMode",
        "PortalOverviewText", "PortalOverviewURL",
        // registration tab
        "PortalRegEnabled", "PortalRegFrom", "PortalRegUntil", "PortalInfoText", "PortalRegTestModeUntil", "PortalRegs",
        "PortalLogin", "PortalLoginInfoText", "PortalLoginNameField", "PortalLoginFields",
        // lists tabs
        "PortalListsJSON", "PortalLists2JSON", "PortalLists4JSON", "PortalListSelector", "PortalListSelector1",
        "PortalListSelector2", "PortalListSelector4", "PortalShowFrom1", "PortalShowFrom2", "PortalShowFrom4",
        "PortalShowUntil1", "PortalShowUntil2", "PortalShowUntil4", "PortalLinkCertificates1",
        "PortalLinkCertificates2", "PortalLinkCertificates4", "PortalInfoText1", "PortalInfoText2", "PortalInfoText4",
        "PortalLeaderboardHideCount1", "PortalLeaderboardHideCount2", "PortalLeaderboardHideCount4",
        // participant views
        "PortalSplitConfig", "PortalShowFrom3", "PortalShowUntil3", "PortalDetailsHead", "PortalDetailsHeadText",
        "PortalLinksJSON", "PortalCertificateSetsJSON", "PortalPhotographer", "PortalSportografID",
        "PortalPhotographerBib"};
    return names;
}

void SetListIDs(std::initializer_list<std::vector<ConfigList>*> lists) {
    for (auto* list : lists) {
        if (list == nullptr) continue;
        for (ConfigList& l : *list) {
            variant::Variant contest;
            if (!l.Contest.IsEmpty()) {
                record::Reader in(l.Contest.text);
                if (!variant::ReadJSONValue(in, contest)) contest = variant::Variant{};
            }
            std::string text = variant::ToString(contest);
            if (text.empty()) text = "0";
            std::string id = lib::helpers::GetMD5Hash(text + "_" + l.Name).substr(0, 6);
            for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            l.ID = std::move(id);
        }
    }
}

website::Website GetWebsiteDefaultFromLegacySettings(const variant::VariantMap& settings) {
    const Settings s(settings);
    website::Website w;
    w.PortalTestKey = s.text("PortalTestKey");
    if (w.PortalTestKey.empty()) w.PortalTestKey = NewTestKey();
    w.Label = "default";
    w.Publish = s.flag("PortalPublishEvent");
    w.CoverPicture = s.text("PortalCoverPicture");
    w.CoverPictureMobile = s.text("PortalCoverMobilePicture");
    w.HideEventLogo = s.flag("PortalHideLogo");
    w.Organizer = {s.text("PortalOrganizerName"), s.text("PortalOrganizerMail"), s.text("PortalOrganizerWeb"),
                   s.text("PortalOrganizerPicture"), s.text("PortalOrganizerDataProtection")};
    w.Timer = {s.text("PortalTimerName"), s.text("PortalTimerMail"), s.text("PortalTimerWeb"),
               s.text("PortalTimerPicture"), ""};
    w.PayProc = {s.text("PortalPayProcName"), s.text("PortalPayProcMail"), s.text("PortalPayProcWeb"),
                 s.text("PortalPayProcPicture"), ""};
    w.AdditionalCode = s.text("PortalAddCode");
    w.BrandColorDark = s.text("PortalBrandColorDark");
    w.Tabs = eventTabsFromOldSettings(s);

    website::HomeTab home;
    home.ShowEventGroups = true;
    home.ForumDeactivated = s.flag("PortalDisableComments");
    home.ComplaintsDeactivated = s.flag("PortalComplaintsDeactivated");
    home.ComplaintsEmail = s.text("PortalComplaintsEmail");
    switch (s.number("PortalOverviewMode")) {
        case 0:
            home.InfoText = s.text("PortalOverviewText");
            break;
        case 1:
            home.ExternalWebsiteLink = s.text("PortalOverviewURL");
            break;
        default:
            break;
    }
    w.HomeTab = std::move(home);
    return w;
}

namespace internal {

std::string getParticipantviewForList(std::string_view details, const website::Tabs& views, std::string_view standard) {
    for (const auto& view : views) {
        if (!view || view->Type != "participantview") continue;
        website::TabParticipantviewConfig cfg;
        if (auto r = website::DecodeConfig(view->Config, cfg); !r) {
            lib::log::Warn().Err(r.error(), "failed to unmarshal pv tab config");
            continue;
        }
        if (!cfg.Elements) continue;
        for (const auto& e : *cfg.Elements) {
            if (!e || e->Type != "list") continue;
            website::ElementListConfig list;
            if (auto r = website::DecodeConfig(e->Config, list); !r) {
                lib::log::Warn().Err(r.error(), "failed to unmarshal pv list element");
                continue;
            }
            if (list.List == details) return view->URLName == standard ? std::string() : view->URLName;
        }
    }
    return {};
}

}  // namespace internal

}  // namespace zvshared::websitehelper
