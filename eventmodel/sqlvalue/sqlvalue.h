// sqlvalue: the values a database column holds as the database layer hands them over and takes them.
//
// Value types that live in the event file (Decimal, Date, DateTime, ...) read themselves from a Value
// (`Scan`) and turn themselves into one (`Value`); the database layer binds and reads these Values, so the
// value types never depend on a database library.
//
//   eventmodel::sqlvalue::Value v = std::int64_t{120000};
//   if (std::holds_alternative<std::int64_t>(v)) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace eventmodel::sqlvalue {

// SQL NULL.
struct Null {
    friend bool operator==(Null, Null) { return true; }
};

using Blob = std::vector<std::uint8_t>;

// A point in time as a driver returns it for a date-time column: an instant and the UTC offset it was
// written with.
struct TimePoint {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    std::int32_t offsetSeconds = 0;
    friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

using Value = std::variant<Null, std::int64_t, double, std::string, Blob, bool, TimePoint>;

}  // namespace eventmodel::sqlvalue
