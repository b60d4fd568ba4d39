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
      // texts
      std::make_shared<FuncText>(), std::make_shared<FuncLeft>(), std::make_shared<FuncRight>(),
      std::make_shared<FuncMid>(), std::make_shared<FuncLen>(), std::make_shared<FuncLcase>(),
      std::make_shared<FuncUcase>(), std::make_shared<FuncTrim>(), std::make_shared<FuncInstr>(),
      std::make_shared<FuncInstr2>(), std::make_shared<FuncSearch>(), std::make_shared<FuncReplace>(),
      std::make_shared<FuncSplitString>(), std::make_shared<FuncString>(), std::make_shared<FuncStringCount>(),
      std::make_shared<FuncReduceChars>(), std::make_shared<FuncRemoveAccents>(),
      // text tests and matching
      std::make_shared<FuncIsAlpha>(), std::make_shared<FuncIsNumeric>(), std::make_shared<FuncIsUcicode>(),
      std::make_shared<FuncIsUciID>(), std::make_shared<FuncIsValidEmail>(), std::make_shared<FuncMatch>(),
      std::make_shared<FuncSimilarity>(), std::make_shared<FuncCorrectSpelling>(), std::make_shared<FuncUCISort>(),
      std::make_shared<FuncURLEncode>(), std::make_shared<FuncTranslate>(),
      // number words
      std::make_shared<FuncNumberToWords>(), std::make_shared<FuncZahlInWort>(), std::make_shared<FuncOrdinal>(),
  };
  std::vector<FunctionPtr> out = stateless;
  out.push_back(std::make_shared<FuncEval>(refs.fields));
  out.push_back(std::make_shared<FuncMatchname>(refs.participants));
  return out;
}

}  // namespace qelserver::events::engine::fields::functions
