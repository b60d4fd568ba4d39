// timezones: the time zones of the countries, for a new event's "EventTimeZone". The table is written
// at build time by make_zones.py from the system's zone database (its country table), iso-codes and
// CLDR's primary zones. A country is settled when it has one zone or CLDR names its primary one;
// every other country offers its zones, the first proposed.
//
//   newfile::DefaultTimeZone(300);               // "Europe/Athens"
//   auto brazil = newfile::TimeZonesOf(76);      // !brazil.settled: offer brazil.zones
//   newfile::ProposedZone(76, "America/Sao_Paulo");   // "America/Sao_Paulo"; "" from Europe/Berlin
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro::event::newfile {

struct CountryZones {
    std::vector<std::string_view> zones;  // zone-database names, the proposed one first
    bool settled = false;                 // the first is the country's zone: nothing to choose
};

// Returns the zones of the country (ISO 3166-1 number) as the zone data give them; no zones for a
// number the data do not know.
CountryZones TimeZonesOf(std::int64_t country);

// Returns the zone of the ten countries whose new events have a zone of their own (Australia
// "Australia/Brisbane", Canada and the USA "America/Chicago", …), or "" for every other country.
std::string_view FixedTimeZone(std::int64_t country);

// Returns the zone a new event of the country gets: FixedTimeZone, else the first of TimeZonesOf, else
// "Europe/Amsterdam" for a number the zone data do not know.
std::string_view DefaultTimeZone(std::int64_t country);

// Returns the zones a new event's creator chooses from: those of TimeZonesOf for a country outside the
// ten that is not settled, else none.
std::vector<std::string_view> ZoneChoices(std::int64_t country);

// Returns the zone proposed among ZoneChoices: the computer's own (local, a zone-database name, as
// zone::Location::LocalName gives it) when the country has it, else "" (the creator must choose).
std::string_view ProposedZone(std::int64_t country, std::string_view local);

}  // namespace tavro::event::newfile
