// datelayout: the date layout language of Date::Format, Date::Parse and DateTime::ToStringWithDateFormat.
//
// A layout is a text in which four tokens stand for date fields and every other byte is literal, so a
// user's format can never carry a directive into the formatter (there is no strftime underneath). A token
// is the byte 0x01 followed by one letter:
//   kYear       "\x01Y"  the year, at least four digits ("-" before negative years)
//   kShortYear  "\x01y"  the year's last two digits
//   kMonth      "\x01m"  the month, two digits
//   kDay        "\x01" "d"  the day, two digits
// 0x01 followed by 0x01 is one literal 0x01 byte; 0x01 followed by anything else is literal as it stands.
// User formats made of yyyy, yy, mm and dd become layouts through FromUserFormat.
//
//   std::string layout = datelayout::FromUserFormat("dd.mm.yyyy");
//   datelayout::FormatDate(layout, 2024, 5, 17);              // "17.05.2024"
//   datelayout::ParseDate(layout, "17.05.2024");              // CivilDate{2024, 5, 17}
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "eventmodel/zone/zone.h"

namespace eventmodel::datelayout {

inline constexpr std::string_view kYear = "\x01Y";
inline constexpr std::string_view kShortYear = "\x01y";
inline constexpr std::string_view kMonth = "\x01m";
inline constexpr std::string_view kDay =
    "\x01"
    "d";

// The layout of a user format: every "yyyy" becomes kYear, then every "yy" kShortYear, every "mm" kMonth
// and every "dd" kDay; all other characters (upper-case letters included) stay literal. "" stays "".
std::string FromUserFormat(std::string_view userFormat);

// The user format of a layout (the reverse of FromUserFormat), for messages.
std::string ToUserFormat(std::string_view layout);

// Appends the date written with the layout to out.
void AppendDate(std::string& out, std::string_view layout, std::int64_t year, int month, int day);

// The date written with the layout.
std::string FormatDate(std::string_view layout, std::int64_t year, int month, int day);

// Reads text that must match the layout exactly: kYear takes four digits, kShortYear two (69..99 are
// 1969..1999, 00..68 are 2000..2068), kMonth and kDay two each, literals themselves. Fields missing
// from the layout are year 0, month 1, day 1. The month must be 1..12 and the day lie within its month.
// Returns the date, or a message of the form: parsing date "x" as "dd.mm.yyyy": cannot parse "x" as "dd".
std::expected<zone::CivilDate, std::string> ParseDate(std::string_view layout, std::string_view text);

}  // namespace eventmodel::datelayout
