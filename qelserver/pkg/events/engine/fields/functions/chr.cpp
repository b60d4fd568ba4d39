#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

RListPtr FuncChr::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return out;
    const auto codes = args[0]->ToInt();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < codes->Values().size(); ++i) {
        // The low 32 bits as a signed number.
        const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(codes->Values()[i]));
        const bool valid = code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        // Code 0 gives the one character U+0000, which a std::string keeps.
        lib::utf8::Append(res[i], valid ? static_cast<char32_t>(code) : lib::utf8::kRuneError);
    }
    return out;
}

FieldPtr FuncChr::Simplify(const std::vector<FieldPtr>& params, GetFieldEnv*) const {
    return internal::FoldFirstLiteral(*this, params);
}

}  // namespace qelserver::events::engine::fields::functions
