#include <string>

#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncElapsedTime::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    internal::lists::StringListPtr displays;
    if (args.size() > 1) displays = args[1]->ToString();
    auto& res = out->Values();
    const internal::lists::RList& times = *args[0];
    for (std::size_t i = 0; i < res.size() && static_cast<std::int64_t>(i) < times.Len(); ++i) {
        const Variant v = times.Item(static_cast<std::int64_t>(i));
        std::string seconds;
        if (eventmodel::variant::IsEmpty(v)) continue;
        if (eventmodel::variant::IsString(v)) {
            if (v.asText().empty()) continue;
            seconds = eventmodel::decimal::Decimal::FromRaw(lib::helpers::GetDeciTimeFromString(v.asText())).ToString();
        } else {
            seconds = v.toString();
        }
        const std::string_view display =
            !displays ? std::string_view("HH:mm:ss")
                      : (i < displays->Values().size() ? std::string_view(displays->Values()[i]) : std::string_view());
        res[i].reserve(seconds.size() + display.size() + 3);
        res[i] += '[';
        res[i] += seconds;
        res[i] += '|';
        res[i] += display;
        res[i] += ']';
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
