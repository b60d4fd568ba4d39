#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions {

void FuncNow::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (settings_ && settings_->EntityID() >= 0) dep.AddEntity(settings_->EntityID());
}

RListPtr FuncNow::GetValueMulti(const PartIDList& pids, const FuncParams&, GetValueEnv*) const {
    return internal::NowColumn(pids, settings_, now_);
}

}  // namespace qelserver::events::engine::fields::functions
