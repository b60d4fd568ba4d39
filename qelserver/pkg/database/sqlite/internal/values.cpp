#include "qelserver/pkg/database/sqlite/internal/values.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <limits>

#include "qelserver/pkg/database/sqlite/rows.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite::internal {

namespace sv = eventmodel::sqlvalue;

TimeText DateColumnText(const eventmodel::date::Date& d) {
    if (d.IsZero()) return TimeText();
    // Written as text so that any year keeps its day (a nanosecond TimePoint ends in 2262).
    const auto ymd = d.YearMonthDay();
    return TimeText::DayStart(ymd.year, unsigned(ymd.month), unsigned(ymd.day));
}

sv::Value DateColumnValue(const eventmodel::date::Date& d) { return std::string(DateColumnText(d).view()); }

namespace {
// Instants a nanosecond TimePoint can carry (about 1678 to 2261).
constexpr std::int64_t kTimePointSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
bool OutsideTimePoint(std::int64_t unixSeconds) {
    return unixSeconds <= -kTimePointSeconds || unixSeconds >= kTimePointSeconds;
}
}  // namespace

sv::Value TimestampColumnValue(const eventmodel::record::Timestamp& t) {
    if (t.IsZero() || OutsideTimePoint(t.seconds)) return kZeroTimePoint;
    return sv::TimePoint{t.ToSysTime(), t.offsetSeconds};
}

TimeText TimestampColumnText(const eventmodel::record::Timestamp& t) {
    if (t.IsZero() || OutsideTimePoint(t.seconds)) return TimeText();
    if (t.nanos < 0 || t.nanos >= 1'000'000'000) return TimeText(sv::TimePoint{t.ToSysTime(), t.offsetSeconds});
    return TimeText::FromUnix(t.seconds, t.nanos, t.offsetSeconds);
}

TimeText DateTimeColumnText(const eventmodel::datetime::DateTime& t) {
    if (t.IsZero() || OutsideTimePoint(t.Unix())) return TimeText();
    return TimeText::FromUnix(t.Unix(), t.Nanosecond(), t.Offset());
}

eventmodel::record::Timestamp TimestampFromColumn(const sv::TimePoint& tp) {
    if (IsZeroTimePoint(tp)) return eventmodel::record::Timestamp{};
    return eventmodel::record::Timestamp::FromSysTime(tp.instant, tp.offsetSeconds);
}

sv::Value DateTimeColumnValue(const eventmodel::datetime::DateTime& t) {
    if (t.IsZero() || OutsideTimePoint(t.Unix())) return kZeroTimePoint;
    const auto ns = std::chrono::nanoseconds(t.Unix() * 1'000'000'000 + t.Nanosecond());
    return sv::TimePoint{std::chrono::sys_time<std::chrono::nanoseconds>(ns), t.Offset()};
}

eventmodel::datetime::DateTime DateTimeFromColumn(const sv::TimePoint& tp) {
    if (IsZeroTimePoint(tp)) return eventmodel::datetime::DateTime(eventmodel::zone::Time(), true);
    const auto t = eventmodel::zone::Time::FromUnix(0, tp.instant.time_since_epoch().count(),
                                                    eventmodel::zone::Location::Fixed(tp.offsetSeconds));
    return eventmodel::datetime::DateTime(t, true);
}

lib::log::errors::Result<void> ScanDateTimeColumn(int column, const sv::Value& v, eventmodel::datetime::DateTime& out) {
    sv::TimePoint tp;
    if (auto r = ScanValue(column, v, tp); !r) return r;
    out = DateTimeFromColumn(tp);
    return {};
}

namespace {
template <class T>
std::string valuesListClause(std::string_view column, std::span<const T> values, EmptyList empty) {
    if (values.empty()) return empty == EmptyList::MatchesAll ? "1=1" : "(1=0)";
    return fmt::format("{} IN ({})", column, fmt::join(values, ","));
}
}  // namespace

std::string intsToWhereClause(std::string_view column, std::span<const std::int64_t> values, EmptyList empty) {
    return valuesListClause(column, values, empty);
}

std::string bytesToWhereClause(std::string_view column, std::span<const std::uint8_t> values, EmptyList empty) {
    return valuesListClause(column, values, empty);
}

}  // namespace qelserver::database::sqlite::internal
