// testing: short makers and one-line descriptions of values, shared by the tests of the value packages
// (variant and its lists). Not for production code.
//
//   using namespace eventmodel::variant::testing;
//   EXPECT_EQ(DescribeDate(D(2024, 2, 29)), "2024-02-29");
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "eventmodel/variant/variant.h"

namespace eventmodel::variant::testing {

// Returns the Decimal of a text that must read.
inline Decimal Dec(std::string_view s) { return decimal::FromString(s).value(); }
// Returns the date y-m-d.
inline Date D(int y, int m, int d) { return date::New(y, m, d); }
// Returns the date-time without zone y-m-d h:mi:s.
inline DateTime DT(int y, int m, int d, int h = 0, int mi = 0, int s = 0) { return datetime::New(y, m, d, h, mi, s); }

// Returns "2024-02-29", with " undefined" for an undefined date.
inline std::string DescribeDate(const Date& d) {
    const auto c = d.YearMonthDay();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d%s", static_cast<long long>(c.year), c.month, c.day,
                  d.IsDefined() ? "" : " undefined");
    return buf;
}

// Returns "2024-02-28 12:00:00", with " zone" for a value with zone.
inline std::string DescribeDateTime(const DateTime& t) {
    const auto c = t.Civil();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d%s", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second, t.HasZone() ? " zone" : "");
    return buf;
}

}  // namespace eventmodel::variant::testing
