// internal: the number, field and answer readers of the USB box protocol, which no other package
// uses. The answer readers take the lines of one answer as the box sent them, up to the empty line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"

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
eventmodel::zone::Time tickTime(const eventmodel::zone::Time& refTime, std::uint64_t refTick,
                                std::int64_t ticksPerSecond, std::uint64_t tick);

// Returns the lines as a list in square brackets, separated by blanks.
std::string listText(const std::vector<std::string>& lines);

// Splits a line at ";" into out (cleared first); returns the number of fields.
std::size_t splitFields(std::string_view line, std::vector<std::string_view>& out);

// Returns whether the first answer line repeats the command word: a line that does not is the late
// answer to an earlier command.
bool echoes(const std::vector<std::string>& lines, std::string_view word);

// Returns the box type of an INFOGET;04 answer (none for another value), or the error of a malformed one.
Result<std::optional<std::string_view>> boxTypeOfAnswer(const std::vector<std::string>& lines);

// Reads an EPOCHREFGET or EPOCHREFSET answer: the seconds since the device epoch and the tick.
Result<TimeReference> epochRefOfAnswer(const std::vector<std::string>& lines);

// Reads a PASSINGINFOGET answer; the times are left to the box, which knows its clock.
Result<::devices::activebox::usbbox::PassingInfo> passingInfoOfAnswer(const std::vector<std::string>& lines);

// Reads one loop box line of a BEACONGET answer (fields of up to 26; a line of fewer than 17 is
// logged and gives an empty record); f is the caller's field buffer.
::devices::activebox::Beacon parseBeacon(std::string_view line, std::vector<std::string_view>& f);

// What the passings of one box share: its ID, when they were read and its clock reference.
struct PassingContext {
    std::string deviceID;
    record::Timestamp received{};
    eventmodel::zone::Time refTime{};
    std::uint64_t refTick = 0;
    std::int64_t ticksPerSecond = 256;
};
// Returns the passings of stored lines numbered from first on; the first line of fewer than 12
// fields fails them all ("usb timing box passing too short: <line>").
Result<std::vector<Passing>> passingsOfLines(std::int64_t first, std::span<const std::string> lines,
                                             const PassingContext& ctx);

}  // namespace timing::devices::types::usbbox::internal
