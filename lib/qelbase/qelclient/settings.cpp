#include "lib/qelbase/qelclient/settings.h"

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
using eventmodel::variant::Variant;

namespace {

constexpr std::string_view kSettingPrefix = "SETTING";
constexpr std::string_view kNamesPrefix = "SNP";
constexpr std::string_view kGroupTimesPrefix = "GROUPTIMES";

}  // namespace

errors::Result<Settings::Values> Settings::Get(const std::vector<std::string>& names) {
    const std::int64_t mid = cache_->ModJobIDSettings();
    Values out;
    std::vector<std::string> missing;
    for (const auto& name : names) {
        if (auto hit = cache_->Get<Variant>(kSettingPrefix, name, mid)) {
            out[name] = *hit;
        } else {
            missing.push_back(name);
        }
    }
    if (missing.empty()) return out;
    auto text = qel_->SettingsGetSettings(missing);
    if (!text) return std::unexpected(text.error());
    const auto answer = nlohmann::json::parse(*text, nullptr, false);
    if (!answer.is_object()) return std::unexpected(errors::New("error parsing response in settings/getsettings"));
    for (const auto& [name, value] : answer.items()) {
        auto v = std::make_shared<const Variant>(eventmodel::variant::ToVariant2(value, false));
        cache_->Add(kSettingPrefix, name, v, mid);
        out[name] = *v;
    }
    return out;
}

errors::Result<Variant> Settings::GetValue(std::string_view name) {
    if (auto hit = cache_->Get<Variant>(kSettingPrefix, name, cache_->ModJobIDSettings())) return *hit;
    auto values = Get({std::string(name)});
    if (!values) return std::unexpected(values.error());
    const auto it = values->find(std::string(name));
    if (it == values->end()) return std::unexpected(errors::New("setting unexpectedly not in map"));
    return it->second;
}

errors::Error Settings::Save(const Values& values) {
    // A long text (a picture) is written into room made once, not into a body that grows by copies.
    std::size_t size = 2;
    for (const auto& [name, value] : values)
        size += name.size() + 24 + (value.getType() == eventmodel::variant::kTypeString ? value.asText().size() : 32);
    std::string body;
    body.reserve(size);
    body += '[';
    for (const auto& [name, value] : values) {
        if (body.size() > 1) body += ',';
        body += "{\"Name\":";
        eventmodel::record::AppendJSONString(body, name);
        body += ",\"Value\":";
        eventmodel::variant::AppendJSON(body, value);
        body += '}';
    }
    body += ']';
    return qel_->Exec("settings/savesettings", body).Err;
}

errors::Error Settings::SaveValue(const std::string& name, const Variant& value) { return Save({{name, value}}); }

errors::Error Settings::Delete(std::string_view name) {
    return qel_->Exec("settings/deletesetting?name=" + lib::helpers::QueryEscape(name), {}).Err;
}

errors::Result<std::vector<std::string>> Settings::NamesByPrefix(std::string_view prefix) {
    auto names = internal::CachedRead<std::vector<std::string>>(*cache_, kNamesPrefix, prefix, [&] {
        auto text = internal::ReadText(
            qel_->Exec("settings/SettingNamesByPrefix?prefix=" + lib::helpers::QueryEscape(prefix), {}));
        if (!text) return errors::Result<std::vector<std::string>>(std::unexpected(text.error()));
        const auto list = nlohmann::json::parse(*text, nullptr, false);
        if (list.is_null()) return errors::Result<std::vector<std::string>>(std::vector<std::string>{});
        if (!list.is_array())
            return errors::Result<std::vector<std::string>>(std::unexpected(errors::New("invalid JSON answer")));
        std::vector<std::string> out;
        for (const auto& n : list) {
            if (!n.is_string())
                return errors::Result<std::vector<std::string>>(std::unexpected(errors::New("invalid JSON answer")));
            out.push_back(n.get<std::string>());
        }
        return errors::Result<std::vector<std::string>>(std::move(out));
    });
    if (!names) return std::unexpected(names.error());
    return **names;
}

errors::Result<eventmodel::GroupTimes> GroupTimes::Get(std::string_view type, bool useCache) {
    const std::int64_t mid = cache_->ModJobIDSettings();
    if (useCache) {
        if (auto hit = cache_->Get<eventmodel::GroupTimes>(kGroupTimesPrefix, type, mid)) return *hit;
    }
    // The type goes as it stands: the server reads only the plain words.
    auto got = internal::ReadRecord<eventmodel::GroupTimes>(qel_->Exec("grouptimes/get?type=" + std::string(type), {}));
    if (!got) return std::unexpected(got.error());
    cache_->Add(kGroupTimesPrefix, type, std::make_shared<const eventmodel::GroupTimes>(*got), mid);
    return got;
}

}  // namespace lib::qelbase::qelclient
