#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include <algorithm>

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

namespace {

std::u32string CharsOf(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(s, i);
        out.push_back(r.cp);
        i += r.size;
    }
    return out;
}

// The Jaro-Winkler similarity: matches within half the longer length less one, half the transposed
// matches, and the common prefix (at most 4) weighted 0.1 once the Jaro part reaches 0.7.
double JaroWinkler(const std::u32string& a, const std::u32string& b, std::vector<char>& used) {
    if (a == b) return 1;
    if (a.empty() || b.empty()) return 0;
    const std::size_t window = std::max(a.size(), b.size()) / 2;
    const std::size_t reach = window > 0 ? window - 1 : 0;
    used.assign(b.size(), 0);
    std::u32string matchedA;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > reach ? i - reach : 0;
        const std::size_t hi = std::min(b.size(), i + reach + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (used[j] || a[i] != b[j]) continue;
            used[j] = 1;
            matchedA.push_back(a[i]);
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0;
    std::size_t transposed = 0;
    for (std::size_t j = 0, k = 0; j < b.size(); ++j) {
        if (used[j] && b[j] != matchedA[k++]) ++transposed;
    }
    const double m = static_cast<double>(matches);
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
                         (m - static_cast<double>(transposed) / 2) / m) /
                        3;
    if (jaro < 0.7) return jaro;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    return jaro + 0.1 * static_cast<double>(prefix) * (1 - jaro);
}

}  // namespace

RListPtr FuncSimilarity::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().size() < 2) return internal::lists::NewVariantList(internal::RowCount(pids));
    auto out = internal::lists::NewFloat64List(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto as = args[0]->ToString();
    const auto bs = args[1]->ToString();
    auto& res = out->Values();
    std::vector<char> used;
    const std::size_t n = std::min({res.size(), as->Values().size(), bs->Values().size()});
    for (std::size_t i = 0; i < n; ++i) res[i] = JaroWinkler(CharsOf(as->Values()[i]), CharsOf(bs->Values()[i]), used);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
