// What the functions reading event data share: parameters with a default field, field
// dependencies, integer settings and the current moment in the event's zone.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Returns args[k] when the call has parameter k, else the named field's column over pids; empty
// values when there is no registry.
RListPtr ArgOrField(const std::vector<RListPtr>& args, std::size_t k, Fields* fields, std::string_view name,
                    const PartIDList& pids, GetValueEnv* env);

// Adds what the named field reads; nothing without a registry.
void AddFieldDependency(Dependency& dep, Fields* fields, std::string_view name);

// Returns the event setting read as an integer; 0 without settings or value.
std::int64_t SettingInt(engine::settings::Settings* settings, std::string_view name);

// Returns the current instant (now, else the system clock) shown in the event's zone; the
// computer's zone without settings.
eventmodel::zone::Time NowInEventZone(engine::settings::Settings* settings, NowFunc now);

// Returns the current moment for every handle as date() gives it: the event zone's wall clock as a
// date-time without zone.
RListPtr NowColumn(const PartIDList& pids, engine::settings::Settings* settings, NowFunc now);

// Returns German when the setting "EventCountry" is 40, 276 or 756, else English.
DateLanguage LanguageOf(engine::settings::Settings* settings);

}  // namespace qelserver::events::engine::fields::functions::internal
