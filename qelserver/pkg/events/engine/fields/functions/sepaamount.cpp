#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"

namespace qelserver::events::engine::fields::functions {

void FuncSepaAmount::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddFieldDependency(dep, fields_, "ID");
}

RListPtr FuncSepaAmount::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().empty() || !fields_) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto tables = args[0]->ToString();
    const auto ids = internal::ArgOrField({}, 0, fields_, "ID", pids, env)->ToString();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), tables->Values().size(), ids->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& id = ids->Values()[i];
        std::string_view rest = tables->Values()[i];
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view line = rest.substr(0, lf);
            rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
            if (line.size() <= id.size() || !line.starts_with(id) || line[id.size()] != ';') continue;
            std::string_view amount = line.substr(id.size() + 1);
            amount = amount.substr(0, amount.find(';'));
            const auto d = eventmodel::decimal::FromString(amount);
            res[i] = eventmodel::variant::RDecimal(d ? *d : eventmodel::decimal::Decimal{});
            break;
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
