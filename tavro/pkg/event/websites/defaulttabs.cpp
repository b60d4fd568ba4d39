#include "tavro/pkg/event/websites/defaulttabs.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "eventmodel/record/record.h"
#include "lib/helpers/random.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace tavro::event::websites {

namespace {

using website::Element;
using website::Elements;
using website::RawConfig;
using website::Style;
using Styles = eventmodel::record::List<Style>;
namespace datetime = eventmodel::datetime;

// The settings of an element, written in the order the members are added.
class Cfg {
public:
    Cfg& str(std::string_view key, std::string_view value) {
        this->key(key);
        eventmodel::record::AppendJSONString(text_, value);
        return *this;
    }
    Cfg& num(std::string_view key, std::int64_t value) {
        this->key(key);
        text_ += std::to_string(value);
        return *this;
    }
    Cfg& flag(std::string_view key, bool value) {
        this->key(key);
        text_ += value ? "true" : "false";
        return *this;
    }
    Cfg& emptyList(std::string_view key) {
        this->key(key);
        text_ += "[]";
        return *this;
    }
    operator RawConfig() const {
        RawConfig raw;
        raw.text = text_ + "}";
        return raw;
    }

private:
    void key(std::string_view k) {
        if (text_.size() > 1) text_ += ',';
        eventmodel::record::AppendJSONString(text_, k);
        text_ += ':';
    }
    std::string text_ = "{";
};

// One element: no styles, children or settings unless given (null), shown, always.
struct E {
    std::string type;
    std::optional<RawConfig> config{};
    Styles styles{};
    Elements children{};
    std::string showIf{};
    std::string active = "yes";
};

Element make(E e) {
    auto id =
        lib::helpers::RandomStringWithCharset(6, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    if (!id) throw std::runtime_error("random source failed: " + id.error().Text());
    Element out;
    out.ID = std::move(*id);
    out.Type = std::move(e.type);
    out.Active = std::move(e.active);
    out.ShowIf = std::move(e.showIf);
    out.Styles = std::move(e.styles);
    out.Children = std::move(e.children);
    if (e.config) out.Config = std::move(*e.config);
    return out;
}

Elements list(std::vector<Element> elements) {
    Elements out(std::in_place);
    out->reserve(elements.size());
    for (auto& e : elements) out->emplace_back(std::move(e));
    return out;
}

std::string text(const Translation* tr, std::string_view key) { return tr ? tr->GetItem(key) : std::string(); }

Styles styles(std::vector<Style> s) { return Styles(std::move(s)); }
Styles noStyles() { return Styles(std::in_place); }

Styles headStyles() {
    return styles(
        {{"background-color", "#e7e7e7"}, {"margin", "0"}, {"border-left", "10px solid var(--brandColorDark)"}});
}

Element field(std::string_view name) { return make({.type = "field", .config = Cfg().str("Field", name)}); }

Element contestBadge() {
    return make({.type = "field",
                 .config = Cfg().str("Field", "Contest.Name").str("DisplayMode", "badge").num("Alignment", 3)});
}

std::string_view nameField(std::int64_t eventType) { return eventType == 5 ? "Club" : "FLName"; }

const datetime::DateTime& year2001() {
    static const auto t = datetime::New(2001, 1, 1, 0, 0, 0);
    return t;
}
const datetime::DateTime& endOf2100() {
    static const auto t = datetime::New(2100, 12, 31, 23, 59, 59);
    return t;
}

website::Tab tab(std::string type, std::string_view urlName, std::string_view label, bool enabled,
                 std::string showInMenu2, const datetime::DateTime& from, const datetime::DateTime& until,
                 RawConfig config) {
    website::Tab t;
    t.Label = std::string(label);
    t.URLName = std::string(urlName);
    t.Enabled = enabled;
    t.ShowInMenu2 = std::move(showInMenu2);
    t.ActiveFrom = from;
    t.ActiveUntil = until;
    t.Type = std::move(type);
    t.Config = std::move(config);
    return t;
}

struct Entry {
    std::string label, field;
    bool labelIsField = false;
};

std::vector<Entry> favoriteResults(std::int64_t type, const Translation* tr) {
    const auto t = [tr](std::string_view k) { return text(tr, k); };
    switch (type) {
        case 3:
            return {{t("YVK_NEW_SWIM"), t("YVK_NEW_SWIM")},
                    {t("YVK_NEW_BIKE"), t("YVK_NEW_BIKE")},
                    {t("YVK_NEW_RUN"), t("YVK_NEW_RUN")}};
        case 4:
            return {{t("YVK_NEW_TNTOTAL2"), "TIMETEXT"}, {t("YVK_NEW_TNPENALTY"), t("YVK_NEW_TNPENALTY")}};
        case 5:
            return {{t("YVK_LIST_FIELD_TIMETEXT1"), "TS1.TeamLaps.Total"}, {t("YVK_LIST_LAPS"), "TS1.TeamLaps.Count"}};
        case 6:
            return {{t("YVK_LIST_FIELD_TIMETEXT1"), "TIMETEXT"}, {t("YVK_LIST_LAPS"), t("YVK_NEW_NUMBER")}};
        case 7:
            return {{t("YVK_NEW_TNSTART"), t("YVK_NEW_TNSTART") + ".ToD"},
                    {"{LastSplit}.Label", "{LastSplit}.Text", true}};
        case 8:
            return {{t("YVK_LIST_FIELD_TIMETEXT1"), "TIMETEXT"}, {t("YVK_NEW_TNPOINTS"), t("YVK_NEW_TNPOINTS")}};
        default:
            return {{t("GEN_CHIPTIME"), t("YVK_NEW_TNFINISH") + ".Chip"},
                    {t("GEN_GUNTIME"), t("YVK_NEW_TNFINISH") + ".Gun"}};
    }
}

std::vector<Entry> finishFields(std::int64_t type, const Translation* tr) {
    const auto t = [tr](std::string_view k) { return text(tr, k); };
    switch (type) {
        case 4:
            return {{t("YVK_NEW_TNTOTAL2"), "TIMETEXT"}, {t("YVK_NEW_TNPENALTY"), t("YVK_NEW_TNPENALTY")}};
        case 5:
            return {{t("YVK_LIST_SUM"), "TS1.Laps.Sum"},
                    {t("YVK_LIST_LAPS"), "TS1.Laps.Count"},
                    {t("YVK_LIST_MIN"), "TS1.Laps.Min"}};
        case 6:
            return {{t("YVK_LIST_FIELD_TIMETEXT1"), "TIMETEXT"}, {t("YVK_LIST_LAPS"), t("YVK_NEW_NUMBER")}};
        case 8:
            return {{t("YVK_LIST_FIELD_TIMETEXT1"), "TIMETEXT"}, {t("YVK_NEW_TNPOINTS"), t("YVK_NEW_TNPOINTS")}};
        default:
            return {{t("YVK_LIST_GROSS"), t("YVK_NEW_TNFINISH") + ".Gun"},
                    {t("YVK_NEW_TNNET"), t("YVK_NEW_TNFINISH") + ".Chip"},
                    {t("GEN_FIELDS_PACE"), t("YVK_NEW_TNFINISH") + ".SpeedOrPace"}};
    }
}

std::vector<Element> pvFields(const std::vector<Entry>& entries) {
    std::vector<Element> out;
    for (const auto& e : entries) out.push_back(newPVFieldElement(e.label, e.field));
    return out;
}

Element listElement(std::string_view listName) {
    return make({.type = "list",
                 .config = Cfg().flag("EmbedInBox", true).str("List", listName),
                 .active = listName.empty() ? "no" : "yes"});
}

Element embedded(std::string type, std::string active) {
    return make({.type = std::move(type), .config = Cfg().flag("EmbedInBox", true), .active = std::move(active)});
}

}  // namespace

Element newPVFieldElement(std::string_view title, std::string_view fieldName) {
    return make(
        {.type = "field",
         .config =
             Cfg().str("DisplayMode", "titlebelow").str("Title", title).str("Field", fieldName).num("Alignment", 2),
         .styles = styles({{"color", "var(--brandColorDark)"}, {"font-weight", "bold"}})});
}

Elements buildSearchResultElementsByEventType(std::int64_t eventType) {
    return list({make({.type = "columns", .children = list({field(nameField(eventType)), contestBadge()})})});
}

Elements buildFavoritesResultsChildren(std::int64_t eventType, const Translation* translation) {
    std::vector<Element> out;
    for (const Entry& e : favoriteResults(eventType, translation)) {
        Element label = e.labelIsField ? field(e.label) : make({.type = "text", .config = Cfg().str("Text", e.label)});
        label.Styles = styles({{"color", "#AAA"}});
        out.push_back(
            make({.type = "inlineblock", .config = Cfg(), .children = list({std::move(label), field(e.field)})}));
    }
    return list(std::move(out));
}

Elements buildFavoriteElementsByEventType(std::int64_t eventType, const Translation* translation) {
    Element name = field(nameField(eventType));
    name.Styles = styles({{"font-size", "1.2em"}});
    std::string showIf;
    switch (eventType) {
        case 3:
        case 7:
            showIf = "[STARTED] = 1";
            break;
        case 5:
            showIf = "[TS1.TeamLaps.Count] > 0";
            break;
        case 6:
            showIf = "[" + text(translation, "YVK_NEW_NUMBER") + "] > 0";
            break;
        default:
            showIf = "[FINISHED] = 1";
    }
    return list({make({.type = "columns", .children = list({std::move(name), contestBadge()})}),
                 make({.type = "flexbox",
                       .children = buildFavoritesResultsChildren(eventType, translation),
                       .showIf = showIf})});
}

Elements buildPVFinishChildrenByEventType(std::int64_t eventType, const Translation* translation) {
    if (eventType != 3) {
        return list({make({.type = "flexbox",
                           .config = Cfg(),
                           .styles = noStyles(),
                           .children = list(pvFields(finishFields(eventType, translation)))})});
    }
    const auto t = [translation](std::string_view k) { return text(translation, k); };
    std::vector<Entry> legs;
    for (const char* k :
         {"YVK_NEW_SWIM", "YVK_NEW_TRANSITION1", "YVK_NEW_BIKE", "YVK_NEW_TRANSITION2", "YVK_NEW_RUN"}) {
        legs.push_back({t(k), t(k)});
    }
    return list(
        {newPVFieldElement(t("YVK_NEW_TOTAL"), t("YVK_NEW_TNFINISH")), make({.type = "flexbox",
                                                                             .config = Cfg(),
                                                                             .styles = styles({{"padding", "10px 0"}}),
                                                                             .children = list(pvFields(legs))})});
}

website::Tab NewRegistrationTab(const std::vector<website::RegConfig>& forms) {
    website::TabRegistrationConfig cfg;
    cfg.RegistrationLogin.Fields.emplace();
    cfg.RegistrationForms = forms;
    return tab("registration", "registration", "", false, "always", year2001(), endOf2100(),
               website::EncodeConfig(cfg));
}

website::Tab NewListsTab(std::string_view urlName, std::vector<website::ConfigList> lists,
                         const website::DateTime& activeFrom, const website::DateTime& activeUntil,
                         std::string_view standardDetails) {
    zvshared::websitehelper::SetListIDs({&lists});
    const bool any = !lists.empty();
    website::TabListsConfig cfg{
        .Subtype = "dropdown", .StandardDetails = std::string(standardDetails), .Lists = std::move(lists)};
    return tab("lists", urlName, "", any, any ? "always" : "never", activeFrom, activeUntil,
               website::EncodeConfig(cfg));
}

website::Tab NewContactTab() {
    static const auto from = datetime::New(1900, 1, 1, 0, 0, 0);
    return tab("contact", "contact", "", true, "always", from, endOf2100(),
               website::EncodeConfig(website::TabContactConfig{}));
}

website::Tab NewFavoritesTab(std::int64_t eventType, const Translation* translation) {
    const bool teams = eventType == 5;
    website::TabFavoritesConfig cfg{
        .Participantview = teams ? "details2" : "details",
        .Search = {.Filter = teams ? "[TS1.Position]=1" : "[Contest] > 0",
                   .Fields = teams ? std::vector<std::string>{"Club"}
                                   : std::vector<std::string>{"FIRSTNAME", "LASTNAME", "CLUB", "BIB"},
                   .SortedField = teams ? "Club" : "Lastname",
                   .SortAsc = true},
        .SearchResultElements = buildSearchResultElementsByEventType(eventType),
        .FavoriteElements = buildFavoriteElementsByEventType(eventType, translation),
        .ListSortedField = teams ? "Club" : "Lastname",
        .ListSortAsc = true};
    return tab("favorites", "favorites", "", true, "always", year2001(), endOf2100(), website::EncodeConfig(cfg));
}

website::Tab NewParticipantviewTab(std::string_view label, std::string_view urlName, std::int64_t eventType,
                                   bool showLegs, std::string_view listName, const Translation* translation) {
    const auto t = [translation](std::string_view k) { return text(translation, k); };
    std::vector<Element> els;
    Element name =
        make({.type = "field", .config = Cfg().str("Field", "FLNAME").num("Alignment", 1).str("DisplayMode", "")});
    name.Styles = styles({{"color", "var(--brandColorDark)"}, {"font-weight", "700"}, {"font-size", "1.2em"}});
    Element badge =
        make({.type = "field",
              .config = Cfg().str("DisplayMode", "badge").str("Field", "CONTEST.NAME").num("Alignment", 3)});
    els.push_back(make(
        {.type = "box",
         .config = Cfg(),
         .styles = headStyles(),
         .children =
             list({make({.type = "columns", .config = Cfg(), .children = list({std::move(name), std::move(badge)})}),
                   make({.type = "field",
                         .config = Cfg().str("Field", "Club").num("Alignment", 1).str("DisplayMode", "")})})}));
    els.push_back(make({.type = "box",
                        .config = Cfg().str("Label", "").emptyList("TitleStyles"),
                        .styles = noStyles(),
                        .children = buildPVFinishChildrenByEventType(eventType, translation),
                        .showIf = eventType == 5 ? "[TS1.Laps.Count] > 0" : "[FINISHED] = 1"}));
    if (eventType != 5) {
        els.push_back(make(
            {.type = "box",
             .config = Cfg().str("Label", t("YVK_NEW_RANKINGS")).emptyList("TitleStyles"),
             .styles = noStyles(),
             .children = list({make(
                 {.type = "columns",
                  .config = Cfg(),
                  .styles = noStyles(),
                  .children = list({newPVFieldElement(t("YVK_NEW_TNTOTAL2"), t("YVK_NEW_TOTALRANK") + ".p"),
                                    newPVFieldElement("#[" + t("YVK_NEW_UFSEX2") + "]", t("YVK_NEW_MFRANK") + ".p"),
                                    newPVFieldElement("#[AgeGroup.Name]", t("YVK_NEW_AGRANK") + ".p")})})}),
             .showIf = "[FINISHED] = 1"}));
    }
    const std::string legs = showLegs ? "yes" : "no";
    els.push_back(make({.type = "legs",
                        .config = Cfg()
                                      .flag("EmbedInBox", true)
                                      .flag("ShowPace", true)
                                      .flag("ShowOverallRank", true)
                                      .flag("ShowGenderRank", true)
                                      .flag("ShowAgeGroupRank", true)
                                      .flag("ShowMaxRank", false),
                        .active = legs}));
    els.push_back(make({.type = "splits",
                        .config = Cfg()
                                      .flag("EmbedInBox", true)
                                      .flag("ShowTOD", true)
                                      .flag("ShowGunTime", true)
                                      .flag("ShowChipTime", true)
                                      .flag("ShowSectorTime", true)
                                      .flag("ShowPace", true)
                                      .flag("ShowOverallRank", true)
                                      .flag("ShowGenderRank", true)
                                      .flag("ShowAgeGroupRank", true)
                                      .flag("ShowMaxRank", false),
                        .active = legs}));
    const std::string charts = eventType == 7 ? "yes" : "no";
    els.push_back(make(
        {.type = "chart", .config = Cfg().flag("EmbedInBox", true).str("ChartType", "splitrank"), .active = charts}));
    els.push_back(make(
        {.type = "chart", .config = Cfg().flag("EmbedInBox", true).str("ChartType", "splitpace"), .active = charts}));
    els.push_back(listElement(listName));
    els.push_back(embedded("certificates", "no"));
    els.push_back(embedded("links", "no"));
    els.push_back(embedded("photos", "no"));
    website::TabParticipantviewConfig cfg{.LiveUpdate = true, .Elements = list(std::move(els))};
    static const auto until = datetime::New(2100, 1, 1, 0, 0, 0);
    return tab("participantview", urlName, label, true, "never", year2001(), until, website::EncodeConfig(cfg));
}

website::Tab NewTeamParticipantviewTab(std::string_view label, std::string_view urlName, std::string_view listName,
                                       const Translation* translation) {
    const auto t = [translation](std::string_view k) { return text(translation, k); };
    Element club = field("Club");
    club.Styles = styles({{"color", "var(--brandColorDark)"}, {"font-weight", "700"}, {"font-size", "1.2em"}});
    std::vector<Element> els;
    els.push_back(make({.type = "box", .config = Cfg(), .styles = headStyles(), .children = list({std::move(club)})}));
    els.push_back(
        make({.type = "box",
              .config = Cfg(),
              .children =
                  list({make({.type = "columns",
                              .config = Cfg(),
                              .children = list({newPVFieldElement(t("YVK_LIST_FIELD_RANK1"), "TS1.Rank.P"),
                                                newPVFieldElement(t("YVK_LIST_FIELD_TIMETEXT1"), "TS1.TeamLaps.Total"),
                                                newPVFieldElement(t("YVK_LIST_LAPS"), "TS1.TeamLaps.Count")})})}),
              .showIf = "[TS1.TeamLaps.Count] > 0"}));
    els.push_back(listElement(listName));
    website::TabParticipantviewConfig cfg{.LiveUpdate = true, .Elements = list(std::move(els))};
    static const auto until = datetime::New(2100, 1, 1, 0, 0, 0);
    return tab("participantview", urlName, label, true, "never", year2001(), until, website::EncodeConfig(cfg));
}

}  // namespace tavro::event::websites
