// messages: the pure parts of the triggers: the raw-data selection of a trigger and the texts of its
// messages (raw-data array, result string, exporter message, tracking line and its position).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"

namespace qelserver::events::engine::triggers::internal {

// Returns whether rd passes the trigger's raw-data filter: DeviceID and Transponder ignoring case,
// TimingPoint by name ignoring case or, for an entry that reads as an integer, by result ID; OrderID,
// Hits, LoopID, Channel, Battery and Port by value; StatusFlags by class; IsMarker. The other lists are
// not looked at.
bool MatchRawData(const eventmodel::RawDataFilter& f, const eventmodel::RawData& rd);

// Appends the 21-element raw-data array of rd with the bib; returnValues, when not "[]", continues it.
void AppendRawDataJSON(std::string& out, const eventmodel::RawData& rd, std::int64_t bib,
                       std::string_view returnValues);

// Appends the JSON array of the values ("[]" for none; null for an empty value).
void AppendResultString(std::string& out, std::span<const eventmodel::variant::Variant> values);

// Returns the exporter message {"DestType","Dest","Data","MTB","MQL"}.
std::string ExporterMessage(std::string_view destType, std::string_view dest, std::string_view data, std::int64_t mtb,
                            std::int64_t mql);

// Returns "S,<lat>,<lon>" (each as "%g") for the passing's coordinates, else those of the timing point's
// position text ("lat,lon"; a part that is no number counts as 0) when both of the passing's are 0; "U"
// when both end up 0.
std::string TrackingPosition(double latitude, double longitude, std::string_view timingPointPosition);

// What the tracking line reads beyond the raw data.
struct TrackingInput {
    std::string_view custID;              // the customer ID
    eventmodel::datetime::DateTime base;  // UTC midnight of the day the time counts from
    std::int64_t bib = 0;
    std::string_view timingPointPosition;  // empty when the timing point has none or is unknown
};

// Returns the tracking line of the passing.
std::string TrackingLine(const eventmodel::RawData& rd, const TrackingInput& in);

}  // namespace qelserver::events::engine::triggers::internal
