#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"

#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions::internal {

RListPtr ArgOrField(const std::vector<RListPtr>& args, std::size_t k, Fields* fields, std::string_view name,
                    const PartIDList& pids, GetValueEnv* env) {
    if (k < args.size() && args[k]) return args[k];
    const FieldPtr f = fields ? fields->GetField(name, nullptr) : nullptr;
    return ValuesOf(f.get(), pids, env);
}

void AddFieldDependency(Dependency& dep, Fields* fields, std::string_view name) {
    if (!fields) return;
    if (const FieldPtr f = fields->GetField(name, nullptr)) f->AddDependency(dep);
}

std::int64_t SettingInt(engine::settings::Settings* settings, std::string_view name) {
    return settings ? eventmodel::variant::ToInt(settings->GetValueNoError(name)) : 0;
}

eventmodel::zone::Time NowInEventZone(engine::settings::Settings* settings, NowFunc now) {
    const eventmodel::zone::Time t = now ? now() : eventmodel::zone::Time::Now();
    return t.In(settings ? settings->TimeZone() : eventmodel::zone::Location::Local());
}

RListPtr NowColumn(const PartIDList& pids, engine::settings::Settings* settings, NowFunc now) {
    auto out = lists::NewDateTimeList(RowCount(pids));
    const auto at = eventmodel::datetime::WallClock(NowInEventZone(settings, now));
    for (auto& v : out->Values()) v = at;
    return out;
}

DateLanguage LanguageOf(engine::settings::Settings* settings) {
    switch (SettingInt(settings, "EventCountry")) {
        case 40:
        case 276:
        case 756:
            return DateLanguage::kGerman;
        default:
            return DateLanguage::kEnglish;
    }
}

}  // namespace qelserver::events::engine::fields::functions::internal
