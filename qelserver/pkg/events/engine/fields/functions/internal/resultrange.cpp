#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultlist.h"

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"

#include <algorithm>
#include <limits>

#include "lib/log/log.h"

namespace qelserver::events::engine::fields::functions::internal {

// ---- the reader over the results part ----

lib::log::errors::Result<std::vector<std::int64_t>> PartReader::IDsFromTo(std::int64_t from, std::int64_t to) {
    return results_.Definitions().GetIDsFromTo(from, to);
}

std::vector<TimeRecords> PartReader::TimesExt(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                                              GetValueEnv* env) {
    return results_.GetTimesExt(pids, ids, format, env);
}

TimeRecords PartReader::Times(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                              GetValueEnv* env) {
    return results_.GetTimes(pids, ids, format, env);
}

std::vector<TimeRecords> PartReader::TimesExt2(const PartIDList& pids,
                                               const std::vector<std::vector<std::int64_t>>& ids, bool format,
                                               GetValueEnv* env) {
    return results_.GetTimesExt2(pids, ids, format, env);
}

lists::StringListPtr PartReader::Names(const lists::IntList& ids) {
    auto names = results_.Definitions().GetNames(ids);
    return names && *names ? *names : lists::NewStringList(ids.Len());
}

const memdb::gen::LogAugmentor& PartReader::Log() const { return *results_.References().LogAugmentor; }

// ---- the frame ----

namespace {

// Returns parameter k as a typed list of exactly n values (a short list is padded with zeros).
template <class L, class Convert>
std::shared_ptr<L> column(const std::vector<RListPtr>& args, std::size_t k, std::size_t n, Convert convert) {
    std::shared_ptr<L> out = k < args.size() && args[k] ? convert(*args[k]) : L::New(0);
    if (out->Values().size() != n) {
        auto copy = L::FromValues(out->Values());
        copy->Values().resize(n);
        out = std::move(copy);
    }
    return out;
}

}  // namespace

lists::IntListPtr IntsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n) {
    return column<lists::IntList>(args, k, n, [](lists::RList& l) { return l.ToInt(); });
}

lists::DecimalListPtr DecimalsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n) {
    return column<lists::DecimalList>(args, k, n, [](lists::RList& l) { return l.ToDecimal(); });
}

lists::BoolListPtr BoolsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n) {
    return column<lists::BoolList>(args, k, n, [](lists::RList& l) { return l.ToBool(); });
}

lists::StringListPtr TextsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n) {
    if (k >= args.size() || !args[k]) return nullptr;
    return column<lists::StringList>(args, k, n, [](lists::RList& l) { return l.ToString(); });
}

RangeForm FormOf(RangeParams params, std::size_t count) {
    switch (params) {
        case RangeParams::kRange:
        case RangeParams::kRangeNth:
            if (count < 2) return RangeForm::kEmpty;
            if (count < 4) return RangeForm::kPlain;
            if (count >= 6 && params == RangeParams::kRangeNth) return RangeForm::kNth;
            return RangeForm::kBest;
        case RangeParams::kBounds:
            return count < 4 ? RangeForm::kEmpty : RangeForm::kBounds;
        case RangeParams::kLimit:
            return count < 3 ? RangeForm::kEmpty : RangeForm::kLimit;
    }
    return RangeForm::kEmpty;
}

RangeCall ReadRange(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                    RangeParams kinds, bool format, bool walk) {
    RangeCall call;
    call.form = FormOf(kinds, params.GetParams().size());
    if (call.form == RangeForm::kEmpty) return call;
    const std::size_t n = pids.size();
    call.args = params.EvalParams(pids, env);
    call.from = IntsOf(call.args, 0, n);
    call.to = IntsOf(call.args, 1, n);
    switch (call.form) {
        case RangeForm::kBest:
            call.start = IntsOf(call.args, 2, n);
            call.end = IntsOf(call.args, 3, n);
            if (call.args.size() >= 5) call.descending = BoolsOf(call.args, 4, n);
            break;
        case RangeForm::kNth:
            call.nth = IntsOf(call.args, 5, n);
            break;
        case RangeForm::kBounds:
            call.lower = DecimalsOf(call.args, 2, n);
            call.upper = DecimalsOf(call.args, 3, n);
            break;
        case RangeForm::kLimit:
            call.upper = DecimalsOf(call.args, 2, n);
            break;
        default:
            break;
    }

    // One look-up over the union of the participants' ranges.
    std::int64_t a = 0, b = 0;
    if (n > 0) {
        const auto& f = call.from->Values();
        const auto& t = call.to->Values();
        a = *std::min_element(f.begin(), f.end());
        b = *std::max_element(t.begin(), t.end());
    }
    if (auto ids = reader.IDsFromTo(a, b)) {
        call.ids = std::move(*ids);
    } else {
        lib::log::Warn().Err(ids.error(), "GetIDsFromTo failed", reader.Log());
        if (a <= 0) call.ids = {0};
    }
    if (!(walk && Walks(call.form))) call.times = reader.TimesExt(pids, call.ids, format, env);
    return call;
}

RangeRow RowOf(const RangeCall& call, std::size_t i, std::vector<Candidate>& buf) {
    RangeRow row;
    buf.clear();
    for (std::size_t k = 0; k < call.ids.size(); ++k) {
        if (!call.Counts(k, i)) continue;
        row.anyCounts = true;
        if (const auto& rec = call.times[k][i]) buf.push_back(Candidate{&*rec, call.ids[k]});
    }
    std::span<const Candidate> cands(buf);
    if (call.form == RangeForm::kBest) {
        // Equal times keep ascending result-ID order, so answers repeat; the ID as a second key does what
        // a stable sort does without its buffer per participant.
        const bool desc = call.descending && call.descending->Values()[i] != 0;
        std::sort(buf.begin(), buf.end(), [desc](const Candidate& x, const Candidate& y) {
            const Decimal tx = x.time->DecimalTime, ty = y.time->DecimalTime;
            if (tx != ty) return desc ? ty < tx : tx < ty;
            return x.id < y.id;
        });
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        const std::int64_t first = std::max<std::int64_t>(call.start->Values()[i], 1);
        const std::int64_t last = std::min<std::int64_t>(call.end->Values()[i], size);
        cands = first > last ? std::span<const Candidate>()
                             : std::span<const Candidate>(buf).subspan(static_cast<std::size_t>(first - 1),
                                                                       static_cast<std::size_t>(last - first + 1));
    }
    if (call.lower) row.lower = call.lower->Values()[i];
    if (call.upper) row.upper = call.upper->Values()[i];
    row.candidates = cands;
    return row;
}

std::optional<std::pair<std::int64_t, std::int64_t>> PossibleRange(const std::vector<FieldPtr>& params) {
    RListPtr from = params[0]->PossibleValues(0);
    RListPtr to = params[1]->PossibleValues(0);
    if (!from || !to) return std::nullopt;
    const lists::IntListPtr fromInts = from->ToInt(), toInts = to->ToInt();
    const auto& f = fromInts->Values();
    const auto& t = toInts->Values();
    return std::pair{f.empty() ? 0 : *std::min_element(f.begin(), f.end()),
                     t.empty() ? 0 : *std::max_element(t.begin(), t.end())};
}

void AddAllResults(Dependency& dep, engine::results::Results& results) {
    auto [ids, interRecord] = results.EntityIDsAllResults();
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
    dep.AlreadyHasAllResults = true;
}

}  // namespace qelserver::events::engine::fields::functions::internal

namespace qelserver::events::engine::fields::functions {

void ResultRangeFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (!results_ || params.size() < 2 || dep.AlreadyHasAllResults) return;
    const auto range = internal::PossibleRange(params);
    if (!range) return internal::AddAllResults(dep, *results_);
    auto [ids, interRecord] = results_->EntityIDsFromTo(range->first, range->second);
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
}

}  // namespace qelserver::events::engine::fields::functions

namespace qelserver::events::engine::fields::functions::internal {

std::vector<std::vector<std::int64_t>> ReadResultList(const PartIDList& pids, const FuncParams& params,
                                                      GetValueEnv* env) {
    const std::vector<RListPtr> args = params.EvalParams(pids, env);
    std::vector<std::vector<std::int64_t>> ids;
    ids.reserve(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) ids.push_back(IntsOf(args, k, pids.size())->Values());
    return ids;
}

}  // namespace qelserver::events::engine::fields::functions::internal

namespace qelserver::events::engine::fields::functions {

void ResultListFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (!results_) return;
    for (const FieldPtr& p : params) {
        if (dep.AlreadyHasAllResults) return;
        RListPtr possible = p->PossibleValues(0);
        if (!possible) return internal::AddAllResults(dep, *results_);
        auto [ids, interRecord] = results_->EntityIDs(possible->ToInt()->Values());
        dep.AddEntities(ids);
        if (interRecord) dep.InterRecordDependency = true;
    }
}

}  // namespace qelserver::events::engine::fields::functions
