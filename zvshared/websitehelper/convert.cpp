#include <algorithm>
#include <set>

#include "eventmodel/record/record.h"
#include "lib/log/log.h"
#include "zvshared/websitehelper/internal/steps.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace zvshared::websitehelper {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using website::Element;
using website::Style;
using website::Tab;

namespace {

bool isInfo(const Tab& t) { return record::EqualFoldASCII(t.URLName, "info"); }

bool hasChildren(const Element& e) { return e.Children && !e.Children->empty(); }

bool listed(std::string_view type, std::initializer_list<std::string_view> types) {
    return std::ranges::find(types, type) != types.end();
}

// The one child of a box when it is present, of a listed type and childless.
const Element* loneListedChild(const Element& box, std::initializer_list<std::string_view> types) {
    if (!box.Children || box.Children->size() != 1) return nullptr;
    const auto& child = box.Children->front();
    if (!child || !listed(child->Type, types) || hasChildren(*child)) return nullptr;
    return &*child;
}

}  // namespace

namespace internal {

bool isPermanentlyActive(const Tab& tab) {
    static const DateTime latestStart = eventmodel::datetime::New(2026, 11, 4, 0, 0, 0);
    static const DateTime earliestEnd = eventmodel::datetime::New(2099, 1, 1, 0, 0, 0);
    if (!tab.ActiveFrom.IsZero() && tab.ActiveFrom.After(latestStart)) return false;
    return tab.ActiveUntil.IsZero() || tab.ActiveUntil.After(earliestEnd);
}

bool isConvertibleInfoTab(const Tab& tab) {
    return isInfo(tab) && tab.Enabled && tab.ShowInMenu2 != "never" && (!tab.ShowInMenu2.empty() || tab.ShowInMenu) &&
           isPermanentlyActive(tab);
}

void convertToHomeTab(website::Website& site) {
    if (site.HomeTab) return;
    site.HomeTab.emplace().ForumDeactivated = true;
    website::HomeTab& home = *site.HomeTab;
    if (!site.Tabs) return;
    std::set<std::string, std::less<>> noted;
    for (const auto& t : *site.Tabs) {
        if (t) noted.insert(t->URLName);
    }
    bool convertedInfo = false;
    for (auto& t : *site.Tabs) {
        if (!t) continue;
        if (record::EqualFoldASCII(t->URLName, "home")) {
            int n = 2;
            while (noted.contains(t->URLName + std::to_string(n))) ++n;
            t->URLName += std::to_string(n);
        }
        if (t->Type == "text" && isConvertibleInfoTab(*t)) {
            website::TabTextConfig cfg;
            if (auto r = website::DecodeConfig(t->Config, cfg); !r) {
                lib::log::Warn().Err(r.error(), "Error unmarshalling text config for tab " + t->URLName);
                continue;
            }
            home.InfoText = cfg.InfoText;
            home.ShowEventGroups = cfg.ShowEventGroups;
            convertedInfo = true;
        } else if (t->Type == "externalcontent" && isConvertibleInfoTab(*t)) {
            website::TabExternalContentConfig cfg;
            if (auto r = website::DecodeConfig(t->Config, cfg); !r) {
                lib::log::Warn().Err(r.error(), "Error unmarshalling external content config for tab " + t->URLName);
                continue;
            }
            if (cfg.SubType.empty()) {
                home.ExternalWebsiteLink = cfg.Data;
                home.ShowEventGroups = cfg.ShowEventGroups;
                convertedInfo = true;
            }
        } else if (t->Type == "reviews") {
            if (t->Enabled) home.ForumDeactivated = false;
        } else if (t->Type == "contact") {
            website::TabContactConfig cfg;
            if (auto r = website::DecodeConfig(t->Config, cfg); !r) {
                lib::log::Warn().Err(r.error(), "Error unmarshalling contact config for tab " + t->URLName);
                continue;
            }
            home.ComplaintsDeactivated = cfg.ComplaintsDeactivated;
            home.ComplaintsEmail = cfg.ComplaintsEmail;
        }
    }
    std::erase_if(*site.Tabs, [&](const std::optional<Tab>& t) {
        if (!t) return false;
        if (t->Type == "reviews") return true;
        return convertedInfo && (t->Type == "text" || t->Type == "externalcontent") && isInfo(*t);
    });
}

errors::Result<website::TabDetailsConfig> getTabDetailsConfig(const Tab& tab) {
    if (tab.Type != "details") return std::unexpected(errors::New("tab.Type must be details", errors::ErrNo{422}));
    website::TabDetailsConfig cfg;
    if (auto r = website::DecodeConfig(tab.Config, cfg); !r) return std::unexpected(r.error());
    return cfg;
}

website::Elements removeElementsOfTypes(website::Elements elements, std::initializer_list<std::string_view> types) {
    if (!elements) return elements;
    const bool loneFavorite = elements->size() == 1 && elements->front() && elements->front()->Type == "favorite";
    website::Elements out{std::vector<std::optional<Element>>{}};
    out->reserve(elements->size());
    for (auto& slot : *elements) {
        if (!slot) continue;
        Element& e = *slot;
        if (e.Type == "box") {
            const Element* child = loneListedChild(e, types);
            if (child != nullptr && child->Type != "favorite") continue;
        }
        if (hasChildren(e)) e.Children = removeElementsOfTypes(std::move(e.Children), types);
        if (listed(e.Type, types)) {
            if (!hasChildren(e)) {
                if (!(loneFavorite && e.Type == "favorite")) continue;
            } else {
                Element box;
                box.ID = NewElementID();
                box.Type = "box";
                box.Active = std::move(e.Active);
                box.EnabledFrom = e.EnabledFrom;
                box.EnabledTo = e.EnabledTo;
                box.ShowIf = std::move(e.ShowIf);
                box.Styles = std::vector<Style>{{"box-shadow", "none"}, {"background-color", "unset"}};
                box.Children = std::move(e.Children);
                box.Config = website::EncodeConfig(website::ElementBoxConfig{.TitleStyles = std::vector<Style>{}});
                e = std::move(box);
            }
        }
        if (e.Type == "box") {
            website::ElementBoxConfig cfg;
            if (website::DecodeConfig(e.Config, cfg) && loneListedChild(e, types) != nullptr) {
                if (cfg.Label.empty()) continue;
                std::string label = std::move(cfg.Label);
                cfg.Label.clear();
                cfg.LabelPreset.clear();
                std::vector<Style> title = cfg.TitleStyles.value_or(std::vector<Style>{});
                cfg.TitleStyles.emplace();
                e.Config = website::EncodeConfig(cfg);
                for (const Style& add : {Style{"font-weight", "700"}, Style{"font-size", "1.1em"},
                                         Style{"color", "var(--brandColorDark)"}}) {
                    if (std::ranges::none_of(title, [&](const Style& s) { return s.Attribute == add.Attribute; })) {
                        title.push_back(add);
                    }
                }
                Element field;
                field.ID = NewElementID();
                field.Type = "field";
                field.Active = "yes";
                field.Styles = std::move(title);
                field.Config = website::EncodeConfig(website::ElementFieldConfig{.Field = std::move(label)});
                e.Children = std::vector<std::optional<Element>>{std::move(field)};
            }
        }
        out->push_back(std::move(slot));
    }
    return out;
}

}  // namespace internal

errors::Result<Tab> ConvertDetailsToParticipantView(const Tab* tab) {
    if (tab == nullptr || tab->Type != "details")
        return std::unexpected(errors::New("tab is not a details tab", errors::ErrNo{400}));
    auto cfg = internal::getTabDetailsConfig(*tab);
    if (!cfg) return std::unexpected(errors::New("invalid details tab config", errors::ErrNo{400}));
    website::Elements elements{std::vector<std::optional<Element>>{}};
    for (auto e :
         {headerElementFromDetails(cfg->Head), headTextElementFromDetails(cfg->HeadText),
          legsElementFromDetails(cfg->SplitConfig), splitsElementFromDetails(cfg->SplitConfig),
          listElementFromDetails(cfg->List),
          certificatesElementFromDetails(cfg->CertificateSets, cfg->CertificatesShowFrom, cfg->CertificatesShowUntil),
          linksElementFromDetails(cfg->Links),
          photosElementFromDetails(cfg->PortalPhotographer, cfg->PhotographerEventID, cfg->PortalPhotographerBib)}) {
        if (e) elements->push_back(std::move(e));
    }
    Tab out;
    out.Label = tab->Label;
    out.URLName = tab->URLName;
    out.Enabled = tab->Enabled;
    out.ShowInMenu2 = tab->ShowInMenu2;
    out.ActiveFrom = tab->ActiveFrom;
    out.ActiveUntil = tab->ActiveUntil;
    out.Type = "participantview";
    out.Config =
        website::EncodeConfig(website::TabParticipantviewConfig{.LiveUpdate = true, .Elements = std::move(elements)});
    return out;
}

void ConvertWebsiteToCurrentFormat(website::Website& site) {
    if (site.HomeTab) return;
    internal::convertToHomeTab(site);
    if (!site.Tabs) return;
    for (auto& slot : *site.Tabs) {
        if (!slot) continue;
        if (slot->ShowInMenu2.empty()) slot->ShowInMenu2 = slot->ShowInMenu ? "always" : "never";
        if (slot->Type == "details") {
            auto pv = ConvertDetailsToParticipantView(&*slot);
            if (!pv) {
                lib::log::Warn().Err(pv.error(),
                                     "Error converting details to participant view for tab " + slot->URLName);
                continue;
            }
            *slot = std::move(*pv);
        }
        if (slot->Type == "participantview") {
            website::TabParticipantviewConfig cfg;
            if (auto r = website::DecodeConfig(slot->Config, cfg); !r) {
                lib::log::Warn().Err(r.error(), "Error unmarshalling participant view config for tab " + slot->URLName);
                continue;
            }
            cfg.Elements = internal::removeElementsOfTypes(std::move(cfg.Elements), {"favorite", "comments"});
            slot->Config = website::EncodeConfig(cfg);
        }
    }
}

}  // namespace zvshared::websitehelper
