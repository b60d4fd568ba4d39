#include <memory>
#include <string>
#include <unordered_map>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::string_view kDefaultElapsedFormat = "-D:HH:MM:Ss,kk";
constexpr std::string_view kContestDayUTC = "Contest.DateX.UTC";

bool isDateTimeFormat(const times::TimeFormat& f) {
    return f.parts.size() == 1 &&
           (f.parts[0].partType == times::tfType::kDateTime || f.parts[0].partType == times::tfType::kDateTimeShort);
}

}  // namespace

void FuncFormat::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    internal::AddFieldDependency(dep, fields_, kContestDayUTC);
}

RListPtr FuncFormat::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.empty()) return out;
    const valuefields::Field* literal = ps.size() > 1 ? internal::LiteralOf(ps[1]) : nullptr;
    std::vector<bool> skip(ps.size(), false);
    if (literal) skip[1] = true;
    std::vector<RListPtr> args = params.EvalParamsExcept(pids, env, skip);

    // Rows whose time has no value stay empty; Val reads 0 for them.
    std::vector<bool> missing(pids.size(), false);
    if (args[0]->Kind() == internal::lists::ListKind::kVariant) {
        const auto& v = static_cast<const internal::lists::VariantList&>(*args[0]).Values();
        for (std::size_t i = 0; i < v.size() && i < missing.size(); ++i)
            missing[i] = eventmodel::variant::IsEmpty(v[i]);
    }
    const auto secondsList = args[0]->Val()->ToDecimal();
    const auto& seconds = secondsList->Values();

    // The start of each participant's contest day in UTC, read only once a format needs it.
    internal::lists::DateTimeListPtr days;
    const auto referenceOf = [&](std::size_t i) -> times::Reference {
        if (!days) days = internal::ArgOrField({}, 0, fields_, kContestDayUTC, pids, env)->ToDateTime();
        return i < days->Values().size() ? times::Reference(days->Values()[i]) : std::nullopt;
    };

    auto& res = out->Values();
    const std::size_t n = std::min(res.size(), seconds.size());
    const auto textOf = [](std::string_view t) { return t.empty() ? kDefaultElapsedFormat : t; };
    if (ps.size() < 2 || literal) {
        const std::string text = literal ? literal->Value.toString() : std::string();
        const auto format = times::GetTimeFormat(textOf(text));
        const bool withReference = isDateTimeFormat(*format);
        for (std::size_t i = 0; i < n; ++i) {
            if (!missing[i]) res[i] = format->FormatTime(seconds[i], withReference ? referenceOf(i) : std::nullopt);
        }
        return out;
    }
    // Formats from data are parsed once per call and forgotten with it, not kept in the shared cache.
    const auto formatTexts = args[1]->ToString();
    const auto& ft = formatTexts->Values();
    std::unordered_map<std::string_view, times::TimeFormat> parsed;
    for (std::size_t i = 0; i < n && i < ft.size(); ++i) {
        if (missing[i]) continue;
        const std::string_view text = textOf(ft[i]);
        auto it = parsed.find(text);
        if (it == parsed.end()) it = parsed.emplace(text, times::ParseTimeFormat(text)).first;
        const times::TimeFormat& format = it->second;
        res[i] = format.FormatTime(seconds[i], isDateTimeFormat(format) ? referenceOf(i) : std::nullopt);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
