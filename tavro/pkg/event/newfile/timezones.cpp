#include "tavro/pkg/event/newfile/timezones.h"

#include <algorithm>
#include <array>

namespace tavro::event::newfile {

namespace {

struct ZoneRow {
    std::int64_t country;
    bool settled;
    std::string_view zones;  // joined by ";"
};

constexpr ZoneRow kZoneRows[] = {
#include "countryzones.inc"
};

constexpr std::array<std::pair<std::int64_t, std::string_view>, 10> kFixedZones = {{
    {36, "Australia/Brisbane"},
    {124, "America/Chicago"},
    {372, "Europe/Dublin"},
    {376, "Asia/Jerusalem"},
    {554, "Pacific/Auckland"},
    {616, "Europe/Warsaw"},
    {620, "Europe/Lisbon"},
    {807, "Europe/Warsaw"},
    {826, "Europe/London"},
    {840, "America/Chicago"},
}};

}  // namespace

CountryZones TimeZonesOf(std::int64_t country) {
    CountryZones out;
    const ZoneRow* row = std::find_if(std::begin(kZoneRows), std::end(kZoneRows),
                                      [&](const ZoneRow& r) { return r.country == country; });
    if (row == std::end(kZoneRows)) return out;
    out.settled = row->settled;
    for (std::string_view rest = row->zones; !rest.empty();) {
        const std::size_t semi = rest.find(';');
        out.zones.push_back(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    return out;
}

std::string_view FixedTimeZone(std::int64_t country) {
    for (const auto& [number, zone] : kFixedZones) {
        if (number == country) return zone;
    }
    return {};
}

std::string_view DefaultTimeZone(std::int64_t country) {
    if (const std::string_view fixed = FixedTimeZone(country); !fixed.empty()) return fixed;
    const CountryZones zones = TimeZonesOf(country);
    return zones.zones.empty() ? std::string_view("Europe/Amsterdam") : zones.zones.front();
}

std::vector<std::string_view> ZoneChoices(std::int64_t country) {
    if (!FixedTimeZone(country).empty()) return {};
    CountryZones zones = TimeZonesOf(country);
    if (zones.settled || zones.zones.size() < 2) return {};
    return std::move(zones.zones);
}

std::string_view ProposedZone(std::int64_t country, std::string_view local) {
    if (local.empty()) return {};
    for (const std::string_view z : ZoneChoices(country)) {
        if (z == local) return z;
    }
    return {};
}

}  // namespace tavro::event::newfile
