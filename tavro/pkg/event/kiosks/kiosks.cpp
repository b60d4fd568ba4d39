#include "tavro/pkg/event/kiosks/kiosks.h"

#include <optional>

#include "eventmodel/record/reader.h"
#include "eventmodel/record/record.h"
#include "lib/helpers/random.h"

namespace tavro::event::kiosks {

namespace kiosk = eventmodel::kiosk;
namespace record = eventmodel::record;
namespace zone = eventmodel::zone;

namespace {

errors::Result<std::string> newKey() {
    return lib::helpers::RandomStringWithCharset(kKeyLength, lib::helpers::kAlphaNumeric);
}

gen::Codec<Kiosk> codec(QELClientPtr qel) {
    return {
        .encode = [](Kiosk& k) -> errors::Result<std::string> { return record::ToJSON(k); },
        .decode = [qel](std::string_view text, std::string_view) -> errors::Result<Kiosk> {
            auto k = record::FromJSON<Kiosk>(text);
            if (!k) return std::unexpected(errors::Wrap(std::move(k.error())));
            if (k->Steps) {
                for (auto& step : *k->Steps) {
                    if (!step.SearchFields) continue;
                    for (auto& f : *step.SearchFields) {
                        if (f.Hide) f.Function = std::string(kiosk::kSearchOnly);
                    }
                }
            }
            auto loc = gen::EventZone(*qel);
            if (!loc) return std::unexpected(loc.error());
            k->EnabledFrom = k->EnabledFrom.WithTimezone(*loc);
            k->EnabledTo = k->EnabledTo.WithTimezone(*loc);
            return k;
        },
        .name = [](Kiosk& k) -> std::string& { return k.Name; },
        .make = [](std::string_view name) { return Kiosk{.Name = std::string(name)}; },
        .renew = [](Kiosk& k) -> errors::Error {
            auto key = newKey();
            if (!key) return key.error();
            k.Key = std::move(*key);
            return {};
        },
    };
}

void translateStep(kiosk::Step& step, const tavro::translator::FieldTranslator& tr) {
    if (step.Type == kiosk::kStepSearch) {
        if (auto filter = SearchFilter(step)) (*step.Settings)["Filter"] = record::RawJSON::Text(tr(*filter));
        if (step.SearchFields)
            for (auto& f : *step.SearchFields) f.Field = tr(f.Field);
    }
    if (step.Type == kiosk::kStepEdit) {
        step.OnlyShowIf = tr(step.OnlyShowIf);
        if (step.EditFields)
            for (auto& f : *step.EditFields) f.ValidationRule = tr(f.ValidationRule);
    }
    if (step.DisplayFields) {
        for (auto& f : *step.DisplayFields) {
            if (f.Type == "field" || f.Type == "link" || f.Type == "datadependentimage") f.Value = tr(f.Value);
        }
    }
}

}  // namespace

Command::Command(QELClientPtr qel) : Named(qel, gen::kKiosk, codec(qel)) {}

errors::Result<Kiosk> Command::Get(std::string_view name) const { return Named::Get(name); }

std::optional<std::string> SearchFilter(const kiosk::Step& step) {
    if (!step.Settings) return std::nullopt;
    const auto it = step.Settings->find("Filter");
    if (it == step.Settings->end()) return std::nullopt;
    record::Reader in(it->second.text);
    std::string s;
    if (in.Peek() != '"' || !in.ReadString(s) || !in.AtEnd()) return std::nullopt;
    return s;
}

errors::Result<Kiosk> NewKiosk(std::string_view name) {
    auto key = newKey();
    if (!key) return std::unexpected(key.error());
    return Kiosk{
        .Name = std::string(name),
        .Key = std::move(*key),
        .EnabledFrom = kiosk::DateTime(zone::Time::FromCivil({1900, 1, 1, 0, 0, 0, 0}), false),
        .EnabledTo = kiosk::DateTime(zone::Time::FromCivil({2100, 12, 31, 23, 59, 59, 0}), false),
    };
}

void Translate(Kiosk& kiosk, const tavro::translator::Translation& translation, bool toUser) {
    Translate(kiosk, [&](std::string_view s) {
        return toUser ? translation.TranslateField(s) : translation.TranslateFieldBack(s);
    });
}

void Translate(Kiosk& k, const tavro::translator::FieldTranslator& tr) {
    if (k.Steps)
        for (auto& step : *k.Steps) translateStep(step, tr);
    if (k.AfterSave) {
        for (auto& a : *k.AfterSave) {
            a.Filter = tr(a.Filter);
            if (a.Type == kiosk::kSaveValue) a.Value = tr(a.Value);
        }
    }
}

}  // namespace tavro::event::kiosks
