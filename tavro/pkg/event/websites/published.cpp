// What the websites publish, and the references kept in step with renamed and deleted objects.
#include <unordered_set>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::websites {

namespace {

using website::Element;

// A rename (names compared exactly) or a removal (letter case ignored).
struct Change {
    std::string_view name;
    std::optional<std::string_view> newName;  // none: remove

    bool matches(std::string_view s) const { return newName ? s == name : gen::EqualName(s, name); }
};

// Renames the matching entries, or drops them scanning from the last to the first.
template <class T>
bool changeEntries(eventmodel::record::List<T>& list, std::string T::*field, const Change& c) {
    if (!list) return false;
    bool changed = false;
    if (c.newName) {
        for (T& e : *list) {
            if (e.*field == c.name) {
                e.*field = std::string(*c.newName);
                changed = true;
            }
        }
        return changed;
    }
    for (std::size_t i = list->size(); i-- > 0;) {
        if (c.matches((*list)[i].*field)) {
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    return changed;
}

// Changes the settings of each element of the type in a participant view with edit; an element whose
// settings do not read is left as it is.
template <class Config>
bool changeElements(website::TabParticipantviewConfig& cfg, std::string_view type,
                    const std::function<bool(Config&)>& edit) {
    bool changed = false;
    iteratePVElements(
        cfg.Elements, [&](const Element& e) { return e.Type == type; },
        [&](Element& e) {
            Config c;
            if (!website::DecodeConfig(e.Config, c)) return true;
            if (edit(c)) {
                e.Config = website::EncodeConfig(c);
                changed = true;
            }
            return true;
        });
    return changed;
}

errors::Result<bool> changeListRefs(website::Tab& tab, const Change& c) {
    if (tab.Type == "lists") {
        auto cfg = getTabListsConfig(tab);
        if (!cfg) return std::unexpected(cfg.error());
        if (!changeEntries(cfg->Lists, &website::ConfigList::Name, c)) return false;
        tab.Config = website::EncodeConfig(*cfg);
        return true;
    }
    if (tab.Type != "participantview") return false;
    auto cfg = getTabParticipantviewConfig(tab);
    if (!cfg) return std::unexpected(cfg.error());
    const bool changed = changeElements<website::ElementListConfig>(*cfg, "list", [&](website::ElementListConfig& l) {
        if (!c.matches(l.List)) return false;
        l.List = std::string(c.newName.value_or(""));
        return true;
    });
    if (changed) tab.Config = website::EncodeConfig(*cfg);
    return changed;
}

errors::Result<bool> changeCertificateSetRefs(website::Tab& tab, const Change& c) {
    if (tab.Type != "participantview") return false;
    auto cfg = getTabParticipantviewConfig(tab);
    if (!cfg) return std::unexpected(cfg.error());
    const bool changed = changeElements<website::ElementCertificatesConfig>(
        *cfg, "certificates", [&](website::ElementCertificatesConfig& certs) {
            return changeEntries(certs.CertificateSets, &website::PublishedCertificateSet::Name, c);
        });
    if (changed) tab.Config = website::EncodeConfig(*cfg);
    return changed;
}

errors::Result<bool> changeRegistrationRefs(website::Tab& tab, const Change& c) {
    if (tab.Type != "registration") return false;
    auto cfg = getTabRegistrationConfig(tab);
    if (!cfg) return std::unexpected(cfg.error());
    if (!changeEntries(cfg->RegistrationForms, &website::RegConfig::Form, c)) return false;
    tab.Config = website::EncodeConfig(*cfg);
    return true;
}

// Walks one element and its subtree.
void walk(const Element& e, const std::function<void(const Element&)>& visit) {
    visit(e);
    if (!e.Children) return;
    for (const auto& child : *e.Children) {
        if (child) walk(*child, visit);
    }
}

void listsOf(const Element& e, std::vector<std::string>& out) {
    if (e.Type != "list") return;
    website::ElementListConfig c;
    if (website::DecodeConfig(e.Config, c) && !c.List.empty()) out.push_back(std::move(c.List));
}

void certificateSetsOf(const Element& e, std::vector<std::string>& out) {
    if (e.Type != "certificates") return;
    website::ElementCertificatesConfig c;
    if (!website::DecodeConfig(e.Config, c) || !c.CertificateSets) return;
    for (auto& set : *c.CertificateSets) {
        if (set.Mode != "hidden") out.push_back(std::move(set.Name));
    }
}

// Runs of on every element of a participant-view tab.
void eachViewElement(const website::Tab& tab, std::vector<std::string>& out,
                     void (*of)(const Element&, std::vector<std::string>&)) {
    if (tab.Type != "participantview") return;
    auto cfg = getTabParticipantviewConfig(tab);
    if (!cfg || !cfg->Elements) return;
    for (const auto& e : *cfg->Elements) {
        if (e) walk(*e, [&](const Element& x) { of(x, out); });
    }
}

}  // namespace

bool iteratePVElements(website::Elements& elements, const ElementFilter& filter, const ElementAction& action) {
    if (!elements) return true;
    for (auto& e : *elements) {
        if (!e) continue;
        if ((!filter || filter(*e)) && !action(*e)) return false;
        if (!iteratePVElements(e->Children, filter, action)) return false;
    }
    return true;
}

std::vector<std::string> getPublishedListsFromElement(const website::Element& element) {
    std::vector<std::string> out;
    walk(element, [&](const Element& e) { listsOf(e, out); });
    return out;
}

std::vector<std::string> getPublishedCCSFromElement(const website::Element& element) {
    std::vector<std::string> out;
    walk(element, [&](const Element& e) { certificateSetsOf(e, out); });
    return out;
}

errors::Error Command::changeTabs(const std::function<errors::Result<bool>(website::Tab&)>& change) {
    auto names = Names();
    if (!names) return names.error();
    for (const auto& name : *names) {
        auto site = Get(name);
        if (!site) return site.error();
        bool changed = false;
        if (site->Tabs) {
            for (auto& tab : *site->Tabs) {
                if (!tab) continue;
                auto r = change(*tab);
                if (!r) return r.error();
                changed = changed || *r;
            }
        }
        if (!changed) continue;
        if (auto r = Save(*site); !r) return r.error();
    }
    return {};
}

errors::Result<std::vector<std::string>> Command::published(
    const std::function<void(const website::Tab&, std::vector<std::string>&)>& contribute) {
    auto names = Names();
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> out, found;
    std::unordered_set<std::string> seen;
    for (const auto& name : *names) {
        auto site = Get(name);
        if (!site || !site->Tabs) continue;
        for (const auto& tab : *site->Tabs) {
            if (!tab) continue;
            found.clear();
            contribute(*tab, found);
            for (auto& n : found) {
                if (seen.insert(n).second) out.push_back(std::move(n));
            }
        }
    }
    return out;
}

errors::Result<std::vector<std::string>> Command::GetPublishedLists() {
    return published([](const website::Tab& tab, std::vector<std::string>& out) {
        if (tab.Type == "lists") {
            auto cfg = getTabListsConfig(tab);
            if (!cfg || !cfg->Lists) return;
            for (auto& l : *cfg->Lists) {
                if (l.Mode != "hidden" && !l.Format.empty()) out.push_back(std::move(l.Name));
            }
            return;
        }
        eachViewElement(tab, out, listsOf);
    });
}

errors::Result<std::vector<std::string>> Command::GetPublishedCertificateSets() {
    return published(
        [](const website::Tab& tab, std::vector<std::string>& out) { eachViewElement(tab, out, certificateSetsOf); });
}

errors::Error Command::PublishedListsRename(std::string_view oldName, std::string_view newName) {
    return changeTabs([c = Change{oldName, newName}](website::Tab& t) { return changeListRefs(t, c); });
}

errors::Error Command::PublishedListsRemove(std::string_view name) {
    return changeTabs([c = Change{name, std::nullopt}](website::Tab& t) { return changeListRefs(t, c); });
}

errors::Error Command::PublishedCertificateSetsRename(std::string_view oldName, std::string_view newName) {
    return changeTabs([c = Change{oldName, newName}](website::Tab& t) { return changeCertificateSetRefs(t, c); });
}

errors::Error Command::PublishedCertificateSetsRemove(std::string_view name) {
    return changeTabs([c = Change{name, std::nullopt}](website::Tab& t) { return changeCertificateSetRefs(t, c); });
}

errors::Error Command::PublishedRegistrationsRename(std::string_view oldName, std::string_view newName) {
    return changeTabs([c = Change{oldName, newName}](website::Tab& t) { return changeRegistrationRefs(t, c); });
}

errors::Error Command::PublishedRegistrationsRemove(std::string_view name) {
    return changeTabs([c = Change{name, std::nullopt}](website::Tab& t) { return changeRegistrationRefs(t, c); });
}

errors::Error Command::LegacySavePublishedLists(std::string_view suffix,
                                                const std::vector<website::ConfigList>& lists) {
    return qel_->Settings().SaveValue("PortalLists" + std::string(suffix) + "JSON",
                                      eventmodel::variant::RString(eventmodel::record::ToJSON(lists)));
}

}  // namespace tavro::event::websites
