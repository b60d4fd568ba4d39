#include "qelserver/pkg/events/engine/fields/functions/internal/domain.h"

#include <algorithm>

#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace {
std::atomic<std::int64_t> domainEvaluations{0};
}  // namespace

bool SameRow(const DomainRow& a, const DomainRow& b) {
    if (a.expression != b.expression || a.filter != b.filter || a.number != b.number || a.dummies != b.dummies) {
        return false;
    }
    if (!a.value || !b.value) return a.value == b.value;
    return eventmodel::variant::Equals(*a.value, *b.value, false);
}

void CountDomainEvaluation() noexcept { domainEvaluations.fetch_add(1, std::memory_order_relaxed); }
std::int64_t DomainEvaluations() noexcept { return domainEvaluations.load(std::memory_order_relaxed); }

std::unique_ptr<GetValueEnv> DataTextEnv(const GetValueEnv* env) {
    auto inner = memdb::gen::Copy(env);
    inner->TextFromData = true;
    return inner;
}

FieldPtr ParseText(Fields& fields, std::string_view text) { return fields.GetField(text, nullptr); }

PartIDList SelectDomain(Fields& fields, std::string_view filter, GetValueEnv* env) {
    if (filter.empty()) return fields.PartIDs().AllPIDs();
    FieldPtr f = ParseText(fields, filter);
    if (!f) return {};
    return GetQuery(fields, std::move(f), {}, {}, nullptr, 0, 0, env).ResultArray();
}

RListPtr DomainValues(Fields& fields, std::string_view expression, const PartIDList& domain, GetValueEnv* env) {
    const FieldPtr f = ParseText(fields, expression);
    return ValuesOf(f.get(), domain, env);
}

DomainCall ReadDomainCall(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, std::size_t exprAt,
                          std::size_t filterAt) {
    const std::size_t n = pids.size();
    DomainCall call;
    call.args = params.EvalParams(pids, env);
    call.expressions = TextsOf(call.args, exprAt, n);
    call.filters = TextsOf(call.args, filterAt, n);
    call.rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (call.expressions) call.rows[i].expression = call.expressions->Values()[i];
        if (call.filters) call.rows[i].filter = call.filters->Values()[i];
    }
    return call;
}

}  // namespace qelserver::events::engine::fields::functions::internal

namespace qelserver::events::engine::fields::functions {

void DomainFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    dep.InterRecordDependency = true;
}

}  // namespace qelserver::events::engine::fields::functions

namespace qelserver::events::engine::fields::functions::internal {

RListPtr EvalDomainEnd(Fields* fields, const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool last) {
    return EvalDomain<lists::VariantList>(
        fields, pids, params, env, false,
        [last](Fields& fs, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> Variant {
            const PartIDList domain = SelectDomain(fs, filter, inner);
            if (domain.empty()) return {};
            const FieldPtr f = ParseText(fs, expr);
            if (!f) return {};
            return f->GetValue(last ? *std::max_element(domain.begin(), domain.end())
                                    : *std::min_element(domain.begin(), domain.end()),
                               inner);
        });
}

RListPtr EvalDomainExtreme(Fields* fields, const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                           bool greatest) {
    return EvalDomain<lists::VariantList>(
        fields, pids, params, env, false,
        [greatest](Fields& fs, std::string_view expr, std::string_view filter, GetValueEnv* inner) -> Variant {
            const PartIDList domain = SelectDomain(fs, filter, inner);
            if (domain.empty()) return {};
            const auto values = DomainValues(fs, expr, domain, inner)->ToVariant();
            const Variant* best = &values->Values()[0];
            for (const Variant& v : values->Values())
                if (greatest ? eventmodel::variant::Greater(v, *best) : eventmodel::variant::Less(v, *best)) best = &v;
            return *best;
        });
}

}  // namespace qelserver::events::engine::fields::functions::internal
