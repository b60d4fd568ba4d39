// internal: the number and field readers of the USB box protocol, which no other package uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"

namespace timing::devices::types::usbbox::internal {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// Reads a signed 64-bit hexadecimal number (an optional sign, digits without prefix). A value beyond
// the range gives the nearest limit with a range error; anything else that is no number gives 0 with a
// syntax error. The errors read "strconv.ParseInt: parsing "<s>": ...".
std::int64_t parseHexErr(std::string_view s, Error& err);
// As parseHexErr, but the error is logged ("An error occurred parsing usb timing box line").
std::int64_t parseHex(std::string_view s);
// As parseHexErr with the error returned; the limits on a range error are returned as errors too.
Result<std::int64_t> parseHexStrict(std::string_view s);

// Reads a signed 64-bit decimal number as Go's strconv.Atoi does.
Result<std::int64_t> atoi(std::string_view s);

// Returns the point in time of a tick: refTime moved by the ticks since refTick at ticksPerSecond, in
// whole milliseconds cut toward zero (saturated far beyond any clock).
eventmodel::zone::Time tickTime(const eventmodel::zone::Time& refTime, std::uint64_t refTick, std::int64_t ticksPerSecond,
                                std::uint64_t tick);

// Returns the lines as a list in square brackets, separated by blanks.
std::string listText(const std::vector<std::string>& lines);

// Splits a line at ";" into out (cleared first); returns the number of fields.
std::size_t splitFields(std::string_view line, std::vector<std::string_view>& out);

}  // namespace timing::devices::types::usbbox::internal
