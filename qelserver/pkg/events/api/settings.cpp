#include <string>
#include <vector>

#include "lib/helpers/win1252.h"
#include "lib/utf8/utf8.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// Refuses a setting name that is not valid UTF-8: "<name>" is not a valid utf8 string (-400).
errors::Error settingNameCheck(const std::string& name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = lib::utf8::ValidLength(name, i);
        if (n == 0) return errors::New("\"" + name + "\" is not a valid utf8 string", errors::ErrNo{-400});
        i += n;
    }
    return {};
}

}  // namespace

JobResult apiSettings::GetSettings(const HTTPParams& params, const QELJob& job) {
    std::vector<std::string> names;
    if (std::string name = params.GetString("name"); !name.empty()) {
        names.push_back(std::move(name));
    } else {
        const std::string list = params.GetString("names");
        for (std::size_t start = 0;;) {
            const std::size_t comma = list.find(',', start);
            names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    for (const auto& n : names) {
        if (auto err = settingNameCheck(n)) return job.RespondError(err);
    }
    auto m = cmd.Settings.GetSettings(names, params.GetString("mode"));
    if (!m) return job.RespondError(m.error());
    return job.RespondJSON(m->MarshalJSON());
}

JobResult apiSettings::GetSetting(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (auto err = settingNameCheck(name)) return job.RespondError(err);
    // A picture goes out from a copy on disk as the client takes it, never whole in memory.
    auto text = cmd.Settings.GetLongSetting(name, params.GetInt("contest"), params.GetInt("result"));
    if (!text) return job.RespondError(text.error());
    if (*text) {
        auto answer = job.RespondText("");
        answer.Body = std::move((*text)->source);
        answer.BodyLength = (*text)->length;
        return answer;
    }
    auto v = cmd.Settings.GetSetting(name, params.GetInt("contest"), params.GetInt("result"));
    if (!v) return job.RespondError(v.error());
    return job.RespondText(v->toString());
}

JobResult apiSettings::GetSettingBinary(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (auto err = settingNameCheck(name)) return job.RespondError(err);
    auto v = cmd.Settings.GetSetting(name, params.GetInt("contest"), params.GetInt("result"));
    if (!v) return job.RespondError(v.error());
    if (v->getType() == eventmodel::variant::kTypeString)
        return job.RespondText(lib::helpers::StringToWindows1252(v->asText()));
    return job.RespondText(v->toString());
}

JobResult apiSettings::SaveSettings(const HTTPParams&, const QELJob& job) {
    auto items = command::settings::DecodeSettingsToSave(job.DataBytes);
    if (!items) return job.RespondError(items.error());
    return job.RespondError(cmd.Settings.SaveSettings(std::move(*items), job));
}

JobResult apiSettings::SaveSetting(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (auto err = settingNameCheck(name)) return job.RespondError(err);
    // Short values come in the query, long ones in the body (raw bytes, or Windows-1252 with binary).
    const std::string value = params.GetBool("binary") ? lib::helpers::Windows1252ToString(job.DataBytes)
                                                       : params.GetString("value") + job.DataBytes;
    return job.RespondError(cmd.Settings.SaveSetting(name, params.GetInt("contest"), params.GetInt("result"),
                                                     params.GetString("type"), value, job));
}

JobResult apiSettings::SaveSettingBinary(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (auto err = settingNameCheck(name)) return job.RespondError(err);
    const std::string value = params.GetString("value") + lib::helpers::Windows1252ToString(job.DataBytes);
    return job.RespondError(cmd.Settings.SaveSetting(name, params.GetInt("contest"), params.GetInt("result"),
                                                     params.GetString("type"), value, job));
}

JobResult apiSettings::DeleteSetting(const HTTPParams& params, const QELJob& job) {
    const std::string name = params.GetString("name");
    if (auto err = settingNameCheck(name)) return job.RespondError(err);
    return job.RespondError(cmd.Settings.DeleteSetting(name, params.GetInt("contest"), params.GetInt("result"), job));
}

JobResult apiSettings::ExternalSettingsVersionIDs(const HTTPParams&, const QELJob& job) {
    auto ids = cmd.Settings.ExternalSettingsVersionIDs();
    if (!ids) return job.RespondError(ids.error());
    return job.RespondJSON(TextsJSON(*ids));
}

JobResult apiSettings::SettingNamesByPrefix(const HTTPParams& params, const QELJob& job) {
    const std::string prefix = params.GetString("prefix");
    if (prefix.empty()) return job.RespondJSON("null");
    auto names = cmd.Settings.SettingNamesByPrefix(prefix);
    if (!names) return job.RespondError(names.error());
    return job.RespondJSON(TextsJSON(*names));
}

}  // namespace qelserver::events::api::internal
