// How raw-data rows meet the file and the stores: the file conditions of a filter, the sort order of
// a sort key, and the read a row files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

namespace qelserver::events::engine::rawdata::internal {

// Returns one condition per field of the filter that is set (empty lists and zero bounds are not),
// the participant IDs among them when not empty; IsMarker only when it lists exactly one value.
std::vector<database::dbmodel::RawDataOption> FilterOptions(const eventmodel::RawDataFilter& filter,
                                                            const std::vector<std::int64_t>& participantIDs);

// Returns the sort option of a key ("rssi", "Time DESC", ...; letter case ignored, unknown keys sort
// by time), descending when exactly one of the key's " DESC" and reverse is given.
database::dbmodel::RawDataOption SortOption(std::string_view key, bool reverse);

// Returns the read a row files: its time, its RSSI in the 8-bit range, manual for Result -255.
rawdatastore::MemRawData ReadOf(const eventmodel::RawData& rd);

}  // namespace qelserver::events::engine::rawdata::internal
