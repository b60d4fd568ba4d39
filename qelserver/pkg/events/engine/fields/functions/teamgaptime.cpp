// TeamGaptimeTop and TeamGaptimePrev over the team-score fields of the registry.
#include <string>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/gaps.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"

namespace qelserver::events::engine::fields::functions {

namespace {

using internal::GapMark;

constexpr std::size_t kFixedAt = 2, kFormatAt = 3, kNoPrefix = 99;

// The three fields of one team score and team time.
struct TeamFields {
    FieldPtr rank, own, other;
};

// Returns the fields of team time k of the team score ("TS3.Rank", "TS3.DecimalTime2" and
// "TS3.DecimalTimeTop2" or "TS3.DecimalTimePrev2"); nothing for a k outside 1 to 4.
std::optional<TeamFields> teamFields(Fields& fields, GapTo to, std::int64_t k, std::int64_t teamScore) {
    if (k < 1 || k > 4) return std::nullopt;
    const std::string base = "TS" + std::to_string(teamScore);
    const std::string time = std::to_string(k);
    return TeamFields{
        .rank = fields.GetField(base + ".Rank", nullptr),
        .own = fields.GetField(base + ".DecimalTime" + time, nullptr),
        .other = fields.GetField(base + (to == GapTo::kTop ? ".DecimalTimeTop" : ".DecimalTimePrev") + time, nullptr),
    };
}

GapMark markOf(std::int64_t shownRank) {
    if (shownRank <= 0) return GapMark::kEmpty;
    return shownRank == 1 ? GapMark::kSelf : GapMark::kGap;
}

}  // namespace

void TeamGapTimeFunction::AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const {
    if (params.size() < 2) return;
    if (teamScores_) {
        if (RListPtr possible = params[1]->PossibleValues(0)) {
            const auto ids = possible->ToInt();
            dep.AddEntities(teamScores_->EntityIDs(ids->Values()));
        } else {
            dep.AddEntities(teamScores_->EntityIDsAllTeamScores());
        }
    }
    dep.InterRecordDependency = true;
}

RListPtr TeamGapTimeFunction::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = pids.size();
    if (params.GetParams().size() < 2) return lists::NewVariantList(internal::RowCount(pids));
    const std::vector<RListPtr> args = params.EvalParams(pids, env);
    auto out = lists::NewStringList(internal::RowCount(pids));
    if (!fields_ || n == 0) return out;
    const auto ks = internal::IntsOf(args, 0, n);
    const auto ids = internal::IntsOf(args, 1, n);
    internal::GapWriter writer(args, n, kFixedAt, kFormatAt, kNoPrefix);
    auto& texts = out->Values();

    if (ks->IsAllTheSame().second && ids->IsAllTheSame().second) {
        const auto f = teamFields(*fields_, to_, ks->Values()[0], ids->Values()[0]);
        if (!f || !f->rank || !f->own || !f->other) return out;
        const auto ranks = f->rank->GetValueMulti(pids, env)->ToInt();
        const auto own = f->own->GetValueMulti(pids, env)->ToVariant();
        const auto other = f->other->GetValueMulti(pids, env)->ToVariant();
        for (std::size_t i = 0; i < n; ++i)
            writer.Write(i, markOf(ranks->Values()[i]), own->Values()[i], other->Values()[i], texts[i]);
        return out;
    }

    // Each participant's own fields; the registry's parse cache answers the repeated names.
    for (std::size_t i = 0; i < n; ++i) {
        const auto f = teamFields(*fields_, to_, ks->Values()[i], ids->Values()[i]);
        if (!f || !f->rank || !f->own || !f->other) continue;
        const GapMark mark = markOf(f->rank->GetValue(pids[i], env).toInt());
        if (mark == GapMark::kEmpty) continue;
        writer.Write(i, mark, f->own->GetValue(pids[i], env), f->other->GetValue(pids[i], env), texts[i]);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
