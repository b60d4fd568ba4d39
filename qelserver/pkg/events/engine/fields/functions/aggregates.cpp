#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"

#include <memory>

namespace qelserver::events::engine::fields::functions {

std::vector<FunctionPtr> NewAggregates(const BuiltinRefs& refs) {
  auto* r = refs.results;
  return {
      std::make_shared<FuncT>(refs.fields, r),        std::make_shared<FuncTR>(refs.fields, r),
      std::make_shared<FuncTText>(r),                 std::make_shared<FuncTInfo>(r),
      std::make_shared<FuncTName>(r),                 std::make_shared<FuncTable>(refs.table),
      std::make_shared<FuncTAvg>(r),                  std::make_shared<FuncTRAvg>(r),
      std::make_shared<FuncTSum>(r),                  std::make_shared<FuncTRSum>(r),
      std::make_shared<FuncTMax>(r),                  std::make_shared<FuncTRMax>(r),
      std::make_shared<FuncTMin>(r),                  std::make_shared<FuncTRMin>(r),
      std::make_shared<FuncTCount>(r),                std::make_shared<FuncTCountIf>(r),
      std::make_shared<FuncTMaxIf>(r),                std::make_shared<FuncTMinIf>(r),
      std::make_shared<FuncTMaxMin>(refs.fields, r),
  };
}

}  // namespace qelserver::events::engine::fields::functions
