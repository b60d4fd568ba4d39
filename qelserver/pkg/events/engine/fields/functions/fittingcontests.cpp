#include <algorithm>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/splits/splits.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

namespace qelserver::events::engine::fields::functions {

namespace {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

// When the starters of a contest read at its timing point: reads in [from, to) fit the contest.
struct StartWindow {
    std::int64_t contest = 0;
    std::string timingPoint;
    Decimal from{}, to{};
};

// Returns the time expression of a contest's start and its timing point (both empty when the contest
// takes its start from splits but has none).
std::pair<std::string, std::string> startExpression(const StartWindowSources& src, const memdb::contests::Contest& c,
                                                    bool& stop) {
    if (c.StartResult() < 0) {
        if (!src.splits) return {};
        auto split = src.splits->GetFirstContestSplit(c.ID());
        if (!split) {
            lib::log::Warn().Err(split.error(), "error getting first contest split in getIntervals");
            stop = true;
            return {};
        }
        if (!*split) return {};
        return {"[" + (*split)->Name + ".TOD.Decimal]", (*split)->TimingPoint};
    }
    std::string expr = "T" + std::to_string(c.StartResult());
    std::string point;
    if (src.results) {
        if (auto def = src.results->Definitions().GetByID(c.StartResult()); def && *def) {
            point = (*def)->Location;
            if (src.timingPoints && src.timingPoints->SubtractT0(point)) expr += "+T0";
        }
    }
    return {std::move(expr), std::move(point)};
}

// Returns the windows of the contests with a start result, in table order: from the 10th and 90th
// percentile of their starters' start times, widened by a margin of at least 30 s before and at
// least 120 s after.
std::vector<StartWindow> startWindows(const StartWindowSources& src, GetValueEnv* env) {
    std::vector<StartWindow> out;
    auto contests = src.contests->Get();
    if (!contests) {
        lib::log::Warn().Err(contests.error(), "error getting contests in getIntervals");
        return out;
    }
    for (const auto& c : *contests) {
        if (c->StartResult() == 0) continue;
        bool stop = false;
        auto [expr, point] = startExpression(src, *c, stop);
        if (stop) break;
        Decimal q10{}, q90{};
        if (src.quantiles && !expr.empty()) {
            const std::string filter = expr + ">0 AND [Status]=0 AND [Contest]=" + std::to_string(c->ID());
            q10 = eventmodel::variant::ToDecimal(src.quantiles->DQuantile(expr, filter, 10, 0, env));
            q90 = eventmodel::variant::ToDecimal(src.quantiles->DQuantile(expr, filter, 90, 0, env));
        }
        const Decimal spread = q90 - q10;
        const Decimal margin = std::max(Decimal::FromRaw(spread.Raw() / 4), FromInt(30));
        out.push_back({c->ID(), std::move(point), q10 - margin, q90 + std::max(spread + margin, FromInt(120))});
    }
    return out;
}

}  // namespace

RListPtr FuncFittingContests::GetValueMulti(const PartIDList& pids, const FuncParams&, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    if (!sources_.contests || !fields_ || pids.empty()) return out;
    auto& res = out->Values();
    const auto own = internal::ArgOrField({}, 0, fields_, "Contest", pids, env)->ToInt();
    const auto ownStart = internal::ArgOrField({}, 0, fields_, "Contest.StartResult", pids, env)->ToInt();
    const auto& contest = own->Values();

    // Participants of a contest without start result keep it; the others are tried in every window.
    internal::Rows open;
    for (std::size_t i = 0; i < res.size(); ++i) {
        if (ownStart->Values()[i] == 0) {
            res[i] = std::to_string(contest[i]);
        } else {
            open.Add(i, pids[i]);
        }
    }
    if (open.Empty()) return out;

    const auto append = [&](std::size_t row, std::int64_t id) {
        if (!res[row].empty()) res[row] += ';';
        res[row] += std::to_string(id);
    };
    const rawdata::rawdatastore::Limit unlimited{};
    for (const StartWindow& w : startWindows(sources_, env)) {
        if (w.timingPoint.empty() || !sources_.rawData) {
            // No reads to look at: only the own contest fits.
            for (std::size_t j = 0; j < open.Size(); ++j) {
                if (contest[open.at[j]] == w.contest) append(open.at[j], w.contest);
            }
            continue;
        }
        const auto& store = sources_.rawData->GetRawDataStore(w.timingPoint, env);
        store.Read([&](const rawdata::RawDataStore::Reader& reads) {
            for (std::size_t j = 0; j < open.Size(); ++j) {
                const PartID pid = open.pids[j];
                const bool inside = reads.Min(pid, w.from, w.to, unlimited).has_value();
                if (inside || (contest[open.at[j]] == w.contest &&
                               !reads.Min(pid, Decimal{}, rawdata::rawdatastore::kNoUntil, unlimited).has_value())) {
                    append(open.at[j], w.contest);
                }
            }
        });
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
