#include "tavro/pkg/event/websites/websites.h"

#include <charconv>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace tavro::event::websites {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace helper = zvshared::websitehelper;
using gen::Fail;

namespace {

// The event ID from which published websites need a contact.
constexpr std::int64_t kContactCheckFrom = 428000;

bool isDefault(std::string_view name) { return gen::EqualName(name, "default"); }

// The stored text of a website in its current form; a text that does not read names the website.
errors::Result<Website> decode(std::string_view text, std::string_view name) {
    auto site = record::FromJSON<Website>(text);
    if (!site)
        return std::unexpected(errors::WithMsg(site.error(), "website " + std::string(name) + " could not be read"));
    helper::ConvertWebsiteToCurrentFormat(*site);
    return site;
}

gen::Codec<Website> codec() {
    return {
        .encode = [](Website& w) -> errors::Result<std::string> { return record::ToJSON(w); },
        .decode = decode,
        .name = [](Website& w) -> std::string& { return w.Label; },
        .make = [](std::string_view name) { return Command::NewWebsite(name, "", "", "", "", ""); },
    };
}

// ---- the check before saving ----

template <class T>
errors::Result<void> decodeInto(const website::RawConfig& raw) {
    T cfg;
    return website::DecodeConfig(raw, cfg);
}

using Decoder = errors::Result<void> (*)(const website::RawConfig&);

struct ElementKind {
    std::string_view type, word;
    Decoder decode;
};
constexpr ElementKind kElementKinds[] = {
    {"box", "box", decodeInto<website::ElementBoxConfig>},
    {"map", "map", decodeInto<website::ElementMapConfig>},
    {"html", "html", decodeInto<website::ElementHTMLConfig>},
    {"list", "list", decodeInto<website::ElementListConfig>},
    {"legs", "legs", decodeInto<website::ElementLegsConfig>},
    {"text", "text", decodeInto<website::ElementTextConfig>},
    {"field", "field", decodeInto<website::ElementFieldConfig>},
    {"links", "links", decodeInto<website::ElementLinksConfig>},
    {"photos", "photos", decodeInto<website::ElementPhotosConfig>},
    {"splits", "splits", decodeInto<website::ElementSplitsConfig>},
    {"picture", "picture", decodeInto<website::ElementPictureConfig>},
    {"inlineblock", "inlineblock", decodeInto<website::ElementInlineblockConfig>},
    {"certificates", "certificates", decodeInto<website::ElementCertificatesConfig>},
};

// Depth first, in list order; an error names the innermost element whose settings do not fit.
errors::Error checkElements(const website::Elements& elements) {
    if (!elements) return {};
    for (const auto& e : *elements) {
        if (!e) continue;
        for (const ElementKind& k : kElementKinds) {
            if (k.type != e->Type) continue;
            if (auto r = k.decode(e->Config); !r) {
                return Fail("error unmarshalling " + std::string(k.word) + " config for element " + e->ID + ": " +
                                r.error().Text(),
                            400);
            }
            break;
        }
        if (auto err = checkElements(e->Children)) return err;
    }
    return {};
}

errors::Error checkTab(const website::Tab& tab) {
    const auto bad = [&](std::string_view word, const errors::Error& err) {
        return Fail("error unmarshalling " + std::string(word) + " config for tab " + tab.URLName + ": " + err.Text(),
                    400);
    };
    const auto badElements = [&](std::string_view which, const errors::Error& err) {
        return Fail("error checking " + std::string(which) + "config for tab " + tab.URLName + ": " + err.Text(), 400);
    };
    if (tab.Type == "text") {
        if (auto r = decodeInto<website::TabTextConfig>(tab.Config); !r) return bad("text", r.error());
    } else if (tab.Type == "lists") {
        if (auto r = decodeInto<website::TabListsConfig>(tab.Config); !r) return bad("lists", r.error());
    } else if (tab.Type == "favorites") {
        website::TabFavoritesConfig cfg;
        if (auto r = website::DecodeConfig(tab.Config, cfg); !r) return bad("favorites", r.error());
        if (auto err = checkElements(cfg.FavoriteElements)) return badElements("favorite elements ", err);
        if (auto err = checkElements(cfg.SearchResultElements)) return badElements("search result elements ", err);
    } else if (tab.Type == "registration") {
        if (auto r = decodeInto<website::TabRegistrationConfig>(tab.Config); !r) return bad("registration", r.error());
    } else if (tab.Type == "externalcontent") {
        if (auto r = decodeInto<website::TabExternalContentConfig>(tab.Config); !r)
            return bad("external content", r.error());
    } else if (tab.Type == "participantview") {
        website::TabParticipantviewConfig cfg;
        if (auto r = website::DecodeConfig(tab.Config, cfg); !r) return bad("participant view", r.error());
        if (auto err = checkElements(cfg.Elements)) return badElements("elements ", err);
    }
    return {};
}

bool completeContact(const website::Company& c) { return !c.Name.empty() && lib::helpers::IsEmailValid(c.Mail); }

// Returns the settings of a tab of the type.
template <class T>
errors::Result<T> tabConfig(const website::Tab& tab, std::string_view type) {
    if (tab.Type != type) return std::unexpected(Fail("tab.Type must be " + std::string(type), 422));
    T cfg;
    if (auto r = website::DecodeConfig(tab.Config, cfg); !r) return std::unexpected(r.error());
    return cfg;
}

}  // namespace

Command::Command(QELClientPtr qel, std::shared_ptr<registrations::Command> registrations, std::string eventID)
    : qel_(qel),
      registrations_(std::move(registrations)),
      eventID_(std::move(eventID)),
      store_(std::move(qel), gen::kWebsite, codec()) {}

Command::Command() : store_(nullptr, gen::kWebsite, codec()) {}

Command::~Command() = default;

errors::Result<std::vector<std::string>> Command::Names() { return store_.Names(); }

errors::Result<std::vector<std::string>> Command::Sort(std::vector<std::string> names) {
    return store_.Sort(std::move(names));
}

errors::Result<bool> Command::Exists(std::string_view name) { return store_.Exists(name); }

Website Command::NewWebsite(std::string_view name, std::string_view organizerName, std::string_view mail,
                            std::string_view web, std::string_view picture, std::string_view dataProtection) {
    Website w;
    w.Label = std::string(name);
    w.Organizer = {std::string(organizerName), std::string(mail), std::string(web), std::string(picture),
                   std::string(dataProtection)};
    w.AdditionalFeatures.emplace();
    w.Tabs.emplace();
    w.PortalTestKey = helper::NewTestKey();
    return w;
}

errors::Result<Website> Command::New(std::string_view name, std::string_view organizerName, std::string_view mail,
                                     std::string_view web, std::string_view picture, std::string_view dataProtection) {
    if (auto err = store_.CheckNew(name)) return std::unexpected(err);
    Website w = NewWebsite(name, organizerName, mail, web, picture, dataProtection);
    if (auto r = Save(w); !r) return std::unexpected(r.error());
    return w;
}

errors::Result<void> Command::Save(const Website& site) {
    // A website without label would be stored where no name reaches it.
    if (site.Label.empty()) return std::unexpected(Fail("no name given", 400));
    return errors::ToResult(store_.SaveText(site.Label, record::ToJSON(site)));
}

errors::Result<Website> Command::Get(std::string_view name) {
    if (name.empty()) return std::unexpected(Fail("no name given", 400));
    auto stored = qel_->Settings().GetValue(std::string(gen::kWebsite.prefix) + std::string(name));
    if (!stored) return std::unexpected(stored.error());
    const std::string text = variant::ToString(*stored);
    if (text.empty()) {
        if (!isDefault(name)) return std::unexpected(Fail("website " + std::string(name) + " not found", 404));
        // An event from before stored websites: build "default" once from its portal settings.
        auto built = GetWebsiteDefaultFromLegacySettings();
        if (!built) return std::unexpected(Fail("Error during website conversion", 400));
        if (auto saved = Save(*built); !saved)
            lib::log::Warn().Err(saved.error(), "Error saving website after conversion");
        helper::ConvertWebsiteToCurrentFormat(*built);
        return built;
    }
    return decode(text, name);
}

errors::Error Command::Delete(std::string_view name) {
    if (name.empty()) return Fail("no name given", 400);
    if (isDefault(name)) return Fail("deleting default website is not allowed", 400);
    return store_.Delete(name);
}

errors::Error Command::Rename(std::string_view name, std::string_view newName) {
    if (!name.empty() && !newName.empty() && isDefault(name))
        return Fail("renaming default website is not allowed", 400);
    return store_.Rename(name, newName);
}

errors::Error Command::Copy(std::string_view name, std::string_view newName) {
    if (auto err = store_.CheckCopy(name, newName)) return err;
    auto site = Get(name);
    if (!site) return site.error();
    site->Label = std::string(newName);
    return errors::ErrorOf(Save(*site));
}

errors::Result<bool> Command::IsPublished(std::string_view name) {
    if (name.empty()) return std::unexpected(Fail("no name given", 400));
    auto site = Get(name);
    if (!site) return std::unexpected(site.error());
    return site->Publish;
}

errors::Error Command::Validate(const Website& site) {
    if (site.Tabs) {
        for (const auto& tab : *site.Tabs) {
            if (!tab) continue;
            if (auto err = checkTab(*tab)) return err;
        }
    }
    std::int64_t id = 0;
    const char* end = eventID_.data() + eventID_.size();
    const auto [ptr, ec] = std::from_chars(eventID_.data(), end, id);
    const bool numeric = !eventID_.empty() && ec == std::errc() && ptr == end;
    if (numeric && id >= kContactCheckFrom && site.Publish && !completeContact(site.Organizer) &&
        !completeContact(site.Timer)) {
        return Fail("Invalid contact information. Please fill at least organizer or timer name and mail.", 400);
    }
    return {};
}

errors::Result<Website> Command::GetWebsiteDefaultFromLegacySettings() {
    auto values = qel_->Settings().Get(helper::LegacySettingNames());
    if (!values) return std::unexpected(values.error());
    variant::VariantMap m(std::make_move_iterator(values->begin()), std::make_move_iterator(values->end()));
    return helper::GetWebsiteDefaultFromLegacySettings(m);
}

errors::Result<website::TabListsConfig> getTabListsConfig(const website::Tab& tab) {
    return tabConfig<website::TabListsConfig>(tab, "lists");
}

errors::Result<website::TabParticipantviewConfig> getTabParticipantviewConfig(const website::Tab& tab) {
    return tabConfig<website::TabParticipantviewConfig>(tab, "participantview");
}

errors::Result<website::TabRegistrationConfig> getTabRegistrationConfig(const website::Tab& tab) {
    return tabConfig<website::TabRegistrationConfig>(tab, "registration");
}

}  // namespace tavro::event::websites
