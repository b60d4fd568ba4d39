// The rule of a zone file's footer (a POSIX TZ text such as "CET-1CEST,M3.5.0,M10.5.0/3"), which says
// how the zone's offsets continue after the last change listed in the file. The date library stops at
// that last change, so instants after it (2038 and later for most zones) are read through this rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eventmodel::zone::internal {

struct PosixRule {
    // Day of a change: Jn (day 1..365, February 29 never counted), n (day 0..365) or Mm.w.d.
    struct When {
        enum class Kind { kJulian1, kJulian0, kMonthWeekDay } kind = Kind::kMonthWeekDay;
        int day = 0, month = 0, week = 0;
        std::int32_t seconds = 7200;  // local time of the change, may lie outside one day
    };
    std::string stdAbbrev, dstAbbrev;
    std::int32_t stdOffset = 0;  // seconds east of UTC
    std::int32_t dstOffset = 0;
    bool hasDst = false;
    When start, end;  // start: standard to summer time; end: back

    struct Change {
        std::int64_t at;  // Unix seconds
        bool toDst;
    };
    // The two changes of a year, in order of time (only meaningful when hasDst).
    std::array<Change, 2> ChangesIn(std::int64_t year) const;

    struct Info {
        std::int32_t offset;
        bool dst;
        std::int64_t start, end;
    };
    // The offset in force at the instant and the stretch it belongs to.
    Info At(std::int64_t unix) const;
};

// Parses a POSIX TZ text; nullopt when it is not one.
std::optional<PosixRule> ParsePosixRule(std::string_view text);

// The footer rule of the zone file of that name under the system's zone folder; nullopt when the file
// has none (version 1 files) or cannot be read.
std::optional<PosixRule> ReadFooterRule(std::string_view zoneName);

}  // namespace eventmodel::zone::internal
