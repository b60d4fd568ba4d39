#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Writes text with new inserted before every character and at the end; false (out left empty) when
// that would pass the size cap.
bool InsertAround(std::string_view text, std::string_view insert, std::string& out) {
    const std::size_t chars = lib::utf8::Count(text);
    if (!insert.empty() && (text.size() >= internal::kMaxTextBytes ||
                            chars + 1 > (internal::kMaxTextBytes - text.size()) / insert.size())) {
        return false;
    }
    out.reserve(text.size() + (chars + 1) * insert.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = lib::utf8::Advance(text, i, 1).offset;
        out += insert;
        out += text.substr(i, next - i);
        i = next;
    }
    out += insert;
    return true;
}

// Writes text with every occurrence of old replaced, from the left without overlaps; false (out left
// empty) when a growing result would pass the size cap.
bool ReplaceAll(std::string_view text, std::string_view old, std::string_view insert, std::string& out) {
    std::size_t from = 0;
    for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
        out += text.substr(from, at - from);
        out += insert;
        from = at + old.size();
        if (out.size() > internal::kMaxTextBytes && out.size() > text.size()) {
            out.clear();
            return false;
        }
    }
    out += text.substr(from);
    return true;
}

}  // namespace

RListPtr FuncReplace::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (params.GetParams().size() < 3) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto texts = args[0]->ToString();
    const auto olds = args[1]->ToString();
    const auto news = args[2]->ToString();
    auto& res = out->Values();
    const std::size_t n = std::min({res.size(), texts->Values().size(), olds->Values().size(), news->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = texts->Values()[i];
        const std::string& old = olds->Values()[i];
        if (old.empty()) {
            InsertAround(text, news->Values()[i], res[i]);
        } else if (text.find(old) == std::string::npos) {
            res[i] = text;
        } else {
            ReplaceAll(text, old, news->Values()[i], res[i]);
        }
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
