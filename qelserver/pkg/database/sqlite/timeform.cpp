#include "qelserver/pkg/database/sqlite/timeform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace qelserver::database::sqlite {

namespace {

using eventmodel::sqlvalue::TimePoint;
using Nanos = std::chrono::nanoseconds;
using std::chrono::days;
using std::chrono::seconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Builds a TimePoint from seconds and nanoseconds since 1970 UTC; outside the nanosecond range the
// zero point in time.
TimePoint fromParts(std::int64_t secs, std::int64_t nanos, std::int32_t offset) {
    constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
    if (secs <= -kMaxSecs || secs >= kMaxSecs) return kZeroTimePoint;
    return TimePoint{std::chrono::sys_time<Nanos>(Nanos(secs * kNanosPerSecond + nanos)), offset};
}

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return pos_ == s_.size(); }
    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
    // Exactly n digits. Runs for every point-in-time column of every row read: one bounds check, no calls.
    [[gnu::always_inline]] bool digits(int n, int& out) {
        if (s_.size() - pos_ < std::size_t(n)) return false;
        out = 0;
        for (int i = 0; i < n; ++i) {
            const unsigned d = unsigned(s_[pos_ + std::size_t(i)]) - '0';
            if (d > 9) return false;
            out = out * 10 + int(d);
        }
        pos_ += std::size_t(n);
        return true;
    }
    // Any number of digits as a fraction of a second; digits beyond the ninth are dropped.
    bool fraction(std::int64_t& nanos) {
        if (!peekDigit()) return false;
        nanos = 0;
        int n = 0;
        while (peekDigit()) {
            if (n < 9) {
                nanos = nanos * 10 + (s_[pos_] - '0');
                ++n;
            }
            ++pos_;
        }
        for (; n < 9; ++n) nanos *= 10;
        return true;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool IsZeroTimePoint(const TimePoint& tp) { return tp.instant == kZeroTimePoint.instant; }

namespace {

// Writes `v` with exactly `n` digits (leading zeros); returns the end.
char* putDigits(char* out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = char('0' + v % 10);
    return out + n;
}

// Writes "-MM-DD " after the year, then "HH:MM:SS", the fraction without trailing zeros when not zero,
// and the offset "+HH:MM"; returns the end.
char* putRest(char* p, unsigned month, unsigned day, std::int64_t secsInDay, std::int64_t nanos, std::int32_t offset) {
    *p++ = '-';
    p = putDigits(p, month, 2);
    *p++ = '-';
    p = putDigits(p, day, 2);
    *p++ = ' ';
    p = putDigits(p, std::uint64_t(secsInDay / 3600), 2);
    *p++ = ':';
    p = putDigits(p, std::uint64_t(secsInDay / 60 % 60), 2);
    *p++ = ':';
    p = putDigits(p, std::uint64_t(secsInDay % 60), 2);
    if (nanos != 0) {
        int width = 9;
        while (nanos % 10 == 0) {
            nanos /= 10;
            --width;
        }
        *p++ = '.';
        p = putDigits(p, std::uint64_t(nanos), width);
    }
    const std::int32_t abs = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = putDigits(p, std::uint64_t(abs / 3600), 2);
    *p++ = ':';
    return putDigits(p, std::uint64_t(abs / 60 % 60), 2);
}

// The year as "{:04}" writes it: four digits at least, a sign counted in the width.
char* putYear(char* p, std::int64_t year) {
    if (year >= 0 && year <= 9999) return putDigits(p, std::uint64_t(year), 4);
    std::uint64_t v = year < 0 ? 0 - std::uint64_t(year) : std::uint64_t(year);
    if (year < 0) *p++ = '-';
    int n = 1;
    for (std::uint64_t x = v; x >= 10; x /= 10) ++n;
    return putDigits(p, v, std::max(n, year < 0 ? 3 : 4));
}

}  // namespace

TimeText::TimeText() : len_(std::uint8_t(kZeroTimeText.size())) { kZeroTimeText.copy(buf_, kZeroTimeText.size()); }

TimeText::TimeText(const TimePoint& tp) : TimeText() {
    if (IsZeroTimePoint(tp)) return;
    const std::int64_t ns = tp.instant.time_since_epoch().count();
    std::int64_t secs = ns / kNanosPerSecond, nanos = ns % kNanosPerSecond;
    if (nanos < 0) nanos += kNanosPerSecond, --secs;
    *this = FromUnix(secs, std::int32_t(nanos), tp.offsetSeconds);
}

TimeText TimeText::FromUnix(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds) {
    const std::int64_t local = unixSeconds + offsetSeconds;
    std::int64_t day = local / 86400;
    if (local % 86400 < 0) --day;
    const std::chrono::year_month_day ymd{std::chrono::sys_days(days(day))};
    TimeText t;
    char* p = putYear(t.buf_, int(ymd.year()));
    p = putRest(p, unsigned(ymd.month()), unsigned(ymd.day()), local - day * 86400, nanos, offsetSeconds);
    t.len_ = std::uint8_t(p - t.buf_);
    return t;
}

TimeText TimeText::DayStart(std::int64_t year, unsigned month, unsigned day) {
    TimeText t;
    char* p = putYear(t.buf_, year);
    p = putRest(p, month, day, 0, 0, 0);
    t.len_ = std::uint8_t(p - t.buf_);
    return t;
}

std::string FormatTimePoint(const TimePoint& tp) { return std::string(TimeText(tp).view()); }

TimePoint ParseTimePoint(std::string_view text) {
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    Cursor c(text);
    int y = 0, mo = 0, d = 0;
    if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d)) return kZeroTimePoint;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                          std::chrono::day(unsigned(d))};
    if (!ymd.ok()) return kZeroTimePoint;
    const std::int64_t daySecs = std::int64_t(std::chrono::sys_days(ymd).time_since_epoch().count()) * 86400;
    if (c.done()) return fromParts(daySecs, 0, 0);

    int h = 0, mi = 0, s = 0;
    std::int64_t nanos = 0;
    if (!(c.take(' ') || c.take('T')) || !c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || h > 23 || mi > 59)
        return kZeroTimePoint;
    const std::int64_t minuteSecs = daySecs + h * 3600 + mi * 60;
    if (c.done()) return fromParts(minuteSecs, 0, 0);
    if (!c.take(':') || !c.digits(2, s) || s > 59) return kZeroTimePoint;
    if ((c.take('.') || c.take(',')) && !c.fraction(nanos)) return kZeroTimePoint;
    if (c.done()) return fromParts(minuteSecs + s, nanos, 0);

    const bool negative = c.take('-');
    if (!negative && !c.take('+')) return kZeroTimePoint;
    int oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || !c.done() || oh > 23 || om > 59) return kZeroTimePoint;
    const std::int32_t offset = (negative ? -1 : 1) * (oh * 3600 + om * 60);
    return fromParts(minuteSecs + s - offset, nanos, offset);
}

TimePoint TimePointFromUnix(std::int64_t value) {
    constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;
    if (value >= -kSecondsLimit && value <= kSecondsLimit) return fromParts(value, 0, 0);
    return fromParts(value / 1000, value % 1000 * 1'000'000, 0);
}

}  // namespace qelserver::database::sqlite
