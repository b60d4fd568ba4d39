// The common course of the domain aggregates: reading a call's texts, sharing results between rows,
// and selecting and evaluating a domain in a context where texts from data cannot reach outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace lists = eventmodel::variant::lists;

// One row's parameters as far as they decide its result.
struct DomainRow {
    std::string_view expression;
    std::string_view filter;
    std::int64_t number = 0;         // the percent of "DQuantile"
    const Variant* value = nullptr;  // the value of "DCountValue"
    bool dummies = false;            // adds the row's own dummy records: never shared
};

// Returns whether the rows' parameters are equal: texts byte by byte, values ignoring case.
bool SameRow(const DomainRow& a, const DomainRow& b);

// Counts one domain evaluation (DomainEvaluations reads the count, for benchmarks).
void CountDomainEvaluation() noexcept;
std::int64_t DomainEvaluations() noexcept;

// Sets out[i] for every row: to the result of the row before when their parameters are equal; with
// byFilter, to that of the latest row computed for the same filter text when its expression is the
// same too (rows from the second on that differ from the one before are remembered); else to
// compute(i). Rows with dummies are always computed and never give their result to another.
template <class T, class Compute>
void ShareRows(const std::vector<DomainRow>& rows, bool byFilter, std::vector<T>& out, Compute&& compute) {
    std::unordered_map<std::string_view, std::size_t> byText;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DomainRow& row = rows[i];
        if (!row.dummies) {
            if (i > 0 && SameRow(rows[i - 1], row)) {
                out[i] = out[i - 1];
                continue;
            }
            if (byFilter) {
                if (auto it = byText.find(row.filter);
                    it != byText.end() && rows[it->second].expression == row.expression) {
                    out[i] = out[it->second];
                    continue;
                }
            }
        }
        CountDomainEvaluation();
        out[i] = compute(i);
        if (byFilter && i > 0 && !row.dummies) byText.insert_or_assign(row.filter, i);
    }
}

// Returns a child of env for evaluating texts from data: "openURL" answers nothing in it.
std::unique_ptr<GetValueEnv> DataTextEnv(const GetValueEnv* env);

// Returns the field of a text through the registry's bounded parse cache (null when nothing takes it).
FieldPtr ParseText(Fields& fields, std::string_view text);

// Returns the handles the filter text selects, in query order: all participants for an empty text,
// none for a text that parses to nothing.
PartIDList SelectDomain(Fields& fields, std::string_view filter, GetValueEnv* env);

// Returns the expression's values over the domain (empty values where it parses to nothing).
RListPtr DomainValues(Fields& fields, std::string_view expression, const PartIDList& domain, GetValueEnv* env);

// The parameters of a call with expression and filter texts, read for its rows.
struct DomainCall {
    std::vector<RListPtr> args;
    lists::StringListPtr expressions, filters;  // null when the call has no such parameter
    std::vector<DomainRow> rows;
};

// Returns the call's parameters evaluated for pids (with env: they are the event's own formulas) and
// its rows: the expression at exprAt (none when npos), the filter at filterAt (empty when absent).
DomainCall ReadDomainCall(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, std::size_t exprAt,
                          std::size_t filterAt);

// Returns the list of a member with expression and filter: reduce(fields, expression, filter, env)
// per row as ShareRows shares them (by filter text when the call has one, or always), in a child
// context of DataTextEnv; every row holds empty (L's zero) without parameters or registry.
template <class L, class Reduce>
RListPtr EvalDomain(Fields* fields, const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                    bool shareByFilterAlways, Reduce&& reduce) {
    auto out = L::New(static_cast<std::int64_t>(pids.size()));
    if (params.GetParams().empty() || !fields) return out;
    const DomainCall call = ReadDomainCall(pids, params, env, 0, 1);
    const auto inner = DataTextEnv(env);
    ShareRows(call.rows, shareByFilterAlways || params.GetParams().size() >= 2, out->Values(), [&](std::size_t i) {
        return reduce(*fields, call.rows[i].expression, call.rows[i].filter, inner.get());
    });
    return out;
}

// Returns per row the expression's value for the domain's lowest handle ("DFirst") or highest
// handle ("DLast"); empty for an empty domain.
RListPtr EvalDomainEnd(Fields* fields, const PartIDList& pids, const FuncParams& params, GetValueEnv* env, bool last);

// Returns per row the greatest ("DMax") or smallest ("DMin") value over the domain, the first of
// equal ones (only a strictly better value replaces; texts byte by byte); empty for an empty domain.
RListPtr EvalDomainExtreme(Fields* fields, const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                           bool greatest);

}  // namespace qelserver::events::engine::fields::functions::internal
