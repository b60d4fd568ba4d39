// GapTimeTop, GapTimePrev, GapTimeNext and GapTimeLast: one frame, the neighbour chosen by GapTo.
#include <algorithm>
#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/gaps.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"
#include "qelserver/pkg/events/engine/results/results.h"

namespace qelserver::events::engine::fields::functions {

namespace {

using internal::GapMark;
using rankings::calculator::Ranking;

constexpr std::size_t kFixedAt = 2, kFormatAt = 3, kPrefixAt = 4;

// Returns the rounded-time field of the result, or null when no family knows the result.
FieldPtr roundedTimeField(Fields& fields, std::int64_t resultID) {
    FieldPtr f = fields.GetField("Time" + std::to_string(resultID) + ".Rounded", nullptr);
    if (!f || dynamic_cast<const unknownfields::Field*>(f->Self(nullptr).get())) return nullptr;
    return f;
}

// Returns the mark of a row from the compared participant (Top, Last) or the rank and the group's
// size (Prev, Next).
GapMark markOf(GapTo to, PartID pid, PartID compared, std::int64_t rank, std::int64_t maxRank) {
    switch (to) {
        case GapTo::kTop:
        case GapTo::kLast:
            if (compared == 0) return GapMark::kEmpty;
            return compared == pid ? GapMark::kSelf : GapMark::kGap;
        case GapTo::kPrev:
            if (rank <= 0) return GapMark::kEmpty;
            return rank == 1 ? GapMark::kFixed : GapMark::kGap;
        case GapTo::kNext:
            if (rank <= 0) return GapMark::kEmpty;
            return rank == maxRank ? GapMark::kFixed : GapMark::kGap;
    }
    return GapMark::kEmpty;
}

// Returns the other times of the whole list from the ranking.
RListPtr otherTimes(GapTo to, Ranking& r, const PartIDList& pids, const Field& f, GetValueEnv* env) {
    switch (to) {
        case GapTo::kTop:
            return r.GetTopPosFieldValueMulti(pids, f, env);
        case GapTo::kPrev:
            return r.GetPrevPosFieldValueMulti(pids, f, env);
        case GapTo::kNext:
            return r.GetNextPosFieldValueMulti(pids, f, env);
        case GapTo::kLast:
            return r.GetLastPosFieldValueMulti(pids, f, env);
    }
    return nullptr;
}

// Returns the other time of one participant from the ranking.
Variant otherTime(GapTo to, Ranking& r, PartID pid, const Field& f, GetValueEnv* env) {
    switch (to) {
        case GapTo::kTop:
            return r.GetTopPosFieldValue(pid, f, env);
        case GapTo::kPrev:
            return r.GetPrevPosFieldValue(pid, f, env);
        case GapTo::kNext:
            return r.GetNextPosFieldValue(pid, f, env);
        case GapTo::kLast:
            return r.GetLastPosFieldValue(pid, f, env);
    }
    return {};
}

}  // namespace

void GapTimeFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (params.size() < 2) return;
    if (results_) {
        RListPtr possible = params[0]->PossibleValues(0);
        auto [ids, interRecord] = [&] {
            if (!possible) return results_->EntityIDsAllResults();
            const auto v = possible->ToInt();
            const auto& ints = v->Values();
            if (ints.empty()) return results_->EntityIDsFromTo(0, 0);
            return results_->EntityIDsFromTo(*std::min_element(ints.begin(), ints.end()),
                                             *std::max_element(ints.begin(), ints.end()));
        }();
        dep.AddEntities(ids);
        (void)interRecord;
    }
    if (rankings_) {
        if (RListPtr possible = params[1]->PossibleValues(0)) {
            const auto ids = possible->ToInt();
            dep.AddEntities(rankings_->EntityIDs(ids->Values()));
        } else {
            dep.AddEntities(rankings_->EntityIDsAllRankings());
        }
    }
    // A gap depends on the other participants of the group.
    dep.InterRecordDependency = true;
}

RListPtr GapTimeFunction::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = pids.size();
    if (params.GetParams().size() < 2) return lists::NewVariantList(internal::RowCount(pids));
    const std::vector<RListPtr> args = params.EvalParams(pids, env);
    auto out = lists::NewStringList(internal::RowCount(pids));
    if (!rankings_ || !fields_ || n == 0) return out;
    const auto resultIDs = internal::IntsOf(args, 0, n);
    const auto rankIDs = internal::IntsOf(args, 1, n);
    internal::GapWriter writer(args, n, kFixedAt, kFormatAt, kPrefixAt);
    auto& texts = out->Values();

    if (resultIDs->IsAllTheSame().second && rankIDs->IsAllTheSame().second) {
        // One ranking, one field and a fixed number of list-wide calls.
        const std::shared_ptr<Ranking> r = rankings_->GetCalculatorWithEnv(rankIDs->Values()[0], env);
        const FieldPtr f = r ? roundedTimeField(*fields_, resultIDs->Values()[0]) : nullptr;
        if (!f) return out;
        PartIDList compared;
        lists::IntListPtr ranks, maxRanks;
        if (to_ == GapTo::kTop) compared = r->GetTopPosPID(pids, env);
        if (to_ == GapTo::kLast) compared = r->GetLastPosPID(pids, env);
        if (to_ == GapTo::kPrev || to_ == GapTo::kNext) ranks = r->GetRanks(pids, env);
        if (to_ == GapTo::kNext) maxRanks = r->GetMaxRanks(pids, env);
        const auto own = f->GetValueMulti(pids, env)->ToVariant();
        const auto other = otherTimes(to_, *r, pids, *f, env)->ToVariant();
        for (std::size_t i = 0; i < n; ++i) {
            const GapMark mark = markOf(to_, pids[i], compared.empty() ? 0 : compared[i],
                                        ranks ? ranks->Values()[i] : 0, maxRanks ? maxRanks->Values()[i] : 0);
            writer.Write(i, mark, own->Values()[i], other->Values()[i], texts[i]);
        }
        return out;
    }

    // Per participant: the ranking and the field are looked up again only when their IDs change.
    std::shared_ptr<Ranking> r;
    FieldPtr f;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t rankID = rankIDs->Values()[i], resultID = resultIDs->Values()[i];
        if (i == 0 || rankID != rankIDs->Values()[i - 1]) r = rankings_->GetCalculatorWithEnv(rankID, env);
        if (i == 0 || resultID != resultIDs->Values()[i - 1]) f = roundedTimeField(*fields_, resultID);
        if (!r || !f) continue;
        const PartID pid = pids[i];
        PartID compared = 0;
        std::int64_t rank = 0, maxRank = 0;
        if (to_ == GapTo::kTop || to_ == GapTo::kLast) {
            const PartIDList one{pid};
            const PartIDList c = to_ == GapTo::kTop ? r->GetTopPosPID(one, env) : r->GetLastPosPID(one, env);
            compared = c.empty() ? 0 : c[0];
        } else {
            rank = r->GetRank(pid, env);
            if (to_ == GapTo::kNext) maxRank = r->GetMaxRank(pid, env);
        }
        const GapMark mark = markOf(to_, pid, compared, rank, maxRank);
        if (mark == GapMark::kEmpty) continue;
        const Variant own = f->GetValue(pid, env);
        const Variant other = mark == GapMark::kFixed ? Variant() : otherTime(to_, *r, pid, *f, env);
        writer.Write(i, mark, own, other, texts[i]);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
