#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Three letters of the nation and the birth date as YYYYMMDD, its parts compared as texts.
bool IsUCICode(std::string_view s) {
    if (s.size() != 11) return false;
    const std::string_view year = s.substr(3, 4), month = s.substr(7, 2), day = s.substr(9, 2);
    if (year < "1900" || year > "2100" || month < "01" || month > "12" || day < "01" || day > "31") return false;
    return internal::MatchesAlpha(s.substr(0, 3));
}

}  // namespace

RListPtr FuncIsUcicode::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachTextTest(pids, params, env, [](const std::string& s) { return IsUCICode(s); });
}

}  // namespace qelserver::events::engine::fields::functions
