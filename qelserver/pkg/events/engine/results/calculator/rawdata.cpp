// The raw-data functions: the reads of the result's timing point through its raw-data store.
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

namespace qelserver::events::engine::results::calculator {

lists::RListPtr Result::getRawDataValues(const PartIDList& pids, const Definition&, GetValueEnv*) {
  return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
}

void Result::addRawDataDependency(dependencies::Dependency&, const Definition&) {}

std::optional<std::int64_t> Result::overwriteValuesEntityID() const { return std::nullopt; }

}  // namespace qelserver::events::engine::results::calculator
