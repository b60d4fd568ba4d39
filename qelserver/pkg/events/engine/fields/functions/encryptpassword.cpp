#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncEncryptPassword::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty() || !participants_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto passwords = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < passwords->Values().size(); ++i) {
        auto row = participants_->ParticipantByPID(pids[i]);
        if (!row) {
            lib::log::Warn().Err(row.error(), "error getting participant in FuncEncryptPassword");
            continue;
        }
        if (*row) res[i] = (*row)->EncryptPassword(passwords->Values()[i]);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
