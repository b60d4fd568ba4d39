// command: the device commands of a timing system, the same for both of its drivers.
//
// A command is a name and a value text (the "command" and "value" of the timing API's device route).
// Request turns them into the command member of a CommandRequest and Answer turns the member of a
// CommandResponse into the device layer's answer. Between the two, the direct driver calls the unary
// method of the member (direct.h); the driver behind the device proxy sends the whole envelope in the
// Protocol Buffers JSON mapping and reads the reply back strictly (ProxyRequest, ProxyAnswer).
//
//   calbrix::proto::CommandRequest req;
//   if (auto err = command::Request("presskey", "28", req)) return std::unexpected(err);   // 400 "invalid key"
//
//   auto bytes = command::ProxyRequest("getsettings", R"(["Name"])");   // {"id":..,"getSettings":{"keys":["Name"]}}
//   auto answer = command::ProxyAnswer(reply);                           // Data {"Name":"Start"}, Success true
//
// Names are compared exactly: "newfile", "presskey", "getscreen", "getsettings", "setsettings". Any
// other gives "command unknown" (400). The header names the generated messages without including
// them; include "calbrix/proto/proto.h" to build one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/types.h"

namespace zelvar::calbrix {
class CommandRequest;
class CommandResponse;
}  // namespace zelvar::calbrix

namespace calbrix::command {

namespace pb = ::zelvar::calbrix;
using ::lib::log::errors::Error;
using ::lib::log::errors::Result;
using Answer = ::timing::devices::types::CommandResponse;

inline constexpr std::string_view kNewFile = "newfile";
inline constexpr std::string_view kPressKey = "presskey";
inline constexpr std::string_view kGetScreen = "getscreen";
inline constexpr std::string_view kGetSettings = "getsettings";
inline constexpr std::string_view kSetSettings = "setsettings";

// Sets the command member of out (its id is kept) from the name and value text: "presskey" reads a
// decimal int64 and keeps its low 32 bits, "getsettings" a JSON array of names, "setsettings" a JSON
// object (numbers truncated and clamped to int32; null, arrays and objects give the key alone).
// Errors: "command unknown" (400), "invalid key" (400), or the JSON reader's message (no code).
Error Request(std::string_view name, std::string_view value, pb::CommandRequest& out);

// Returns the device layer's answer for the member of an answer envelope: Data is the screen image in
// base64 or the settings read as a JSON object (names sorted, the later of repeated names, values
// without int, text or boolean left out); success without Data for new file, key press and written
// settings. Any other member, the device's error included, and none give "command unknown" (400).
Result<Answer> ToAnswer(const pb::CommandResponse& in);

// A fresh random request number of an envelope.
std::uint32_t RandomRequestID();
// Where ProxyRequest draws the request numbers from; tests give fixed ones.
using RequestIDs = std::function<std::uint32_t()>;

// Returns the request envelope in the JSON mapping with default options, as the device proxy carries
// it: the command of Request and an id drawn from ids. Errors as Request.
Result<std::string> ProxyRequest(std::string_view name, std::string_view value,
                                 const RequestIDs& ids = RandomRequestID);
// Returns the JSON mapping of an envelope with default options (names in lower camel case, enums by
// name, zero values left out).
std::string RequestJSON(const pb::CommandRequest& in);
// Reads an answer envelope strictly: a member the schema lacks, an empty text or anything that is not
// one JSON object of the envelope fails with the reader's message.
Error ReadResponseJSON(std::string_view json, pb::CommandResponse& out);
// Returns the device layer's answer for the reply bytes of the device proxy: a reply that does not
// read gives Success false with the reader's message as Error; otherwise as ToAnswer.
Result<Answer> ProxyAnswer(std::string_view reply);

}  // namespace calbrix::command
