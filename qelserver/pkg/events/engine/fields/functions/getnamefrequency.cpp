#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/firstnames.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncGetNameFrequency::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewIntList(internal::RowCount(pids));
    if (params.GetParams().empty() || pids.empty()) return out;
    const auto names = params.EvalParams(pids, env)[0]->ToString();
    internal::EachFirstName(names->Values(), out->Values(), [](const std::string& name) -> std::int64_t {
        auto n = lib::information::GetNameFrequency(name);
        return n ? *n : 0;
    });
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
