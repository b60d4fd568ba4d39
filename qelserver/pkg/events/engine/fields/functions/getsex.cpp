#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/firstnames.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncGetSex::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty() || pids.empty()) return out;
    const auto names = params.EvalParams(pids, env)[0]->ToString();
    internal::EachFirstName(names->Values(), out->Values(), [](const std::string& name) {
        auto sex = lib::information::GetSex(name, false);
        return sex ? *sex : std::string();
    });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
