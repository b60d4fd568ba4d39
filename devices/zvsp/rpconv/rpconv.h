// rpconv: the device proxy's answers as the shared device records, and device-type texts as the
// proxy's enum and back. Pure conversions: the only outside inputs are the present moment (for the
// spans that say how long ago something happened, a parameter so tests can fix it) and the log.
//
//   auto status = rpconv::FromDevice(&reply);        // a decoder::Status or a ferolin::Status, or null
//   if (auto* d = dynamic_cast<devices::decoder::Status*>(status.get())) show(d->Boxes);
//   auto type = rpconv::ToDeviceType("Decoder");     // pb::OnlineDecoder
//   auto list = rpconv::FromDeviceListJSON(reply);   // [{"OnlineDecoder", "{...}"}, ...]
//
// This header keeps the generated messages out: include "devices/zvsp/zvsp.h" where they are built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"

namespace zv::zvsproxy::v1 {
enum DeviceType : int;
class Status;
class File;
class GetStatusListJsonReply;
}  // namespace zv::zvsproxy::v1

namespace devices::zvsp {
namespace pb = ::zv::zvsproxy::v1;
}  // namespace devices::zvsp

namespace devices::zvsp::rpconv {

using lib::log::errors::Result;

// One entry of a JSON status list: the device type text and the status record's JSON, as sent.
struct DeviceStatus {
    devices::DeviceType Type{};
    std::string Data{};
};

// Returns the proxy's enum for a device type text: "Decoder" and "OnlineDecoder" give OnlineDecoder,
// "Ferolin" Ferolin, "Calbrix" Calbrix; any other text the error "unknown device type".
Result<pb::DeviceType> ToDeviceType(const devices::DeviceType& type);

// Returns the device type text of the proxy's enum: "OnlineDecoder", "Ferolin" or "Calbrix"; any other
// number the error "unknown device type".
Result<devices::DeviceType> FromDeviceType(pb::DeviceType type);

// Returns the device record of a status: a decoder::Status for a decoder part, a ferolin::Status for a
// Ferolin part; null (and a fatal-level log line, the process going on) for neither or for null.
// Instants that lie a span before now are taken from `now`.
std::unique_ptr<devices::StatusData> FromDevice(const pb::Status* status,
                                                const eventmodel::zone::Time& now = eventmodel::zone::Time::Now());

// Returns the file record of a proxy file (created at 1970-01-01 UTC when the message has no time);
// none for null.
std::optional<devices::File> FromFile(const pb::File* file);

// Returns the entries of a JSON status list in the reply's order (none for an empty reply); the error
// "unknown device type" when an entry's type has no text.
Result<std::vector<DeviceStatus>> FromDeviceListJSON(const pb::GetStatusListJsonReply& reply);

}  // namespace devices::zvsp::rpconv
