#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include <array>
#include <cstdint>

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::array<std::uint8_t, 256> makeCrc7Table() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned b = (i & 0x80) ? (i ^ 0x89) : i;
        for (int k = 0; k < 7; ++k) b = (b & 0x40) ? (((b << 1) & 0xFF) ^ 0x89) : ((b << 1) & 0xFF);
        t[i] = static_cast<std::uint8_t>(b);
    }
    return t;
}

// Built at compile time, so parallel evaluations only ever read it.
constexpr std::array<std::uint8_t, 256> mlCRC7Table = makeCrc7Table();

}  // namespace

RListPtr FuncCrc7::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    auto out = internal::lists::NewIntList(internal::RowCount(pids));
    const auto texts = args[0]->ToString();
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < texts->Values().size(); ++i) {
        unsigned c = 0;
        for (const char x : texts->Values()[i]) c = mlCRC7Table[((c << 1) ^ static_cast<unsigned char>(x)) & 0xFF];
        res[i] = c;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
