#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncMid::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().size() < 2) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto starts = args[1]->ToInt();
    const auto lengths = args.size() > 2 ? args[2]->ToInt() : nullptr;
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), texts->Values().size(), starts->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view s = texts->Values()[i];
        const std::int64_t start = starts->Values()[i];
        const std::size_t skip = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
        const std::size_t from = lib::utf8::Advance(s, 0, skip).offset;
        if (!lengths) {
            lib::utf8::AppendValid(res[i], s.substr(from));
            continue;
        }
        const std::int64_t length = i < lengths->Values().size() ? lengths->Values()[i] : 0;
        if (length <= 0) continue;
        const lib::utf8::Step st = lib::utf8::Advance(s, from, static_cast<std::size_t>(length));
        lib::utf8::AppendValid(res[i], s.substr(from, st.offset - from), st.valid);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
