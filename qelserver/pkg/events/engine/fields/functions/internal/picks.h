// The picks of the result functions: the rules that choose one time of a participant and what the
// members return of it (the time, the rounded time, the result ID, the parameter's position, the time
// text or the result's name), written once for the range picks and the explicit result lists. The
// names are looked up in one call after all picks.
#pragma once

#include <cstdint>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/reductions.h"

namespace qelserver::events::engine::fields::functions::internal {

// What a pick member returns.
enum class Returns : std::uint8_t { kTime, kRounded, kID, kIndex, kText, kName };

// Returns whether the member's values are texts.
constexpr bool IsText(Returns r) { return r == Returns::kText || r == Returns::kName; }

// The values of a pick member for n participants, written pick by pick.
template <Returns R>
class PickValues {
public:
    explicit PickValues(std::int64_t n) {
        if constexpr (R == Returns::kText)
            texts_ = lists::NewStringList(n);
        else if constexpr (R == Returns::kName)
            ids_ = std::vector<std::int64_t>(static_cast<std::size_t>(n), -1);
        else
            values_ = lists::NewVariantList(n);
    }
    // Sets participant i's value from its pick: the record, its result ID and its parameter's position.
    void Put(std::size_t i, const engine::times::Time& t, std::int64_t id, std::int64_t index) {
        if constexpr (R == Returns::kTime)
            values_->Values()[i] = RDecimal(t.DecimalTime);
        else if constexpr (R == Returns::kRounded)
            values_->Values()[i] = RDecimal(t.RoundedTime);
        else if constexpr (R == Returns::kID)
            values_->Values()[i] = eventmodel::variant::RInt(id);
        else if constexpr (R == Returns::kIndex)
            values_->Values()[i] = eventmodel::variant::RInt(index);
        else if constexpr (R == Returns::kText)
            texts_->Values()[i] = t.TimeText;
        else
            ids_[i] = id;
    }
    // Returns the values; the names of the picked results in one look-up.
    RListPtr Done(ResultsReader& reader) {
        if constexpr (R == Returns::kText)
            return texts_;
        else if constexpr (R == Returns::kName)
            return reader.Names(*lists::IntList::FromValues(std::move(ids_)));
        else
            return values_;
    }

private:
    lists::VariantListPtr values_;
    lists::StringListPtr texts_;
    std::vector<std::int64_t> ids_;  // -1: no pick
};

// The rules of the range picks. kWalk is +1 (-1) for the members whose plain form takes the lowest
// (highest) result ID with a time, reading one result at a time; 0 for the others.
struct FirstRule {
    static constexpr RangeParams kParams = RangeParams::kRangeNth;
    static constexpr int kWalk = 1;
    // Best-of: the smallest result ID in the window; none at or above the start mark.
    static const Candidate* Choose(const RangeRow& row) {
        const Candidate* kept = nullptr;
        std::int64_t mark = 2'147'483'647;
        for (const Candidate& c : row.candidates) {
            if (c.id < mark) {
                mark = c.id;
                kept = &c;
            }
        }
        return kept;
    }
};
struct LastRule {
    static constexpr RangeParams kParams = RangeParams::kRangeNth;
    static constexpr int kWalk = -1;
    static const Candidate* Choose(const RangeRow& row) {
        const Candidate* kept = nullptr;
        for (const Candidate& c : row.candidates)
            if (!kept || c.id > kept->id) kept = &c;
        return kept;
    }
};
template <bool Max>
struct ExtremeRule {
    static constexpr RangeParams kParams = RangeParams::kRange;
    static constexpr int kWalk = 0;
    static const Candidate* Choose(const RangeRow& row) { return Extreme<Max, false>(row); }
};
template <bool Max>
struct ExtremeIfRule {
    static constexpr RangeParams kParams = RangeParams::kBounds;
    static constexpr int kWalk = 0;
    static const Candidate* Choose(const RangeRow& row) { return Extreme<Max, true>(row); }
};

// Returns a range pick member's values: the walk for the plain and n-th forms of the first and last
// members, else Rule::Choose over each participant's row of one times table.
template <class Rule, Returns R>
RListPtr EvalRangePick(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env) {
    const std::int64_t n = RowCount(pids);
    RangeCall call = ReadRange(reader, pids, params, env, Rule::kParams, R == Returns::kText, Rule::kWalk != 0);
    if (call.form == RangeForm::kEmpty) {
        if constexpr (IsText(R)) return lists::NewStringList(n);
        return lists::NewVariantList(n);
    }
    PickValues<R> out(n);
    if (Rule::kWalk != 0 && Walks(call.form)) {
        // One result at a time, until every participant has its pick.
        std::vector<std::int64_t> seen(pids.size(), 0);
        std::vector<bool> picked(pids.size(), false);
        std::size_t open = pids.size();
        const std::size_t m = call.ids.size();
        for (std::size_t step = 0; step < m && open > 0; ++step) {
            const std::size_t k = Rule::kWalk > 0 ? step : m - 1 - step;
            const std::int64_t id = call.ids[k];
            const TimeRecords times = std::move(reader.TimesExt(pids, {id}, R == Returns::kText, env)[0]);
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (picked[i] || !times[i] || !call.Counts(k, i)) continue;
                if (call.nth && ++seen[i] < call.nth->Values()[i]) continue;
                picked[i] = true;
                --open;
                out.Put(i, *times[i], id, 0);
            }
        }
        return out.Done(reader);
    }
    std::vector<Candidate> buf;
    buf.reserve(call.ids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (const Candidate* c = Rule::Choose(RowOf(call, i, buf))) out.Put(i, *c->time, c->id, 0);
    }
    return out.Done(reader);
}

// Returns EvalRangePick over the results part; empty values without one.
template <class Rule, Returns R>
RListPtr EvalRangePickOf(engine::results::Results* results, const PartIDList& pids, const FuncParams& params,
                         GetValueEnv* env) {
    if (!results) {
        if constexpr (IsText(R)) return lists::NewStringList(RowCount(pids));
        return lists::NewVariantList(RowCount(pids));
    }
    PartReader reader(*results);
    return EvalRangePick<Rule, R>(reader, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions::internal
