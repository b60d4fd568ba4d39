#include <cmath>
#include <unordered_map>

#include "eventmodel/collate/collate.h"
#include "eventmodel/decimal/intmath.h"
#include "eventmodel/record/record.h"
#include "eventmodel/split.h"
#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace qelserver::events::command::data {

namespace website = eventmodel::website;
using eventmodel::record::RawJSON;
using memdb::gen::PartIDList;

namespace {

// Sums of distances saturate: a split table may hold anything.
std::int64_t trackAddDistance(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// The distance of the split from the start: its own plus that of the split it is measured from, when
// that one was listed before it and does not come after it.
std::int64_t trackDistance(const eventmodel::Split& s, const std::vector<website::TrackingContestSplit>& before) {
    const std::int64_t d = distanceInMeters(s.Distance, s.DistanceUnit);
    if (s.DistanceFrom == -1) return before.empty() ? d : trackAddDistance(d, before.back().Distance);
    if (s.DistanceFrom > 0) {
        for (const website::TrackingContestSplit& t : before) {
            if (t.ID != s.DistanceFrom) continue;
            return s.OrderPos >= t.OrderPos ? trackAddDistance(d, t.Distance) : d;
        }
    }
    return d;
}

// One contest of the answer while it is built: the split names its columns are read through.
struct TrackedContest {
    website::TrackingContest* out = nullptr;
    std::vector<std::string> splitNames;
    PartIDList pids;
    std::vector<std::int64_t> ids;
};

RawJSON trackSplitTimes(const std::vector<eventmodel::variant::lists::Float64ListPtr>& tods, std::size_t row) {
    RawJSON raw;
    raw.text.push_back('[');
    for (std::size_t s = 0; s < tods.size(); ++s) {
        if (s > 0) raw.text.push_back(',');
        // Whole seconds, rounded up; a value beyond the range saturates, NaN gives 0.
        raw.text.append(std::to_string(eventmodel::decimal::SaturatingFromDouble(std::ceil(tods[s]->Values()[row]))));
    }
    raw.text.push_back(']');
    return raw;
}

}  // namespace

std::int64_t distanceInMeters(Decimal distance, std::string_view unit) {
    const double x = distance.ToFloat64();
    const std::string lower = eventmodel::collate::FoldCase(unit);
    double metres = x;
    if (lower == "km") {
        metres = 1000 * x;
    } else if (lower == "miles") {
        metres = 1609.344 * x;
    }
    return eventmodel::decimal::SaturatingFromDouble(std::round(metres));
}

Result<website::TrackingData> Data::TrackingData(std::string_view labelExpr, std::string_view tooltipExpr,
                                                 std::string_view filterExpr) {
    Result<website::TrackingData> out;
    sync_.ReadJobConsistent([&] { out = trackingData(labelExpr, tooltipExpr, filterExpr); });
    return out;
}

Result<website::TrackingData> Data::trackingData(std::string_view labelExpr, std::string_view tooltipExpr,
                                                 std::string_view filterExpr) {
    auto contests = engine_.Contests->Get();
    if (!contests) return std::unexpected(contests.error());

    std::vector<std::string> columns{"SplitsTime", "SplitsExists"};
    if (!labelExpr.empty()) columns.emplace_back("Labels");
    if (!tooltipExpr.empty()) columns.emplace_back("Tooltips");

    website::TrackingData result;
    std::unordered_map<std::int64_t, TrackedContest> tracked;
    for (const auto& contest : *contests) {
        const eventmodel::Contest& c = contest->Data();
        auto gpx = engine_.Settings->GetValueExt("GPXFileName", 0, c.ID);
        if (!gpx) return std::unexpected(gpx.error());
        if (eventmodel::variant::ToString(*gpx).empty()) continue;

        auto splits = engine_.Splits->GetByContest(c.ID);
        if (!splits) return std::unexpected(splits.error());
        website::TrackingContest& tc = result[c.ID];
        tc.Color = c.Color;
        tc.Participants.Columns = columns;
        TrackedContest& t = tracked[c.ID];
        t.out = &tc;
        for (const auto& sp : *splits) {
            const eventmodel::Split& s = *sp;
            if (s.SplitType == eventmodel::split::kLeg) continue;
            if (!tc.Splits) tc.Splits.emplace();
            website::TrackingContestSplit ts;
            ts.Distance = trackDistance(s, *tc.Splits);
            ts.Name = s.Label.empty() ? s.Name : s.Label;
            ts.Internal = s.SplitType == eventmodel::split::kInternal;
            ts.ID = s.ID;
            ts.OrderPos = s.OrderPos;
            if (auto tp = engine_.TimingPoints->GetByName(s.TimingPoint); tp && *tp) ts.Position = (*tp)->Position;
            tc.Splits->push_back(std::move(ts));
            t.splitNames.push_back(s.Name);
        }
    }
    if (result.empty()) return result;

    engine::fields::Fields& registry = *engine_.Fields;
    auto env = memdb::gen::NewGetValueEnv();
    PartIDList pids = engine_.PartIDs().AllPIDs();
    if (!filterExpr.empty()) {
        if (const engine::fields::FieldPtr filter = registry.GetField(filterExpr, nullptr))
            pids = filter->Filter(pids, env.get());
    }
    const std::vector<std::string> keyTexts{"Contest", "ID"};
    const auto keys = engine::fields::MultiEvalArray(registry, pids, keyTexts, {}, env.get());
    const auto contestOf = keys[0]->ToInt();
    const auto idOf = keys[1]->ToInt();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto it = tracked.find(contestOf->Values()[i]);
        if (it == tracked.end()) continue;
        it->second.pids.push_back(pids[i]);
        it->second.ids.push_back(idOf->Values()[i]);
    }

    for (auto& [contestID, t] : tracked) {
        if (t.pids.empty()) continue;
        std::vector<std::string> texts;
        if (!labelExpr.empty()) texts.emplace_back(labelExpr);
        if (!tooltipExpr.empty()) texts.emplace_back(tooltipExpr);
        const std::size_t first = texts.size();
        for (const std::string& name : t.splitNames) {
            texts.push_back(name + ".Exists");
            texts.push_back(name + ".Predicted.TOD.Decimal");
        }
        const auto values = engine::fields::MultiEvalArray(registry, t.pids, texts, {}, env.get());
        eventmodel::variant::lists::StringListPtr labels, tooltips;
        if (!labelExpr.empty()) labels = values[0]->ToString();
        if (!tooltipExpr.empty()) tooltips = values[first - 1]->ToString();
        std::vector<eventmodel::variant::lists::IntListPtr> exists;
        std::vector<eventmodel::variant::lists::Float64ListPtr> tods;
        for (std::size_t s = 0; s < t.splitNames.size(); ++s) {
            exists.push_back(values[first + 2 * s]->ToInt());
            tods.push_back(values[first + 2 * s + 1]->ToFloat64());
        }
        auto& rows = t.out->Participants.Data;
        for (std::size_t p = 0; p < t.pids.size(); ++p) {
            std::string existence;
            for (const auto& e : exists) existence.append(std::to_string(e->Values()[p]));
            std::vector<RawJSON> row;
            row.reserve(columns.size());
            row.push_back(trackSplitTimes(tods, p));
            row.push_back(RawJSON::Text(existence));
            if (labels) row.push_back(RawJSON::Text(labels->Values()[p]));
            if (tooltips) row.push_back(RawJSON::Text(tooltips->Values()[p]));
            rows[t.ids[p]] = std::move(row);  // a later participant with the same ID replaces an earlier one
        }
    }
    return result;
}

}  // namespace qelserver::events::command::data
