#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

#include <memory>

namespace qelserver::events::engine::fields::functions {

std::vector<FunctionPtr> NewBuiltins(const BuiltinRefs& refs) {
  // The functions that hold nothing are one value for every event.
  static const std::vector<FunctionPtr> stateless{
      std::make_shared<FuncIf>(),    std::make_shared<FuncSwitch>(),    std::make_shared<FuncChoose>(),
      std::make_shared<FuncFirst>(), std::make_shared<FuncLast>(),      std::make_shared<FuncMin>(),
      std::make_shared<FuncMax>(),   std::make_shared<FuncNz>(),        std::make_shared<FuncAbs>(),
      std::make_shared<FuncInt>(),   std::make_shared<FuncRound>(),     std::make_shared<FuncSqrt>(),
      std::make_shared<FuncVal>(),   std::make_shared<FuncInRange>(),   std::make_shared<FuncQuersumme>(),
      std::make_shared<FuncCrc7>(),  std::make_shared<FuncMd5>(),       std::make_shared<FuncAsc>(),
      std::make_shared<FuncChr>(),
  };
  std::vector<FunctionPtr> out = stateless;
  out.push_back(std::make_shared<FuncEval>(refs.fields));
  return out;
}

}  // namespace qelserver::events::engine::fields::functions
