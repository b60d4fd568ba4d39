#include "qelserver/pkg/events/engine/fields/expressions/internal/builtins.h"

#include <array>

namespace qelserver::events::engine::fields::expressions::internal {

namespace {

constexpr std::array<std::string_view, 171> kNames{
    // scalar functions
    "abs", "ageGradedFactor2015", "ageGradedFactor2020", "ageGradedFactor2025", "ageGradedLevel2015",
    "ageGradedLevel2020", "ageGradedLevel2025", "ageGradedOC2015", "ageGradedOC2020", "ageGradedOC2025",
    "ageondate", "asc", "bunchtime", "ChangeLink", "ChipFileHas", "choose", "chr", "correctSpelling", "crc7",
    "date", "elapsedtime", "encryptPassword", "entryFeeAmount", "entryfeematrix", "entryFeeName", "Eval",
    "first", "fittingContests", "format", "getNameFrequency", "getSex", "hasChip", "hasEntryFee", "if",
    "inrange", "instr", "instr2", "int", "isAlpha", "isEligible", "isNumeric", "isUcicode", "isUciid",
    "isValidEmail", "last", "lcase", "left", "len", "match", "matchname", "max", "md5", "mid", "min", "now",
    "numberToWords", "nz", "openURL", "ordinal", "pace", "quersumme", "RankMax", "reduceChars",
    "removeAccents", "replace", "right", "round", "search", "sepaAmount", "setting", "similarity", "speed",
    "SplitString", "sqrt", "string", "stringCount", "switch", "text", "timeFromString", "translate", "trim",
    "ucase", "ucisort", "urlencode", "val", "zahlinwort",
    // aggregate functions
    "dAvg", "dConcat", "dCount", "dCountDistinct", "DCountValue", "DFirst", "DLast", "DMax", "DMaxMin", "DMin",
    "DQuantile", "dSum", "GapTimeLast", "GapTimeNext", "GapTimePrev", "GapTimeTop", "Rank", "RankP", "T",
    "Table", "TAvg", "TCount", "TCountIf", "TeamGaptimePrev", "TeamGaptimeTop", "TFirst", "TFirstID",
    "TFirstName", "TFirstText", "TInfo", "TLast", "TLastID", "TLastName", "TLastText", "TMax", "TMaxID",
    "TMaxIf", "TMaxIfID", "TMaxName", "TMaxText", "TMin", "TMinID", "TMinIf", "TMinIfID", "TMinName",
    "TMinText", "TName", "TR", "TRAvg", "TRFirst", "TRLast", "TRMax", "TRMin", "TRSum", "TSum", "TTAvg",
    "TTCount", "TText", "TTFirst", "TTFirstID", "TTFirstIndex", "TTFirstName", "TTFirstText", "TTLast",
    "TTLastID", "TTLastIndex", "TTLastName", "TTLastText", "TTMax", "TTMaxID", "TTMaxIndex", "TTMaxName",
    "TTMaxText", "TTMin", "TTMinID", "TTMinIndex", "TTMinName", "TTMinText", "TTRAvg", "TTRFirst", "TTRLast",
    "TTRMax", "TTRMin", "TTRSum", "TTSum",
};

}  // namespace

std::span<const std::string_view> BuiltinNames() { return kNames; }

RListPtr Stub::GetValueMulti(const PartIDList& pids, const functions::FuncParams&, GetValueEnv*) const {
  return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
}

}  // namespace qelserver::events::engine::fields::expressions::internal
