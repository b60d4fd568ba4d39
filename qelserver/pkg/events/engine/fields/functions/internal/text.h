// What the text functions share: character positions, the fold for tolerant matching, word lists and
// the largest text a function may build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// The longest text "string", "replace" and "ucisort" build; a longer result gives the empty text.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// Returns the text lower-cased and folded for tolerant matching (c as k, ß as s, plain vowels).
std::string Folded(std::string_view text);

// Returns the parts of text between the separator sep, empty parts left out unless keepEmpty; the
// parts are views into text.
std::vector<std::string_view> SplitWords(std::string_view text, char sep, bool keepEmpty);

// Returns whether every word occurs somewhere in text.
bool ContainsAll(std::string_view text, const std::vector<std::string_view>& words);

// Returns the 1-based character position of search in text from the character start on (the rules of
// "instr" after both texts are case-mapped alike), or 0.
std::int64_t FindFrom(std::int64_t start, std::string_view text, std::string_view search);

// Returns one text per handle, fn(text, out) writing each from the first parameter's text; empty texts
// when the call has no parameter.
template <class Fn>
RListPtr EachText(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fn fn) {
    auto out = lists::NewStringList(RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) fn(texts->Values()[i], res[i]);
    return out;
}

// Returns one text per handle, fn(text, n, out) writing each from the first parameter's text and the
// second's integer; empty texts with fewer than two parameters.
template <class Fn>
RListPtr EachTextAndCount(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fn fn) {
    auto out = lists::NewStringList(RowCount(pids));
    if (params.GetParams().size() < 2) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto counts = args[1]->ToInt();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), texts->Values().size(), counts->Values().size()});
    for (std::size_t i = 0; i < n; ++i) fn(texts->Values()[i], counts->Values()[i], res[i]);
    return out;
}

// Returns one flag per handle, test(text) on the first parameter's text form; false for every handle
// without a parameter.
template <class Test>
RListPtr EachTextTest(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Test test) {
    auto out = lists::NewBoolList(RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) res[i] = test(texts->Values()[i]);
    return out;
}

// Returns the "instr" positions for the three parameters, map(text, out) case-mapping both texts; a
// search text equal to the row before is mapped once. Zeros with fewer than three parameters.
template <class Map>
RListPtr InstrColumn(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Map map) {
    auto out = lists::NewIntList(RowCount(pids));
    if (params.GetParams().size() < 3) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto starts = args[0]->ToInt();
    const auto texts = args[1]->ToString();
    const auto searches = args[2]->ToString();
    auto& res = out->Values();
    const std::size_t n =
        std::min({res.size(), starts->Values().size(), texts->Values().size(), searches->Values().size()});
    std::string text, search;  // reused for every row
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || searches->Values()[i] != searches->Values()[i - 1]) map(searches->Values()[i], search);
        map(texts->Values()[i], text);
        res[i] = FindFrom(starts->Values()[i], text, search);
    }
    return out;
}

// Return whether the whole text matches "^[a-zA-Z]*$", "^[0-9]+$" or "^[0-9]{11}$" (compiled once).
bool MatchesAlpha(std::string_view text);
bool MatchesNumeric(std::string_view text);
bool MatchesUciID(std::string_view text);

}  // namespace qelserver::events::engine::fields::functions::internal
