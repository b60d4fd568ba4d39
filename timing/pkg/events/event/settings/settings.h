// settings: the event settings the local timing service works with, as a timing event's user reads
// them from the event server.
//
//   settings::EventSettings s;
//   s.Timezone = *zone::Location::Load("Europe/Athens"); // its offset taken at each passing's instant
//   if (s.StartDate) ...                                 // an event of several days
//   auto read = settings::FromValues(client->Settings().Get(settings::kNames).value(), counter);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "eventmodel/zone/zone.h"

namespace timing::events::event::settings {

struct EventSettings {
    std::optional<eventmodel::zone::Time> StartDate{};  // only for events of more than one day
    // The zone "EventTimeZone" names; a fixed offset of "UTCOffset" ("UTC %+dsec") when that is empty or
    // no zone this computer knows.
    eventmodel::zone::Location Timezone{};
    std::vector<std::string> CustMD5s{};  // customers whose devices may feed the event
    eventmodel::zone::Time EventDate{};   // first day, 00:00:00 in Timezone
    eventmodel::zone::Time EventDate2{};  // last day, 23:59:59 in Timezone
    bool KeepRunning = false;             // keep the timing event while the event lasts
    std::int64_t ModJobIDSettings = 0;    // the settings counter when they were read
};

// The event settings read for EventSettings, in one request.
inline const std::vector<std::string> kNames = {"TMStartDate",   "UTCOffset", "custmd5",    "TMAddCustMD5",
                                                "TMKeepRunning", "EventDate", "EventDate2", "EventTimeZone"};

// Returns the settings of the values read (kNames; a missing one counts as empty) under the settings
// counter they were read at.
EventSettings FromValues(const std::map<std::string, eventmodel::variant::Variant>& values,
                         std::int64_t modJobIDSettings);

}  // namespace timing::events::event::settings
