#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"

#include <cmath>

#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace {

constexpr std::string_view kTime = "Time.Decimal";
constexpr std::string_view kMeters = "Contest.Length.Meters";
constexpr std::string_view kSex = "Sex";
constexpr std::string_view kAge = "Age";

// The columns of one call: parameter k, else its field.
struct AgeGradedArgs {
    AgeGradedArgs(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields, bool time,
                  bool age) {
        std::vector<RListPtr> args = params.EvalParams(pids, env);
        std::size_t k = 0;
        if (time) times = ArgOrField(args, k++, fields, kTime, pids, env)->ToDecimal();
        distances = ArgOrField(args, k++, fields, kMeters, pids, env)->ToInt();
        sexes = ArgOrField(args, k++, fields, kSex, pids, env)->ToString();
        if (age) ages = ArgOrField(args, k++, fields, kAge, pids, env)->ToInt();
        n = std::min({pids.size(), distances->Values().size(), sexes->Values().size(),
                      ages ? ages->Values().size() : pids.size(), times ? times->Values().size() : pids.size()});
    }
    std::int64_t distance(std::size_t i) const { return distances->Values()[i]; }
    const std::string& sex(std::size_t i) const { return sexes->Values()[i]; }
    std::int64_t age(std::size_t i) const { return ages->Values()[i]; }
    std::int64_t time(std::size_t i) const { return times->Values()[i].Raw(); }

    lists::DecimalListPtr times;
    lists::IntListPtr distances;
    lists::StringListPtr sexes;
    lists::IntListPtr ages;
    std::size_t n = 0;
};

}  // namespace

RListPtr AgeGradedFactors(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                          const agegraded::Edition& edition) {
    const AgeGradedArgs a(pids, params, env, fields, false, true);
    auto out = lists::NewFloat64List(RowCount(pids));
    for (std::size_t i = 0; i < a.n; ++i) out->Values()[i] = edition.Factor(a.distance(i), a.sex(i), a.age(i));
    return out;
}

RListPtr AgeGradedOCs(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                      const agegraded::Edition& edition) {
    const AgeGradedArgs a(pids, params, env, fields, false, false);
    auto out = lists::NewIntList(RowCount(pids));
    for (std::size_t i = 0; i < a.n; ++i) out->Values()[i] = edition.OC(a.distance(i), a.sex(i));
    return out;
}

RListPtr AgeGradedLevels(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                         const agegraded::Edition& edition) {
    const AgeGradedArgs a(pids, params, env, fields, true, true);
    auto out = lists::NewDecimalList(RowCount(pids));
    for (std::size_t i = 0; i < a.n; ++i) {
        out->Values()[i] = eventmodel::decimal::Decimal::FromRaw(
            LevelRaw(edition.Level(a.time(i), a.distance(i), a.sex(i), a.age(i))));
    }
    return out;
}

void AddAgeGradedDependency(Dependency& dep, Fields* fields, bool age, bool time) {
    if (time) AddFieldDependency(dep, fields, kTime);
    AddFieldDependency(dep, fields, kMeters);
    AddFieldDependency(dep, fields, kSex);
    if (age) AddFieldDependency(dep, fields, kAge);
}

std::int64_t LevelRaw(double level) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double x = std::nearbyint(level * 10000.0);
    return std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<std::int64_t>(x) : 0;
}

}  // namespace qelserver::events::engine::fields::functions::internal
