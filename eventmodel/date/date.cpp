#include "eventmodel/date/date.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "eventmodel/date/internal/json_text.h"
#include "eventmodel/datelayout/datelayout.h"
#include "lib/gofmt/gofmt.h"

namespace eventmodel::date {

namespace {

using lib::gofmt::AppendQuoted;

constexpr std::int64_t kSecondsPerDay = 86400;

PeriodOfDays wrapDays(std::int64_t days) {
    return static_cast<PeriodOfDays>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(days)));
}

std::string isoError(std::string_view input, std::string_view what) {
    std::string msg = "date.ParseISO: cannot parse ";
    AppendQuoted(msg, input);
    msg += ": ";
    msg += what;
    return msg;
}

// A base-10 integer with an optional sign, as a whole text.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Byte length of the character at i (an invalid byte counts as one character).
std::size_t charLength(std::string_view s, std::size_t i) {
    std::int32_t at = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s.data(), at, static_cast<std::int32_t>(s.size()), c);
    (void)c;
    return static_cast<std::size_t>(at) - i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The time part after a "T": two digits, any character but a line break, two digits, again, two digits;
// or two to six digits.
bool isTimePart(std::string_view s) {
    std::size_t p = 1;  // s[0] is the "T"
    auto twoDigits = [&] {
        if (p + 2 > s.size() || !isDigit(s[p]) || !isDigit(s[p + 1])) return false;
        p += 2;
        return true;
    };
    auto anyButNewline = [&] {
        if (p >= s.size() || s[p] == '\n') return false;
        p += charLength(s, p);
        return true;
    };
    if (twoDigits() && anyButNewline() && twoDigits() && anyButNewline() && twoDigits()) return true;
    std::size_t n = 0;
    while (1 + n < s.size() && n < 6 && isDigit(s[1 + n])) ++n;
    return n >= 2;
}

// The length of the date at the start of a text: ten characters, but for a signed year or one of more
// than four digits (the forms String writes outside 0..9999) up to the end of its day.
std::size_t datePartLength(std::string_view text) {
    const std::size_t sign = text.front() == '+' || text.front() == '-' ? 1 : 0;
    const std::size_t dash = text.find('-', sign);
    if (sign == 0 && (dash == std::string_view::npos || dash <= 4)) return std::min<std::size_t>(text.size(), 10);
    if (dash == std::string_view::npos) return text.size();
    return std::min(text.size(), dash + 6);
}

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c); }

// Text without Unicode white space at both ends.
std::string_view trimSpace(std::string_view s) {
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t begin = 0;
    while (begin < n) {
        std::int32_t at = begin;
        UChar32 c = 0;
        U8_NEXT(s.data(), at, n, c);
        if (c < 0 || !isSpace(c)) break;
        begin = at;
    }
    std::int32_t end = n;
    while (end > begin) {
        std::int32_t at = end;
        UChar32 c = 0;
        U8_PREV(s.data(), begin, at, c);
        if (c < 0 || !isSpace(c)) break;
        end = at;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

// ---- making dates -----------------------------------------------------------------------------------

Date New(std::int64_t year, std::int64_t month, std::int64_t day) {
    return Date(wrapDays(zone::DaysFromCivilRolled(year, month, day)));
}

Date NewAt(const zone::Time& t) { return Date(wrapDays(zone::FloorDiv(t.LocalSeconds(), kSecondsPerDay))); }

Date TodayIn(zone::Location loc) { return NewAt(zone::Time::Now().In(loc)); }

int DaysIn(std::int64_t year, int month) { return zone::DaysIn(year, month); }

std::expected<Date, std::string> ParseISO(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("date.ParseISO: string empty"));
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.size() < 8) return std::unexpected(isoError(text, "incorrect length"));

    if (const std::size_t t = body.find('T'); t == 8 || t == 10) {
        if (!isTimePart(body.substr(t))) {
            std::string msg = "date.ParseISO: date-time ";
            AppendQuoted(msg, text);
            msg += ": not a time";
            return std::unexpected(std::move(msg));
        }
        body = body.substr(0, t);
    }

    std::string_view year, month, day;
    if (const std::size_t j = body.find('-'); j != std::string_view::npos) {
        if (j + 3 >= body.size() || body[j + 3] != '-') return std::unexpected(isoError(text, "incorrect syntax"));
        if (body.size() != j + 6) return std::unexpected(isoError(text, "incorrect length"));
        year = body.substr(0, j);
        month = body.substr(j + 1, 2);
        day = body.substr(j + 4, 2);
    } else {
        if (body.size() != 8) return std::unexpected(isoError(text, "incorrect length"));
        year = body.substr(0, 4);
        month = body.substr(4, 2);
        day = body.substr(6, 2);
    }

    const auto y = year.size() >= 4 ? parseInteger(year) : std::nullopt;
    if (!y) return std::unexpected(isoError(text, "invalid year"));
    const auto m = parseInteger(month);
    if (!m) return std::unexpected(isoError(text, "invalid month"));
    const auto d = parseInteger(day);
    if (!d) return std::unexpected(isoError(text, "invalid day"));
    // Day numbers are 32 bits (about 5.8 million years either way); a year beyond them is refused
    // rather than wrapped into some other year.
    constexpr std::int64_t kYearBound = 6000000;
    if (*y > kYearBound || *y < -kYearBound) return std::unexpected(isoError(text, "year out of range"));
    const std::int64_t days = zone::DaysFromCivilRolled(negative ? -*y : *y, *m, *d);
    if (days < std::numeric_limits<PeriodOfDays>::min() || days > std::numeric_limits<PeriodOfDays>::max()) {
        return std::unexpected(isoError(text, "year out of range"));
    }
    return Date(static_cast<PeriodOfDays>(days));
}

std::expected<Date, std::string> AutoParse(std::string_view text) {
    std::string_view s = trimSpace(text);
    if (s.empty()) return std::unexpected(std::string("Date.AutoParse: cannot parse a blank string"));
    std::string_view sign;
    if (s.front() == '+' || s.front() == '-') {
        sign = s.substr(0, 1);
        s.remove_prefix(1);
    }
    std::string rebuilt(sign);
    bool rearranged = false;
    if (s.size() >= 10) {
        const auto n = static_cast<std::int32_t>(s.size());
        std::int32_t first = -1, last = -1, firstEnd = 0, lastEnd = 0;
        UChar32 firstChar = 0, lastChar = 0;
        for (std::int32_t at = 0; at < n;) {
            const std::int32_t start = at;
            UChar32 c = 0;
            U8_NEXT(s.data(), at, n, c);
            if (c >= 0 && u_ispunct(c)) {
                if (first < 0) {
                    first = start;
                    firstEnd = at;
                    firstChar = c;
                }
                last = start;
                lastEnd = at;
                lastChar = c;
            }
        }
        if (first >= 0 && first != last && firstChar == lastChar) {
            const auto f = static_cast<std::size_t>(first), fe = static_cast<std::size_t>(firstEnd);
            const auto l = static_cast<std::size_t>(last), le = static_cast<std::size_t>(lastEnd);
            if (first >= 4) {
                rebuilt.append(s.substr(0, f))
                    .append("-")
                    .append(s.substr(fe, l - fe))
                    .append("-")
                    .append(s.substr(le));
                rearranged = true;
            } else if (first >= 2) {
                rebuilt.append(s.substr(le))
                    .append("-")
                    .append(s.substr(fe, l - fe))
                    .append("-")
                    .append(s.substr(0, f));
                rearranged = true;
            }
        }
    }
    if (!rearranged) rebuilt.append(s);
    return ParseISO(rebuilt);
}

std::expected<Date, std::string> Parse(std::string_view layout, std::string_view text) {
    auto d = datelayout::ParseDate(layout, text);
    if (!d) return std::unexpected(std::move(d.error()));
    return New(d->year, d->month, d->day);
}

// ---- reading ----------------------------------------------------------------------------------------

bool Date::IsZero() const { return !isDefined_ || day_ == ZeroDate.day_ || day_ == ZeroDateVB.day_; }

int Date::YearDay() const { return static_cast<int>(day_ - zone::DaysFromCivil(YearMonthDay().year, 1, 1) + 1); }

int Date::LastDayOfMonth() const {
    const zone::CivilDate c = YearMonthDay();
    return zone::DaysIn(c.year, c.month);
}

zone::Time Date::UTC() const {
    if (IsZero()) return zone::Time();
    return zone::Time::FromUnix(std::int64_t{day_} * kSecondsPerDay);
}

zone::Time Date::In(zone::Location loc) const {
    if (IsZero()) return zone::Time();
    const std::int64_t midnight = std::int64_t{day_} * kSecondsPerDay;
    return zone::Time::FromUnix(midnight - loc.OffsetAt(midnight), 0, loc);
}

std::size_t Date::WriteTo(std::string& out) const {
    if (IsZero()) return 0;
    const zone::CivilDate c = YearMonthDay();
    char buf[32];
    std::size_t n = 0;
    auto two = [&](int v) {
        buf[n++] = static_cast<char>('0' + v / 10);
        buf[n++] = static_cast<char>('0' + v % 10);
    };
    std::uint64_t year = static_cast<std::uint64_t>(c.year);
    if (c.year < 0 || c.year > 9999) {
        buf[n++] = c.year < 0 ? '-' : '+';
        if (c.year < 0) year = 0 - year;
    }
    if (year < 10000) {
        two(static_cast<int>(year / 100));
        two(static_cast<int>(year % 100));
    } else {
        char digits[24];
        int k = 0;
        for (; year != 0; year /= 10) digits[k++] = static_cast<char>('0' + year % 10);
        while (k > 0) buf[n++] = digits[--k];
    }
    buf[n++] = '-';
    two(c.month);
    buf[n++] = '-';
    two(c.day);
    out.append(buf, n);
    return n;
}

std::string Date::String() const {
    std::string out;  // the usual ten characters fit the string's own buffer
    WriteTo(out);
    return out;
}

std::string Date::Format(std::string_view layout) const {
    if (IsZero()) return std::string();
    const zone::CivilDate c = YearMonthDay();
    return datelayout::FormatDate(layout, c.year, c.month, c.day);
}

// ---- comparing and computing ------------------------------------------------------------------------

bool Date::Equal(const Date& o) const {
    if (isDefined_ != o.isDefined_) return false;
    return !isDefined_ || day_ == o.day_;
}

PeriodOfDays Date::Sub(const Date& o) const {
    return static_cast<PeriodOfDays>(static_cast<std::uint32_t>(day_) - static_cast<std::uint32_t>(o.day_));
}

Date Date::Add(PeriodOfDays n) const {
    return Date(static_cast<PeriodOfDays>(static_cast<std::uint32_t>(day_) + static_cast<std::uint32_t>(n)));
}

Date Date::AddDate(std::int64_t years, std::int64_t months, std::int64_t days) const {
    const zone::CivilDate c = YearMonthDay();
    auto add = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    };
    return New(add(c.year, years), add(c.month, months), add(c.day, days));
}

Date Date::AddPeriod(const Period& p) const { return AddDate(p.years / 10, p.months / 10, p.days / 10); }

// ---- forms ------------------------------------------------------------------------------------------

void Date::AppendJSON(std::string& out) const {
    out.push_back('"');
    WriteTo(out);
    out.push_back('"');
}

std::string Date::MarshalJSON() const {
    std::string out;
    out.reserve(18);
    AppendJSON(out);
    return out;
}

Status Date::UnmarshalJSON(std::string_view raw) {
    const auto token = internal::ReadJSONToken(raw);
    if (!token) return std::unexpected(token.error());
    if (token->kind == internal::JSONKind::kNull) return {};
    if (token->kind != internal::JSONKind::kString) {
        return std::unexpected("json: cannot unmarshal " + std::string(internal::KindName(token->kind)) +
                               " into a date");
    }
    return UnmarshalText(token->text);
}

Status Date::UnmarshalText(std::string_view text) {
    if (text.empty()) return {};
    auto d = ParseISO(text.substr(0, datePartLength(text)));
    if (!d) return std::unexpected(std::move(d.error()));
    *this = *d;
    return {};
}

sqlvalue::Value Date::Value() const { return String(); }

Status Date::Scan(const sqlvalue::Value& v) {
    auto fromText = [this](std::string_view s) -> Status {
        if (const auto n = parseInteger(s)) {
            *this = Date(wrapDays(*n));
            return {};
        }
        auto d = AutoParse(s);
        if (!d) {
            *this = Date();
            return std::unexpected(std::move(d.error()));
        }
        *this = *d;
        return {};
    };
    if (std::holds_alternative<sqlvalue::Null>(v)) return {};
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        *this = Date(wrapDays(*i));
        return {};
    }
    if (const auto* tp = std::get_if<sqlvalue::TimePoint>(&v)) {
        const zone::Location loc = zone::Location::Fixed(tp->offsetSeconds);
        *this = NewAt(zone::Time::FromUnix(0, tp->instant.time_since_epoch().count(), loc));
        return {};
    }
    if (const auto* s = std::get_if<std::string>(&v)) return fromText(*s);
    if (const auto* b = std::get_if<sqlvalue::Blob>(&v)) {
        return fromText(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    }
    if (const auto* f = std::get_if<double>(&v)) {
        return std::unexpected(lib::gofmt::Sprintf("float64 %+v is not a meaningful date", *f));
    }
    return std::unexpected(lib::gofmt::Sprintf("bool %+v is not a meaningful date", std::get<bool>(v)));
}

}  // namespace eventmodel::date
