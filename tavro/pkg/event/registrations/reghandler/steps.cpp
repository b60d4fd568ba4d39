// The least of the form features the request cycle builds on: plain elements and fields, one line
// each or shared by all, change keys, data tokens and empty additional values. Show-if logic, the
// event-server job, saving and payment come with their own features; here they leave the form as it is.
#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace variant = eventmodel::variant;

namespace {

bool inWindow(const eventmodel::registration::Element& e, const DateTime& now) {
    if (!e.Enabled) return false;
    if (!e.EnabledFrom.IsZero() && e.EnabledFrom.After(now)) return false;
    if (!e.EnabledTo.IsZero() && e.EnabledTo.Before(now)) return false;
    return true;
}

Element makeElement(const eventmodel::registration::Element& s, std::vector<std::int64_t> lines,
                    std::string_view lang, std::string_view idPrefix, bool changeMode) {
    Element e;
    e.ID = std::string(idPrefix) + std::to_string(s.ID) + "_" + std::to_string(lines.empty() ? 0 : lines[0]);
    e.Type = s.Type;
    e.Label = lib::helpers::Text(s.Label, lang);
    e.Common = s.Common;
    e.ClassName = s.ClassName;
    if (s.Styles) {
        for (const auto& st : *s.Styles) e.Styles.push_back({st.Attribute, st.Value});
    }
    e.RecordIndexes = std::move(lines);
    e.source = &s;
    if (s.Field) {
        const auto& sf = *s.Field;
        Field f;
        f.Name = sf.Name;
        f.ControlType = sf.ControlType;
        f.Mandatory = (sf.Mandatory == 2 && !changeMode) ? 0 : sf.Mandatory;
        f.Placeholder = lib::helpers::Text(sf.Placeholder, lang);
        f.ForceUpdate = sf.ForceUpdate;
        f.SpecialDetails = sf.SpecialDetails;
        if (sf.Flags) f.Flags = *sf.Flags;
        if (sf.DefaultValueType == 0 && !sf.DefaultValue.empty()) f.Value = variant::RString(sf.DefaultValue);
        f.source = &sf;
        e.Field = std::move(f);
    }
    return e;
}

}  // namespace

errors::Result<std::vector<Element>> createElements(const Handler& h, const std::vector<std::int64_t>& lines,
                                                    const Elements& stored, std::int64_t contest,
                                                    [[maybe_unused]] const Element* parent,
                                                    const std::vector<std::int64_t>& counters,
                                                    const Translation* translation, const DateTime& now,
                                                    std::string_view url, std::string_view idPrefix, bool changeMode) {
    std::vector<Element> out;
    if (!stored) return out;
    const std::string lang = translation ? translation->Name() : std::string();
    for (const auto& s : *stored) {
        if (!inWindow(s, now)) continue;
        auto build = [&](std::vector<std::int64_t> ls) -> errors::Error {
            Element e = makeElement(s, ls, lang, idPrefix, changeMode);
            auto kids = createElements(h, ls, s.Children, contest, &e, counters, translation, now, url, idPrefix,
                                       changeMode);
            if (!kids) return kids.error();
            e.Children = std::move(*kids);
            out.push_back(std::move(e));
            return {};
        };
        if (s.Common == 0 && lines.size() > 1) {
            for (auto l : lines) {
                if (auto err = build({l})) return std::unexpected(err);
            }
        } else if (auto err = build(lines)) {
            return std::unexpected(err);
        }
    }
    return out;
}

bool checkChangeKey(std::int64_t changeID, std::string_view key, std::string_view salt, std::string_view eventID) {
    std::string text = std::to_string(changeID) + "_" + std::string(salt) + "_" + std::string(eventID);
    std::string given(key);
    for (auto& c : given) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lib::helpers::EqualConstantTime(given, lib::helpers::GetMD5Hash(text));
}

errors::Result<std::vector<VariantMap>> loadChangeData(const Handler&, std::int64_t) {
    return std::vector<VariantMap>{};
}

std::string calcDataToken(const std::vector<VariantMap>& records, std::string_view eventID) {
    std::string text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) text += ',';
        records[i].AppendJSON(text);
    }
    text += ']';
    text += eventID;
    return lib::helpers::GetMD5Hash(text);
}

errors::Error addAdditionalValues(const Handler&, Response& resp, const std::vector<std::int64_t>& lines,
                                  std::string_view, const Translation*) {
    resp.addValues.assign(lines.size(), VariantMap{});
    return {};
}

errors::Error checkInitialShowIfs(const Handler&, Response&, const Translation*) { return {}; }
errors::Error checkShowIfs(const Handler&, Response&, const Translation*) { return {}; }
errors::Error qelRequest(const Handler&, Response&, const Translation*, bool) { return {}; }
errors::Error setShowValues(const Handler&, Response&, const Translation*) { return {}; }

errors::Error save(const Handler&, Response& resp, const std::vector<VariantMap>&, const Translation*, bool) {
    resp.StepIndex = static_cast<std::int64_t>(resp.Steps.size());
    return {};
}

errors::Error doPaymentPage(const Handler&, Response&, const reghandler::Request&, const Translation*, bool) {
    return {};
}

errors::Error fillPaymentSelectorPage(const Handler&, Response&, std::string_view, const std::vector<std::int64_t>&,
                                      const Translation*, std::string_view, std::int64_t) {
    return {};
}

}  // namespace tavro::event::registrations::reghandler::internal
