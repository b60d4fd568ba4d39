#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::functions {

RListPtr ValuesOf(const Field* field, const PartIDList& pids, GetValueEnv* env) {
  RListPtr values = field ? field->GetValueMulti(pids, env) : nullptr;
  if (!values) return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
  return values;
}

std::vector<RListPtr> FieldParams::EvalParams(const PartIDList& pids, GetValueEnv* env) const {
  std::vector<RListPtr> out;
  out.reserve(params_.size());
  for (const auto& p : params_) out.push_back(ValuesOf(p.get(), pids, env));
  return out;
}

}  // namespace qelserver::events::engine::fields::functions
