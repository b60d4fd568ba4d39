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
// The time of an HTTP date (IMF-fixdate, RFC 850 or asctime form); nothing when it is none.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s);

struct ByteRange {
    std::int64_t start = 0, length = 0;
};
// The ranges of a "Range" value for a body of the size: nothing when the value is malformed or no
// range lies within the body (416); an empty list for an empty value.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view value, std::int64_t size);

}  // namespace tavro::webserver::staticfiles::internal
