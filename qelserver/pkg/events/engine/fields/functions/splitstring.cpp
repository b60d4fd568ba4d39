#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include <optional>

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Returns part k (from 1) of text cut at sep, or nothing when there are fewer parts. An empty
// separator cuts single characters; an empty text then has no part at all.
std::optional<std::string> PartOf(std::string_view text, std::string_view sep, std::int64_t k) {
    if (k < 1) return std::nullopt;
    if (sep.empty()) {
        const lib::utf8::Step before = lib::utf8::Advance(text, 0, static_cast<std::size_t>(k - 1));
        if (before.chars < static_cast<std::size_t>(k - 1) || before.offset >= text.size()) return std::nullopt;
        const lib::utf8::Step one = lib::utf8::Advance(text, before.offset, 1);
        std::string part;
        lib::utf8::AppendValid(part, text.substr(before.offset, one.offset - before.offset), one.valid);
        return part;
    }
    std::size_t from = 0;
    for (std::int64_t part = 1; part < k; ++part) {
        const std::size_t at = text.find(sep, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + sep.size();
    }
    const std::size_t end = text.find(sep, from);
    return std::string(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

}  // namespace

RListPtr FuncSplitString::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().size() < 3) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto seps = args[1]->ToString();
    const auto numbers = args[2]->ToInt();
    auto& res = out->Values();
    const std::size_t n =
        std::min({res.size(), texts->Values().size(), seps->Values().size(), numbers->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (auto part = PartOf(texts->Values()[i], seps->Values()[i], numbers->Values()[i])) {
            res[i] = eventmodel::variant::RString(*part);
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
