// The screen as the definition builds it: every kiosk step with its typed inputs.
#include "eventmodel/contest.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/kiosks/kioskhandler/internal/text.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"

namespace tavro::event::kiosks::kioskhandler {

namespace kiosk = eventmodel::kiosk;
namespace variant = eventmodel::variant;

namespace {

// A participant field the screen knows: its input type, length limit and default label.
struct KnownField {
    std::string_view name;  // lower case
    std::int64_t type;
    std::int64_t maxLen;
    std::string_view label;  // translation key; empty: "GEN_LABELS_" + the field in upper case
};

constexpr KnownField kKnownFields[] = {
    {"bib", kTypeBib, 0, "GEN_LABELS_BIB"},
    {"sex", kTypeChoice, 0, "GEN_LABELS_SEX"},
    {"zip", kTypePlain, 10, "GEN_LABELS_ZIP"},
    {"city", kTypePlain, 50, "GEN_LABELS_CITY"},
    {"club", kTypePlain, 100, "GEN_LABELS_CLUB"},
    {"year", kTypePlain, 0, "GEN_LABELS_YEAR"},
    {"email", kTypePlain, 100, "GEN_LABELS_EMAIL"},
    {"phone", kTypePlain, 50, "GEN_LABELS_PHONE"},
    {"title", kTypePlain, 15, "GEN_LABELS_TITLE"},
    {"nation", kTypeCountry, 0, "GEN_LABELS_NATION"},
    {"street", kTypePlain, 100, "GEN_LABELS_STREET"},
    {"state2", kTypePlain, 50, "GEN_LABELS_STATE2"},
    {"status", kTypeChoice, 0, "GEN_LABELS_STATUS"},
    {"contest", kTypeChoice, 0, "GEN_LABELS_CONTEST"},
    {"country", kTypeCountry, 0, "GEN_LABELS_COUNTRY"},
    {"comment", kTypePlain, 0, "GEN_LABELS_COMMENT"},
    {"license", kTypePlain, 25, "GEN_LABELS_LICSENSE"},
    {"lastname", kTypePlain, 50, "GEN_LABELS_LASTNAME"},
    {"agegroup1", kTypeChoice, 0, ""},
    {"agegroup2", kTypeChoice, 0, ""},
    {"agegroup3", kTypeChoice, 0, ""},
    {"cellphone", kTypePlain, 255, "GEN_LABELS_CELLPHONE"},
    {"firstname", kTypePlain, 50, "GEN_LABELS_FIRSTNAME"},
    {"dateofbirth", kTypeDate, 0, "GEN_LABELS_DATEOFBIRTH"},
    {"transponder1", kTypePlain, 20, "GEN_LABELS_TRANSPONDER1"},
    {"transponder2", kTypePlain, 20, "GEN_LABELS_TRANSPONDER2"},
};

const KnownField* knownField(std::string_view lowerName) {
    for (const auto& f : kKnownFields) {
        if (f.name == lowerName) return &f;
    }
    return nullptr;
}

}  // namespace

std::string Handler::text(std::string_view key) const {
    return translation ? translation->GetItem(key) : std::string();
}

errors::Result<Response> Handler::createResponse() const {
    auto settings = client->Settings().Get({"EventName", "EventCurrency", "SpecialDateFormat"});
    if (!settings) return std::unexpected(settings.error());
    const auto setting = [&](const char* name) {
        const auto it = settings->find(name);
        return it == settings->end() ? std::string() : variant::ToString(it->second);
    };
    Response resp{
        .EventName = setting("EventName"),
        .EventCurrency = setting("EventCurrency"),
        .SpecialDateFormat = setting("SpecialDateFormat"),
        .AutoFinish = kiosk->AutoFinish,
        .CSS = kiosk->CSS,
        .Title = kiosk->Title,
    };
    if (!kiosk->Steps) return resp;
    resp.Steps.reserve(kiosk->Steps->size());

    // Lists read once per screen, when a field needs them.
    std::shared_ptr<const std::vector<eventmodel::Contest>> contests;
    std::optional<std::vector<eventmodel::AgeGroup>> ageGroups;

    for (const kiosk::Step& def : *kiosk->Steps) {
        Step& step = resp.Steps.emplace_back(Step{
            .Type = def.Type,
            .Label = def.Label,
            .Title = def.Title,
            .Text = def.Text,
            .SearchFields = def.SearchFields,
            .DisplayFields = def.DisplayFields,
            .Settings = def.Settings,
            .onlyShowIf = def.OnlyShowIf,
        });
        if (!def.EditFields) continue;
        step.EditFields.reserve(def.EditFields->size());
        for (const kiosk::EditField& f : *def.EditFields) {
            EditField& e = step.EditFields.emplace_back(EditField{
                .Label = f.Label,
                .Field = f.Field,
                .Special = f.Special,
                .Mandatory = f.Mandatory,
                .EventTools = f.EventTools,
                .validationRule = f.ValidationRule,
                .validationMsg = f.ValidationMsg,
            });
            const std::string name = internal::Lower(f.Field);
            std::string label;
            if (const KnownField* known = knownField(name)) {
                e.Type = known->type;
                e.MaxLen = known->maxLen;
                label = known->label.empty() ? text("GEN_LABELS_" + internal::Upper(f.Field)) : text(known->label);
                if (name == "sex") {
                    e.Values = std::vector<SelectValue>{
                        {variant::RString(""), ""},
                        {variant::RString("f"), text("GEN_SEX_FEMALE")},
                        {variant::RString("m"), text("GEN_SEX_MALE")},
                        {variant::RString("a"), text("GEN_SEX_AGENDER")},
                    };
                } else if (name == "status") {
                    e.Values = std::vector<SelectValue>{};
                    for (int i = 0; i <= 5; ++i) {
                        e.Values->push_back({variant::RInt(i), text("PART_1_STATUS" + std::to_string(i))});
                    }
                } else if (name == "contest") {
                    if (!contests) {
                        auto all = client->Contests().Get(0);
                        if (!all) return std::unexpected(all.error());
                        contests = std::move(*all);
                    }
                    e.Values = std::vector<SelectValue>{{variant::RInt(0), ""}};
                    for (const auto& c : *contests) e.Values->push_back({variant::RInt(c.ID), c.Name});
                } else if (name.starts_with("agegroup")) {
                    if (!ageGroups) {
                        auto all = client->AgeGroups().GetAll();
                        if (!all) return std::unexpected(all.error());
                        ageGroups = std::move(*all);
                    }
                    const std::int64_t set = name.back() - '0';
                    e.Values = std::vector<SelectValue>{{variant::RInt(0), ""}};
                    for (const auto& g : *ageGroups) {
                        if (g.AGSet == set) e.Values->push_back({variant::RInt(g.ID), g.Name});
                    }
                }
            } else {
                auto cf = client->CustomFields().GetByName(f.Field);
                if (!cf) return std::unexpected(cf.error());
                if (!*cf) return std::unexpected(errors::New("Unknown field " + f.Field, errors::ErrNo{422}));
                const eventmodel::CustomField& c = **cf;
                e.Type = static_cast<std::int64_t>(c.FieldType);
                e.Placeholder = c.Placeholder;
                e.MinLen = c.MinLen;
                e.MaxLen = c.MaxLen;
                label = c.Label.empty() ? c.Name : c.Label;
                if (e.Type == kTypeFormatted) {
                    e.Format = c.Config;
                } else {
                    e.Values = std::vector<SelectValue>{};
                    std::string_view rest = c.Config;
                    while (true) {
                        const auto semi = rest.find(';');
                        const std::string option(lib::helpers::TrimSpace(rest.substr(0, semi)));
                        e.Values->push_back({variant::RString(option), option});
                        if (semi == std::string_view::npos) break;
                        rest = rest.substr(semi + 1);
                    }
                }
            }
            if (e.Label.empty()) e.Label = std::move(label);
        }
    }
    return resp;
}

}  // namespace tavro::event::kiosks::kioskhandler
