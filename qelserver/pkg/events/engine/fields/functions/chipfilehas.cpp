#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/chipfile/chipfile.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

void FuncChipFileHas::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (chipFile_ && !dep.HasEntityID(chipFile_->EntityID())) dep.AddEntity(chipFile_->EntityID());
}

RListPtr FuncChipFileHas::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    if (params.GetParams().empty() || !chipFile_ || pids.empty()) return out;
    const auto texts = params.EvalParams(pids, env)[0]->ToString();
    auto& res = out->Values();
    auto read = chipFile_->GetStore().Read(
        [&](const memdb::chipfile::Ref<memdb::chipfile::Data>& data) -> lib::log::errors::Result<void> {
            for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
                res[i] = data->GetIdentification(texts->Values()[i]).has_value();
            }
            return {};
        });
    if (!read) lib::log::Warn().Err(read.error(), "error getting identification from chip file");
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
