#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// What a change link needs of a registration form (the setting "Registration_<name>").
struct ChangeForm {
    std::string Name, Key, Type, ChangeKeySalt, ChangeIdentityField;
};

// Returns the form in the JSON text, or nothing when the text is no form record.
std::optional<ChangeForm> parseChangeForm(std::string_view text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    ChangeForm f;
    const std::pair<const char*, std::string*> members[] = {{"Name", &f.Name},
                                                            {"Key", &f.Key},
                                                            {"Type", &f.Type},
                                                            {"ChangeKeySalt", &f.ChangeKeySalt},
                                                            {"ChangeIdentityField", &f.ChangeIdentityField}};
    for (const auto& [key, out] : members) {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    return f;
}

}  // namespace

void FuncChangeLink::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (settings_ && settings_->EntityID() >= 0) dep.AddEntity(settings_->EntityID());
}

RListPtr FuncChangeLink::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty() || !settings_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto forms = args[0]->ToString();
    const auto targets =
        args.size() > 1 ? args[1]->ToString() : internal::lists::NewStringList(internal::RowCount(pids));
    const auto groups = internal::ArgOrField({}, 0, fields_, "groupID", pids, env)->ToString();
    const auto ids = internal::ArgOrField({}, 0, fields_, "ID", pids, env)->ToString();
    const std::string eventID = settings_->EventID();
    auto& res = out->Values();
    const std::size_t n = std::min(
        {res.size(), forms->Values().size(), targets->Values().size(), groups->Values().size(), ids->Values().size()});
    std::optional<ChangeForm> form;  // the last form read successfully
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = forms->Values()[i];
        if (name.empty()) continue;
        if (!form || form->Name != name) {
            const Variant stored = settings_->GetValueNoError("Registration_" + name);
            if (eventmodel::variant::IsEmpty(stored)) continue;
            auto read = parseChangeForm(stored.toString());
            if (!read) continue;
            form = std::move(read);
        }
        if (form->ChangeKeySalt.empty()) continue;
        std::string changeID;
        if (form->Type == "change_single") {
            changeID = ids->Values()[i];
        } else if (form->Type == "change_group") {
            changeID = form->ChangeIdentityField.empty() ? groups->Values()[i] : ids->Values()[i];
        } else {
            continue;
        }
        const std::string& target = targets->Values()[i];
        std::string link = "https://";
        if (target.empty() || target == "my") {
            link += hosts_.portal + "/" + eventID + "?regname=" + lib::helpers::QueryEscape(name);
        } else if (target == "events") {
            link += hosts_.registrations + "/registrations/?event=" + eventID + "&n=" + lib::helpers::QueryEscape(name);
        } else {
            link +=
                target + (target.find('?') == std::string::npos ? "?" : "&") + "n=" + lib::helpers::QueryEscape(name);
        }
        link += "&k=" + lib::helpers::QueryEscape(form->Key);
        link += "&changeID=" + changeID +
                "&changeKey=" + lib::helpers::GetMD5Hash(changeID + "_" + form->ChangeKeySalt + "_" + eventID);
        res[i] = std::move(link);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
