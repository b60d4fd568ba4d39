#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncRight::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachTextAndCount(pids, params, env, [](std::string_view s, std::int64_t count, std::string& out) {
        if (count <= 0) return;
        const lib::utf8::Step all = lib::utf8::Advance(s, 0, s.size());
        const std::size_t keep = std::min(all.chars, static_cast<std::size_t>(count));
        const std::size_t from = lib::utf8::Advance(s, 0, all.chars - keep).offset;
        lib::utf8::AppendValid(out, s.substr(from), all.valid);
    });
}

}  // namespace qelserver::events::engine::fields::functions
