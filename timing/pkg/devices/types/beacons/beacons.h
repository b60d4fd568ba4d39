// beacons: the merge that keeps a loop-box receiver's list of active loop boxes (beacons) current.
// The drivers of decoders, USB boxes and timing systems call it under their status lock whenever they
// read the receiver's beacons, and store the result in their status.
//
//   status.Boxes = beacons::Update(streams.Count() == 0, streams.Since().wall, status.LoopID,
//                                  status.Channel, reported, std::move(*status.Boxes));
#pragma once

#include <cstdint>
#include <vector>

#include "devices/activebox/activebox.h"
#include "eventmodel/zone/zone.h"

namespace timing::devices::types::beacons {

using ::devices::activebox::Beacon;

// Returns the known list merged with the beacons just reported. reset: the receiver has no open stream
// (start from nothing); since: when its streaming began; loopID and channel: the receiver's own. Known
// beacons are marked not connected, each reported one that counts replaces the known one of its ID (or
// is appended), one that does not count removes it; known ones not reported stay, not connected.
std::vector<Beacon> Update(bool reset, const eventmodel::zone::Time& since, std::int64_t loopID, std::int64_t channel,
                           const std::vector<Beacon>& reported, std::vector<Beacon> known);

}  // namespace timing::devices::types::beacons
