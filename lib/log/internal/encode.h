// The value forms inside a record, and the clock the records are stamped with.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::log::internal {

// Appends s as a JSON string of the record: " and \ escaped, \b \t \n \f \r, other controls and DEL as
// \u00xx, invalid UTF-8 as \ufffd, everything else unchanged.
void AppendString(std::string& out, std::string_view s);
// Appends ,"key":
void AppendKey(std::string& out, std::string_view key);
// Appends the float in its shortest form without exponent; NaN and the infinities as "NaN", "+Inf", "-Inf".
void AppendFloat(std::string& out, double v, int bitSize);
// Appends one field value (Fields maps and error fields).
void AppendValue(std::string& out, const errors::Value& v);

// A point in time with the UTC offset it is written in.
struct Stamp {
    std::chrono::sys_time<std::chrono::microseconds> time;
    std::int32_t offsetSeconds = 0;
};
// Appends the timestamp form: 2024-05-03T14:22:01.123456+02:00 (clock time at the offset).
void AppendTimestamp(std::string& out, const Stamp& s);
// Returns the local UTC offset at that time.
std::int32_t LocalOffset(std::chrono::system_clock::time_point t);

// Returns the current time in the local zone (or what a test clock says).
Stamp Now();
// Replaces the clock (tests); nullptr restores the system clock.
void SetClockForTest(Stamp (*clock)());

}  // namespace lib::log::internal
