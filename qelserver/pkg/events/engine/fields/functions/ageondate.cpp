#include <limits>

#include "eventmodel/date/date.h"
#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::string_view kDateOfBirth = "DateOfBirth";

// The day of year, month and day with carry-over, or nothing when it lies outside what a date holds.
std::optional<eventmodel::date::Date> dayOf(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Beyond these the day number cannot fit a date; inside them no intermediate overflows.
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    if (year <= -kLimit || year >= kLimit || month <= -kLimit || month >= kLimit || day <= -kLimit || day >= kLimit) {
        return std::nullopt;
    }
    const std::int64_t days = eventmodel::zone::DaysFromCivilRolled(year, month, day);
    using Days = eventmodel::date::PeriodOfDays;
    if (days < std::numeric_limits<Days>::min() || days > std::numeric_limits<Days>::max()) return std::nullopt;
    return eventmodel::date::Date(static_cast<Days>(days));
}

}  // namespace

void FuncAgeOnDate::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddFieldDependency(dep, fields_, kDateOfBirth);
}

RListPtr FuncAgeOnDate::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (params.GetParams().size() < 3) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto births = internal::ArgOrField({}, 0, fields_, kDateOfBirth, pids, env)->ToDate();
    const auto years = args[0]->ToInt();
    const auto months = args[1]->ToInt();
    const auto days = args[2]->ToInt();
    auto& res = out->Values();
    const std::size_t n = std::min(
        {res.size(), births->Values().size(), years->Values().size(), months->Values().size(), days->Values().size()});
    for (std::size_t i = 0; i < n; ++i) {
        const eventmodel::date::Date birth = births->Values()[i];
        if (birth.IsZero()) {
            res[i] = eventmodel::variant::RInt(-1);
            continue;
        }
        const auto on = dayOf(years->Values()[i], months->Values()[i], days->Values()[i]);
        if (on) res[i] = eventmodel::variant::RInt(lib::helpers::CalcAge(*on, birth));
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
