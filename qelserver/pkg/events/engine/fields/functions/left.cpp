#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncLeft::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    return internal::EachTextAndCount(pids, params, env, [](std::string_view s, std::int64_t count, std::string& out) {
        if (count <= 0) return;
        const lib::utf8::Step st = lib::utf8::Advance(s, 0, static_cast<std::size_t>(count));
        lib::utf8::AppendValid(out, s.substr(0, st.offset), st.valid);
    });
}

}  // namespace qelserver::events::engine::fields::functions
