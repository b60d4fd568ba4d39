#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include <span>

#include "lib/helpers/ranges.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncInRange::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.size() < 2) return out;
    auto& res = out->Values();
    const auto put = [&](std::size_t from, const std::vector<bool>& flags) {
        for (std::size_t j = 0; j < flags.size() && from + j < res.size(); ++j) res[from + j] = flags[j];
    };
    if (const auto* lit = internal::LiteralOf(ps[1])) {
        // One range text for everyone: read once, the text parameter not evaluated.
        std::vector<bool> skip(ps.size());
        skip[1] = true;
        std::vector<RListPtr> args = params.EvalParamsExcept(pids, env, skip);
        const auto ints = args[0]->ToInt();
        put(0, lib::helpers::InRangeNumbers(ints->Values(), lit->Value.toString()));
        return out;
    }
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto ints = args[0]->ToInt();
    const auto texts = args[1]->ToString();
    const std::span<const std::int64_t> v(ints->Values());
    const auto& t = texts->Values();
    const std::size_t n = std::min({res.size(), v.size(), t.size()});
    // A run of equal range texts is read once.
    for (std::size_t from = 0; from < n;) {
        std::size_t to = from + 1;
        while (to < n && t[to] == t[from]) ++to;
        put(from, lib::helpers::InRangeNumbers(v.subspan(from, to - from), t[from]));
        from = to;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
