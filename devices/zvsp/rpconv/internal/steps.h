// The steps of the conversion, for rpconv.cpp and its test only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "devices/activebox/activebox.h"
#include "devices/decoder/decoder.h"
#include "devices/ferolin/ferolin.h"
#include "devices/zvsp/rpconv/rpconv.h"
#include "devices/zvsp/zvsp.h"

namespace devices::zvsp::rpconv::internal {

namespace zone = eventmodel::zone;
namespace record = eventmodel::record;

// Returns the instant of a protocol time stamp in UTC (an absent one reads as the Unix epoch).
zone::Time fromTimestamp(const google::protobuf::Timestamp& ts);
// Returns the nanoseconds of a protocol span (0 when absent), clamped to the 64-bit range.
std::int64_t fromDuration(const google::protobuf::Duration& d);
// Returns the instant that lies the span before now, now for an absent span, and the zero time stamp
// for a span clamped at the largest value.
record::Timestamp fromSince(const google::protobuf::Duration& d, const zone::Time& now);
// Returns the position record (flag: the text's first byte, 0 when empty).
devices::Position fromPosition(const pb::Position& p);
// Returns the acceleration record (all 0 for an absent message).
ferolin::Acceleration fromAcceleration(const pb::Acceleration& a);

// Return the names of the Ferolin enums; an empty text for a number without a name, and for the
// reader state UNKNOWN.
std::string fromBoxVariant(pb::FerolinStatus::BoxVariant v);
std::string fromBoxMode(pb::FerolinStatus::FerolinMode v);
std::string fromBoxPower(pb::PowerStatus v);
std::string fromReaderStatus(pb::FerolinStatus::ReaderStatus v);

// Returns the box record of a beacon; none for null.
std::optional<activebox::Beacon> fromBeacon(const pb::Beacon* b, const zone::Time& now);
// Returns the box records of the present beacons in order; none when no beacon is present.
record::List<activebox::Beacon> fromBeaconList(std::span<const pb::Beacon* const> beacons, const zone::Time& now);
// Return the interface records in order; none for an empty list.
decoder::NetworkInterface fromNetworkInterface(const pb::NetworkInterface& n);
record::List<decoder::NetworkInterface> fromNetworkInterfaces(
    const google::protobuf::RepeatedPtrField<pb::NetworkInterface>& list);
// Returns the frequency table with the keys widened; none for an empty map.
std::optional<std::map<std::int64_t, std::string>> fromUHFFrequencyOptions(
    const google::protobuf::Map<std::int32_t, std::string>& options);

// Return the device records of a status whose oneof holds that part.
decoder::Status fromDecoderStatus(const pb::Status& s, const zone::Time& now);
ferolin::Status fromFerolinStatus(const pb::Status& s, const zone::Time& now);

}  // namespace devices::zvsp::rpconv::internal
