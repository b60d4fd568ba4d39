#include "qelserver/pkg/database/sqlite/timeform.h"

#include <fmt/format.h>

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

std::string FormatTimePoint(const TimePoint& tp) {
    if (IsZeroTimePoint(tp)) return std::string(kZeroTimeText);
    const auto local = tp.instant + seconds(tp.offsetSeconds);
    const auto day = std::chrono::floor<days>(local);
    const std::chrono::year_month_day ymd{day};
    const std::int64_t inDay = (local - day).count();  // nanoseconds since local midnight
    const std::int64_t secs = inDay / kNanosPerSecond;
    std::int64_t frac = inDay % kNanosPerSecond;

    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                  unsigned(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
    if (frac != 0) {
        int width = 9;
        while (frac % 10 == 0) {
            frac /= 10;
            --width;
        }
        fmt::format_to(std::back_inserter(out), ".{:0{}}", frac, width);
    }
    const int off = tp.offsetSeconds;
    const int absOff = off < 0 ? -off : off;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", off < 0 ? '-' : '+', absOff / 3600, absOff / 60 % 60);
    return out;
}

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
