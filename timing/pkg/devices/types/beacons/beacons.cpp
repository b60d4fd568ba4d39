#include "timing/pkg/devices/types/beacons/beacons.h"

#include <algorithm>

namespace timing::devices::types::beacons {

namespace {

// The firmware from which a mode-2 beacon reports passings the receiver can use: 2.6 as the box sends
// it in single precision.
constexpr float kMode2Firmware = 2.5999999f;
constexpr std::int64_t kMode2BoxMode = 36;

bool before(const eventmodel::record::Timestamp& t, const eventmodel::zone::Time& since) {
    return t.seconds < since.Unix() || (t.seconds == since.Unix() && t.nanos < since.Nanosecond());
}

// Returns whether a reported beacon counts, checked in this order.
bool counts(const Beacon& b, bool reset, const eventmodel::zone::Time& since, std::int64_t loopID,
            std::int64_t channel) {
    if (!b.Connected && (reset || before(b.LastSeen, since))) return false;
    if (b.Mode == 33 || b.Mode == 34) return true;
    if (channel != b.Channel || loopID != 1) return false;
    if (b.Mode == 2) return b.FwVersion >= kMode2Firmware && b.BoxMode == kMode2BoxMode;
    return b.Mode == 3 || b.Mode == 4;
}

}  // namespace

std::vector<Beacon> Update(bool reset, const eventmodel::zone::Time& since, std::int64_t loopID, std::int64_t channel,
                           const std::vector<Beacon>& reported, std::vector<Beacon> known) {
    if (reset) {
        known.clear();
    } else {
        for (Beacon& b : known) b.Connected = false;
    }
    for (const Beacon& b : reported) {
        auto it = std::find_if(known.begin(), known.end(), [&](const Beacon& k) { return k.ID == b.ID; });
        if (counts(b, reset, since, loopID, channel)) {
            if (it != known.end()) {
                *it = b;
            } else {
                known.push_back(b);
            }
        } else if (it != known.end()) {
            known.erase(it);
        }
    }
    return known;
}

}  // namespace timing::devices::types::beacons
