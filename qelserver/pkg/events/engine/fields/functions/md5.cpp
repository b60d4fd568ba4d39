#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/helpers/hash.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncMd5::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        std::string h = lib::helpers::GetMD5Hash(texts->Values()[i]);
        for (char& c : h) {
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        res[i] = std::move(h);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
