// timetext: time texts read into ten-thousandths of a second, ages in whole years, date layouts made
// from user formats, and from-to date pairs written compactly.
//
//   lib::helpers::GetDeciTimeFromString("1:02:03.5");                 // 37235000
//   auto layout = lib::helpers::GetLayoutDateFormat("dd.mm.yyyy");
//   lib::helpers::FormatDateRange(eventmodel::date::New(2024, 5, 1),
//                                 eventmodel::date::New(2024, 5, 3), layout);   // "01.-03.05.2024"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/date/date.h"

namespace lib::helpers {

// The time text ("1:02:03.5", "90", "0,25", "-5") in ten-thousandths of a second: pieces separated by
// ":" are seconds, minutes, hours, days (each further piece 60 times the one before), read leniently;
// up to four places after the first "." (or else ",") count, where only the digits 1 to 9 add. "" is 0.
std::int64_t GetDeciTimeFromString(std::string_view text);

// The age in whole years on the reference date of someone born on birth.
std::int64_t CalcAge(const eventmodel::date::Date& reference, const eventmodel::date::Date& birth);

// The date layout (eventmodel/datelayout) of a user format made of yyyy, yy, mm and dd; other
// characters stay literal, "" stays "".
std::string GetLayoutDateFormat(std::string_view userFormat);

// The pair start to end written with layout: the start alone for one day (or an empty end); with the
// dd.mm.yyyy layout inside one year shortened to "01.-03.05.2024" or, for consecutive days,
// "01./02.05.2024"; otherwise "start-end".
std::string FormatDateRange(const eventmodel::date::Date& start, const eventmodel::date::Date& end,
                            std::string_view layout);

}  // namespace lib::helpers
