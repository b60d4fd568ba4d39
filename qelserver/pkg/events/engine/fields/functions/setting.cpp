#include <array>
#include <optional>
#include <string>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Expressions appear in lists and mails: only the settings a direct-debit file needs are readable.
constexpr std::array<std::string_view, 4> allowedSettings{"AccountOwner", "CreditorID", "CollectionDate",
                                                          "MM_SEPAMsgID"};
constexpr std::array<std::string_view, 1> allowedSettingPrefixes{"SEPAFILE_"};

}  // namespace

bool FuncSetting::Allowed(std::string_view name) {
    for (std::string_view a : allowedSettings) {
        if (eventmodel::collate::EqualFold(name, a)) return true;
    }
    for (std::string_view p : allowedSettingPrefixes) {
        if (name.size() >= p.size() && eventmodel::collate::EqualFold(name.substr(0, p.size()), p)) return true;
    }
    return false;
}

void FuncSetting::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (settings_ && settings_->EntityID() >= 0 && !dep.HasEntityID(settings_->EntityID())) {
        dep.AddEntity(settings_->EntityID());
    }
}

RListPtr FuncSetting::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().empty() || !settings_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto names = args[0]->ToString();
    auto& res = out->Values();
    // A literal name gives one run: read once for the whole list.
    std::optional<std::string> lastName;
    Variant last;
    for (std::size_t i = 0; i < res.size() && i < names->Values().size(); ++i) {
        const std::string& name = names->Values()[i];
        if (!lastName || *lastName != name) {
            lastName = name;
            last = Allowed(name) ? settings_->GetValueNoError(name) : eventmodel::variant::RString("ERR:not_allowed");
        }
        res[i] = last;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
