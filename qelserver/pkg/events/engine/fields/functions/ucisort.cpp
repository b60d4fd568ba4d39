#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncUCISort::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto places = args[0]->ToInt();
    std::vector<internal::lists::IntListPtr> reached;
    for (std::size_t k = 1; k < args.size(); ++k) reached.push_back(args[k]->ToInt());
    auto& res = out->Values();
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < res.size() && i < places->Values().size(); ++i) {
        const std::int64_t n = places->Values()[i];
        // A key longer than the size cap would only fill the memory: it gives the empty text.
        if (n < 1 || static_cast<std::uint64_t>(n) > internal::kMaxTextBytes / 2) continue;
        counts.assign(static_cast<std::size_t>(n), 0);
        for (const auto& r : reached) {
            const std::int64_t place = i < r->Values().size() ? r->Values()[i] : 0;
            if (place >= 1 && place <= n) ++counts[static_cast<std::size_t>(place - 1)];
        }
        for (const std::int64_t c : counts) {
            lib::utf8::Append(res[i], c < 10 ? static_cast<char32_t>('0' + c) : static_cast<char32_t>((c + 55) % 256));
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
