// The frame of the functions over an explicit list of results ("TTAvg(1; 5; [Contest]+10)"): every
// parameter names one result per participant. First and last walk the parameters one at a time and
// stop once every participant has its pick; the others read all parameters' times in one call.
#pragma once

#include <cstdint>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/picks.h"

namespace qelserver::events::engine::fields::functions::internal {

// Returns every parameter evaluated as result IDs, one list per parameter.
std::vector<std::vector<std::int64_t>> ReadResultList(const PartIDList& pids, const FuncParams& params,
                                                      GetValueEnv* env);

// Returns the values without parameters: texts for the text members and the first and last name
// members, empty values for the others.
template <Returns R, bool Walked>
RListPtr EmptyList(std::int64_t n) {
    if constexpr (R == Returns::kText || (R == Returns::kName && Walked)) return lists::NewStringList(n);
    return lists::NewVariantList(n);
}

// Returns the pick of the first (First) or last parameter with a record: one parameter's times at a
// time, a pick never revisited, so the answer does not depend on the other participants.
template <Returns R, bool First>
RListPtr EvalListWalk(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env) {
    const std::int64_t n = RowCount(pids);
    if (params.GetParams().empty()) return EmptyList<R, true>(n);
    const auto ids = ReadResultList(pids, params, env);
    PickValues<R> out(n);
    std::vector<bool> picked(pids.size(), false);
    std::size_t open = pids.size();
    for (std::size_t step = 0; step < ids.size() && open > 0; ++step) {
        const std::size_t p = First ? step : ids.size() - 1 - step;
        const TimeRecords times = reader.Times(pids, ids[p], R == Returns::kText, env);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (picked[i] || !times[i]) continue;
            picked[i] = true;
            --open;
            out.Put(i, *times[i], ids[p][i], static_cast<std::int64_t>(p) + 1);
        }
    }
    return out.Done(reader);
}

// Returns the pick of the greatest (Max) or smallest exact time, the earliest parameter among equal.
template <Returns R, bool Max>
RListPtr EvalListExtreme(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env) {
    const std::int64_t n = RowCount(pids);
    if (params.GetParams().empty()) return EmptyList<R, false>(n);
    const auto ids = ReadResultList(pids, params, env);
    const auto times = reader.TimesExt2(pids, ids, R == Returns::kText, env);
    PickValues<R> out(n);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::size_t kept = times.size();
        for (std::size_t p = 0; p < times.size(); ++p) {
            const auto& t = times[p][i];
            if (!t) continue;
            if (kept == times.size() ||
                (Max ? times[kept][i]->DecimalTime < t->DecimalTime : t->DecimalTime < times[kept][i]->DecimalTime))
                kept = p;
        }
        if (kept < times.size()) out.Put(i, *times[kept][i], ids[kept][i], static_cast<std::int64_t>(kept) + 1);
    }
    return out.Done(reader);
}

// The reductions over all parameters' records: average (a VariantList, empty without a record), sum
// (a DecimalList, 0 without) and count.
enum class ListReduction : std::uint8_t { kAverage, kSum, kCount };

template <ListReduction Red, bool Rounded>
RListPtr EvalListReduction(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env) {
    const std::int64_t n = RowCount(pids);
    if (params.GetParams().empty()) return lists::NewVariantList(n);
    const auto ids = ReadResultList(pids, params, env);
    const auto times = reader.TimesExt2(pids, ids, false, env);
    auto averages = Red == ListReduction::kAverage ? lists::NewVariantList(n) : nullptr;
    auto sums = Red == ListReduction::kSum ? lists::NewDecimalList(n) : nullptr;
    auto counts = Red == ListReduction::kCount ? lists::NewIntList(n) : nullptr;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::int64_t sum = 0, count = 0;
        for (const auto& column : times) {
            if (const auto& t = column[i]) {
                sum += (Rounded ? t->RoundedTime : t->DecimalTime).Raw();
                ++count;
            }
        }
        if constexpr (Red == ListReduction::kAverage) {
            if (count > 0) averages->Values()[i] = RDecimal(Decimal::FromRaw(sum / count));
        } else if constexpr (Red == ListReduction::kSum) {
            sums->Values()[i] = Decimal::FromRaw(sum);
        } else {
            counts->Values()[i] = count;
        }
    }
    if constexpr (Red == ListReduction::kAverage)
        return averages;
    else if constexpr (Red == ListReduction::kSum)
        return sums;
    else
        return counts;
}

}  // namespace qelserver::events::engine::fields::functions::internal
