#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

#include <type_traits>

namespace qelserver::events::engine::fields::functions::internal {

const valuefields::Field* LiteralOf(const FieldPtr& f) { return dynamic_cast<const valuefields::Field*>(f.get()); }

bool EmptyOrEmptyText(const Variant& v) {
    const auto t = v.getType();
    return t == eventmodel::variant::kTypeEmpty || (t == eventmodel::variant::kTypeString && v.asText().empty());
}

Rows Rows::All(const PartIDList& pids) {
    Rows r;
    r.at.resize(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) r.at[i] = static_cast<std::uint32_t>(i);
    r.pids = pids;
    return r;
}

RListPtr EvalRows(const FuncParams& params, std::size_t k, const Rows& rows, GetValueEnv* env) {
    const auto& ps = params.GetParams();
    if (k >= ps.size()) return nullptr;
    return ValuesOf(ps[k].get(), rows.pids, env);
}

void Scatter(lists::RList& values, const Rows& rows, std::vector<Variant>& out) {
    const std::size_t n = std::min(rows.Size(), static_cast<std::size_t>(std::max<std::int64_t>(values.Len(), 0)));
    lists::Visit(values, [&](auto& l) {
        using L = std::remove_reference_t<decltype(l)>;
        if constexpr (std::is_same_v<L, lists::VariantList>) {
            // The list is ours alone: its values move instead of being copied.
            auto& v = l.Values();
            for (std::size_t j = 0; j < n; ++j) out[rows.at[j]] = std::move(v[j]);
        } else {
            for (std::size_t j = 0; j < n; ++j) out[rows.at[j]] = l.Item(static_cast<std::int64_t>(j));
        }
    });
}

void EvalInto(const FuncParams& params, std::size_t k, const Rows& rows, GetValueEnv* env, std::vector<Variant>& out) {
    if (rows.Empty()) return;
    if (RListPtr values = EvalRows(params, k, rows, env)) Scatter(*values, rows, out);
}

void AppendItems(std::vector<Variant>& out, const lists::RList& l) {
    for (std::int64_t i = 0; i < l.Len(); ++i) out.push_back(l.Item(i));
}

FieldPtr FoldByEvaluation(const Function& fn, const std::vector<FieldPtr>& literals) {
    const FieldParams args(literals);
    RListPtr r = fn.GetValueMulti(PartIDList{0}, args, nullptr);
    return valuefields::NewField(r && r->Len() > 0 ? r->Item(0) : Variant());
}

FieldPtr FoldFirstLiteral(const Function& fn, const std::vector<FieldPtr>& params) {
    if (params.empty() || !LiteralOf(params[0])) return nullptr;
    return FoldByEvaluation(fn, {params[0]});
}

FieldPtr FoldFirstLiterals(const Function& fn, const std::vector<FieldPtr>& params, std::size_t k) {
    if (params.size() < k) return nullptr;
    for (std::size_t i = 0; i < k; ++i) {
        if (!LiteralOf(params[i])) return nullptr;
    }
    return FoldByEvaluation(fn, std::vector<FieldPtr>(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(k)));
}

}  // namespace qelserver::events::engine::fields::functions::internal
