#include "qelserver/pkg/events/engine/fields/functions/internal/pacespeed.h"

#include <limits>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace {
constexpr std::string_view kLength = "Contest.Length";
constexpr std::string_view kLengthUnit = "Contest.Length.Unit";
constexpr std::string_view kUnits = "UnitsOfMeasurement";
}  // namespace

DistanceUnit UnitOf(std::string_view text) {
    if (text.size() > 5) return DistanceUnit::kMetres;
    const std::string lower = lib::helpers::ToLower(text);
    if (lower == "km") return DistanceUnit::kKm;
    if (lower == "miles") return DistanceUnit::kMiles;
    return DistanceUnit::kMetres;
}

std::int64_t RoundedQuotient(Wide n, Wide m) {
    Wide q = n / m;
    if ((n * 10 / m) % 10 >= 5) ++q;
    constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
    constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(q > kMax ? kMax : q < kMin ? kMin : q);
}

RListPtr TimeOverDistance(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                          engine::settings::Settings* settings, bool valOfTime,
                          std::int64_t (*raw)(std::int64_t, std::int64_t, bool, DistanceUnit)) {
    if (params.GetParams().empty()) return lists::NewVariantList(RowCount(pids));
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const bool imperial = SettingInt(settings, kUnits) != 0;
    const auto times = (valOfTime ? args[0]->Val() : args[0])->ToDecimal();
    const auto distances = ArgOrField(args, 1, fields, kLength, pids, env)->ToDecimal();
    const auto units = ArgOrField(args, 2, fields, kLengthUnit, pids, env)->ToString();
    auto out = lists::NewDecimalList(RowCount(pids));
    auto& res = out->Values();
    const auto& t = times->Values();
    const auto& d = distances->Values();
    const auto& u = units->Values();
    const std::size_t n = std::min({res.size(), t.size(), d.size(), u.size()});
    DistanceUnit unit = DistanceUnit::kMetres;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || u[i] != u[i - 1]) unit = UnitOf(u[i]);
        res[i] = eventmodel::decimal::Decimal::FromRaw(raw(t[i].Raw(), d[i].Raw(), imperial, unit));
    }
    return out;
}

void AddTimeOverDistanceDependency(Dependency& dep, std::size_t paramCount, Fields* fields,
                                   engine::settings::Settings* settings) {
    if (paramCount == 0) return;
    if (settings && settings->EntityID() >= 0) dep.AddEntity(settings->EntityID());
    if (paramCount < 2) AddFieldDependency(dep, fields, kLength);
    if (paramCount < 3) AddFieldDependency(dep, fields, kLengthUnit);
}

}  // namespace qelserver::events::engine::fields::functions::internal
