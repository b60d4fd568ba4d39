#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncQuersumme::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewIntList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        // No byte of a multi-byte UTF-8 character is an ASCII digit, so bytes can be read one by one.
        std::int64_t sum = 0;
        for (const char c : texts->Values()[i]) {
            if (c >= '0' && c <= '9') sum += c - '0';
        }
        res[i] = sum;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
