// HTTP dates and byte ranges of the content serving.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::webserver::staticfiles::internal {

// "Mon, 02 Jan 2006 15:04:05 GMT" of the time, whole seconds.
std::string HTTPDate(std::chrono::system_clock::time_point t);
// The time of an HTTP date (IMF-fixdate, RFC 850 or asctime form), in whole seconds of any year from
// 0 to 9999; nothing when it is none.
std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view s);

struct ByteRange {
    std::int64_t start = 0, length = 0;
};
// Ranges one answer serves at most; a longer list gets the whole body.
inline constexpr std::size_t kMaxRanges = 8;

// What a "Range" value asks of a body.
struct RangeAsk {
    enum Kind { kWhole, kParts, kUnsatisfiable };
    Kind kind = kWhole;
    std::vector<ByteRange> ranges;  // kParts: in the order asked, none overlapping or touching another
};
// Returns what the "Range" value asks of a body of the size: kUnsatisfiable (416) when it is malformed
// or no range lies within the body; kWhole for an empty value, for more than kMaxRanges ranges and for
// ranges that overlap or touch (RFC 9110 section 14.2 lets a server ignore such lists, which only
// serve to make an answer larger than the body); else the ranges within the body.
RangeAsk ParseRange(std::string_view value, std::int64_t size);

}  // namespace tavro::webserver::staticfiles::internal
