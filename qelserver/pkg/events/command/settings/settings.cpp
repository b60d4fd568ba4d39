#include "qelserver/pkg/events/command/settings/settings.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/memdb/settings/setting/setting.h"

namespace qelserver::events::command::settings {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace record = eventmodel::record;

namespace {

// Returns the decimal integer of the whole text (optional sign), 0 when it does not read.
std::int64_t settingsAtoi(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

// The member value of a setting: the value's JSON form, the empty text when it has none.
record::RawJSON settingJSON(const Variant& v) {
    if (variant::IsEmpty(v)) return record::RawJSON{"\"\""};
    return record::RawJSON{variant::MarshalJSON(v)};
}

// Returns the text read as a date; an unreadable or zero date is the empty (undefined) date.
Variant dateOfText(std::string_view text) {
    const auto d = variant::RString(text).toDate();
    if (!d.IsDefined() || d.IsZero()) return variant::RDateAsIs(eventmodel::date::Date{});
    return variant::RDate(d);
}

// Returns the text converted to the kind of the value the setting holds now.
Variant asKindOf(const Variant& current, std::string_view text) {
    const Variant t = variant::RString(text);
    switch (current.getType()) {
        case variant::kTypeBool:
            return variant::RBool(t.toBool());
        case variant::kTypeInt:
            return variant::RInt(t.toInt());
        case variant::kTypeFloat:
            return variant::RFloat(t.toFloat64());
        case variant::kTypeDecimal:
            return variant::RDecimal(t.toDecimal());
        case variant::kTypeDateTime:
            return variant::RDateTime(t.toDateTime());
        case variant::kTypeDate:
            return dateOfText(text);
        default:
            return t;
    }
}

}  // namespace

const record::Table& JSONTable(const SettingToSave*) {
    using T = SettingToSave;
    static constexpr record::Field kFields[] = {
        record::F<&T::Name>("Name"),
        record::F<&T::Value>("Value"),
        record::F<&T::Result>("Result"),
        record::F<&T::Contest>("Contest"),
    };
    static constexpr record::Table kTable{"SettingToSave", kFields};
    return kTable;
}

Result<std::vector<SettingToSave>> DecodeSettingsToSave(std::string_view body) {
    auto items = record::ListFromJSON<SettingToSave>(body);
    if (!items) return std::unexpected(errors::New("invalid parameters", errors::ErrNo{-400}));
    return items;
}

Variant ValueToSave(const record::RawJSON& value) {
    if (value.IsEmpty()) return {};
    // A plain text (a picture's base64, say) is read where it lies: the parser would hold it twice more.
    if (const std::string_view t = value.text; t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        const std::string_view inner = t.substr(1, t.size() - 2);
        if (std::all_of(inner.begin(), inner.end(),
                        [](char c) { return c >= 0x20 && c != '"' && c != '\\' && (unsigned char)c < 0x80; }))
            return variant::TextToVariant(inner, false);
    }
    const auto j = nlohmann::json::parse(value.text, nullptr, false);
    if (j.is_discarded()) return {};
    return variant::ToVariant2(j, false);
}

// ---- reads ----

Result<MapSlice> Settings::GetSettings(const std::vector<std::string>& names, std::string_view mode) {
    const std::string m = lib::helpers::ToLower(mode);
    if (m == "result") return resultSettingsJSON(names);
    if (m == "contest") return contestSettingsJSON(names);
    return settingsJSON(names);
}

Result<MapSlice> Settings::settingsJSON(const std::vector<std::string>& names) {
    MapSlice out = lib::helpers::NewMapSlice(names.size());
    for (const auto& name : names) {
        if (name.empty()) continue;
        auto v = engine_.Settings->GetValueExt(name, 0, 0);
        if (!v) return std::unexpected(v.error());
        out.Append(name, settingJSON(*v));
    }
    return out;
}

Result<MapSlice> Settings::contestSettingsJSON(const std::vector<std::string>& names) {
    auto ids = engine_.Contests->ExistingIDs();
    if (!ids) return std::unexpected(ids.error());
    return perIDSettingsJSON(names, *ids, false);
}

Result<MapSlice> Settings::resultSettingsJSON(const std::vector<std::string>& names) {
    auto ids = engine_.Results->Definitions().GetIDs(false);
    if (!ids) return std::unexpected(ids.error());
    return perIDSettingsJSON(names, *ids, true);
}

Result<MapSlice> Settings::perIDSettingsJSON(const std::vector<std::string>& names,
                                             const std::vector<std::int64_t>& ids, bool byResult) {
    MapSlice out = lib::helpers::NewMapSlice(names.size() * (ids.size() + 1));
    auto read = [&](std::string_view name, std::int64_t id) {
        return byResult ? engine_.Settings->GetValueExt(name, id, 0) : engine_.Settings->GetValueExt(name, 0, id);
    };
    std::string key;
    for (const auto& name : names) {
        if (name.empty()) continue;
        if (const auto slash = name.find('/'); slash != std::string::npos) {
            // "Name/ID": the piece after the first "/" up to the next one is the ID.
            const std::string_view rest = std::string_view(name).substr(slash + 1);
            const std::int64_t id = settingsAtoi(rest.substr(0, rest.find('/')));
            auto v = read(std::string_view(name).substr(0, slash), id);
            if (!v) return std::unexpected(v.error());
            out.Append(name, settingJSON(*v));
            continue;
        }
        for (const std::int64_t id : ids) {
            auto v = read(name, id);
            if (!v) return std::unexpected(v.error());
            key.assign(name).append("/").append(std::to_string(id));
            out.Append(key, settingJSON(*v));
        }
    }
    return out;
}

Result<Variant> Settings::GetSetting(std::string_view name, std::int64_t contest, std::int64_t result) {
    return engine_.Settings->GetValueExt(name, result, contest);
}

Result<std::optional<memdb::settings::LongText>> Settings::GetLongSetting(std::string_view name, std::int64_t contest,
                                                                          std::int64_t result) {
    return engine_.Settings->GetLongText(name, result, contest);
}

Result<std::vector<std::string>> Settings::ExternalSettingsVersionIDs() {
    return engine_.Settings->ExternalSettingsVersionIDs();
}

Result<std::vector<std::string>> Settings::SettingNamesByPrefix(std::string_view prefix) {
    return engine_.Settings->NamesByPrefix(prefix);
}

// ---- writes ----

Settings::Saved Settings::save(std::string_view name, const Variant& value, std::int64_t result, std::int64_t contest) {
    auto changed = engine_.Settings->SaveValue(name, value, result, contest);
    if (changed) return {*changed, {}};
    // The engine reports a listener's failure like a store's. A failing store leaves the old value,
    // which differs from the new one (an equal value is no write); a stored new value means a listener
    // failed after a real change.
    auto now = engine_.Settings->GetValueExt(name, result, contest);
    namespace setting = memdb::settings::setting;
    const auto want = setting::Encode(value);
    bool stored = false;
    if (now) {
        const auto got = setting::Encode(*now);
        stored = got.type == want.type && got.text == want.text;
    }
    return {stored, changed.error()};
}

void Settings::emptyWriteJob(const QELJob& job) {
    (void)sync_.WriteJob(true, job, [] { return Error(); });
}

Error Settings::SaveSettings(std::vector<SettingToSave> items, const QELJob& job) {
    bool anyChange = false;
    Error failed;
    for (auto& item : items) {
        const Variant value = ValueToSave(item.Value);
        // Its JSON is not needed again: a long one goes before the value is stored.
        record::RawJSON().text.swap(item.Value.text);
        const Saved s = save(item.Name, value, item.Result, item.Contest);
        anyChange = anyChange || s.changed;
        if (s.error) {
            failed = s.error;
            break;
        }
    }
    // Also after a failure: what was saved before it must reach the counters and the mirrors.
    if (anyChange) emptyWriteJob(job);
    return failed;
}

Settings::Saved Settings::saveSettingExt(std::string_view name, std::string_view value, std::int64_t contest,
                                         std::int64_t result, std::string_view type) {
    const std::string t = lib::helpers::ToLower(type);
    Variant v;
    if (t == "date") {
        v = variant::RDateTime(variant::RString(value).toDateTime());
    } else if (t == "string") {
        v = variant::RString(value);
    } else if (t == "boolean") {
        v = variant::RBool(variant::RString(value).toBool());
    } else if (t == "currency") {
        v = variant::RDecimal(variant::RString(value).toDecimal());
    } else {
        auto current = engine_.Settings->GetValueExt(name, result, contest);
        if (!current) return {false, current.error()};
        v = asKindOf(*current, value);
    }
    return save(name, v, result, contest);
}

Error Settings::SaveSetting(std::string_view name, std::int64_t contest, std::int64_t result, std::string_view type,
                            std::string_view value, const QELJob& job) {
    const Saved s = saveSettingExt(name, value, contest, result, type);
    if (s.changed) emptyWriteJob(job);
    return s.error;
}

Error Settings::DeleteSetting(std::string_view name, std::int64_t contest, std::int64_t result, const QELJob& job) {
    auto r = engine_.Settings->Delete(name, result, contest);
    if (r) {
        emptyWriteJob(job);
        return {};
    }
    return r.error();
}

}  // namespace qelserver::events::command::settings
