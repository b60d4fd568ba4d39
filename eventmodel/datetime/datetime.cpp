#include "eventmodel/datetime/datetime.h"

#include <utility>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/gofmt/gofmt.h"

namespace eventmodel::datetime {

namespace {

using zone::Location;
using zone::Time;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kZeroDateUnix = -25569 * kSecondsPerDay;  // 1899-12-30 00:00:00 UTC

// ---- writing ----

// A text of at most 64 bytes built in place and appended to a string in one step.
struct Buf {
    char data[64];
    std::size_t n = 0;
    void put(char c) { data[n++] = c; }
    void two(int v) {
        data[n++] = static_cast<char>('0' + v / 10);
        data[n++] = static_cast<char>('0' + v % 10);
    }
    void appendTo(std::string& out) const { out.append(data, n); }
};

// The year with at least four digits, "-" before a negative one.
void putYear(Buf& b, std::int64_t year) {
    std::uint64_t u = static_cast<std::uint64_t>(year);
    if (year < 0) {
        b.put('-');
        u = 0 - u;
    }
    if (u < 10000) {
        b.two(static_cast<int>(u / 100));
        b.two(static_cast<int>(u % 100));
        return;
    }
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (k > 0) b.put(digits[--k]);
}

void putDate(Buf& b, const zone::CivilTime& c) {
    putYear(b, c.year);
    b.put('-');
    b.two(c.month);
    b.put('-');
    b.two(c.day);
}

void putClock(Buf& b, const zone::CivilTime& c) {
    b.two(c.hour);
    b.put(':');
    b.two(c.minute);
    b.put(':');
    b.two(c.second);
}

// "Z" for offset 0 when zulu is set, else +hh:mm or -hh:mm.
void putOffset(Buf& b, std::int32_t offset, bool zulu) {
    if (offset == 0 && zulu) {
        b.put('Z');
        return;
    }
    b.put(offset < 0 ? '-' : '+');
    const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    b.two(minutes / 60);
    b.put(':');
    b.two(minutes % 60);
}

// "." and up to nine digits without trailing zeros; nothing for 0.
void putFraction(Buf& b, int nanos) {
    if (nanos == 0) return;
    char digits[9];
    for (int i = 8; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + nanos % 10);
        nanos /= 10;
    }
    int k = 9;
    while (digits[k - 1] == '0') --k;
    b.put('.');
    for (int i = 0; i < k; ++i) b.put(digits[i]);
}

void appendClock(std::string& out, const zone::CivilTime& c) {
    Buf b;
    putClock(b, c);
    b.appendTo(out);
}

bool isMidnight(const zone::CivilTime& c) { return c.hour == 0 && c.minute == 0 && c.second == 0; }

// ---- reading ----

std::optional<int> number(std::string_view s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string readError(std::string_view text, std::string_view what) {
    return lib::gofmt::Sprintf("parsing time %q: %s", text, what);
}

std::string cannotParse(std::string_view text, std::string_view form) {
    return lib::gofmt::Sprintf("parsing time %q: cannot parse as %q", text, form);
}

struct Fields {
    std::int64_t year = 0;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Range checks of every form; returns the message of the first field out of range.
std::optional<std::string> checkRanges(std::string_view text, const Fields& f) {
    if (f.month < 1 || f.month > 12) return readError(text, "month out of range");
    if (f.day < 1 || f.day > zone::DaysIn(f.year, f.month)) return readError(text, "day out of range");
    if (f.hour > 23) return readError(text, "hour out of range");
    if (f.minute > 59) return readError(text, "minute out of range");
    if (f.second > 59) return readError(text, "second out of range");
    return std::nullopt;
}

// The wall clock of f as seconds, or nullopt when they do not fit (a year no Time can hold).
std::optional<std::int64_t> localSeconds(const Fields& f) {
    std::int64_t secs = 0;
    if (__builtin_mul_overflow(zone::DaysFromCivil(f.year, f.month, f.day), kSecondsPerDay, &secs) ||
        __builtin_add_overflow(secs, f.hour * 3600 + f.minute * 60 + f.second, &secs)) {
        return std::nullopt;
    }
    return secs;
}

// The year at the start of a text and what follows it. Four digits, or, as the writers put years
// outside 0..9999, a sign or more than four digits: then the year runs to the next "-".
struct YearPart {
    std::int64_t year = 0;
    std::string_view rest;  // starts at the "-" before the month
};

// Years of more digits than this cannot be held by a Time.
constexpr std::size_t kMaxYearDigits = 12;

std::optional<YearPart> readYear(std::string_view s) {
    std::size_t pos = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) pos = 1;
    std::size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    const std::size_t digits = end - pos;
    if (digits < 4 || digits > kMaxYearDigits) return std::nullopt;
    // A plain four-digit year ends after four characters whatever follows, as before.
    if (pos == 0 && digits > 4 && (end == s.size() || s[end] != '-')) end = 4;
    std::int64_t year = 0;
    for (std::size_t i = pos; i < end; ++i) year = year * 10 + (s[i] - '0');
    return YearPart{negative ? -year : year, s.substr(end)};
}

// The text without its year, for readers that find the other fields at fixed places after it.
std::size_t yearLength(std::string_view s) {
    const auto y = readYear(s);
    return y ? s.size() - y->rest.size() : 4;
}

// " hh:mm:ss" at pos.
bool readClock(std::string_view s, std::size_t pos, char lead, Fields& f) {
    if (pos + 9 != s.size() || s[pos] != lead || s[pos + 3] != ':' || s[pos + 6] != ':') return false;
    const auto h = number(s, pos + 1, 2), m = number(s, pos + 4, 2), sec = number(s, pos + 7, 2);
    if (!h || !m || !sec) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *sec;
    return true;
}

DateTime withoutZone(std::int64_t local, int nanos = 0) { return DateTime(Time::FromUnix(local, nanos), false); }

// dd.mm.yyyy or dd.mm.yyyy hh:mm:ss with sep in place of ".".
std::expected<DateTime, std::string> readDayFirst(std::string_view s, char sep) {
    const std::string_view form = sep == '.' ? "dd.mm.yyyy hh:mm:ss" : "dd/mm/yyyy hh:mm:ss";
    Fields f;
    const auto d = number(s, 0, 2), m = number(s, 3, 2), y = number(s, 6, 4);
    const bool dateFits = s.size() >= 10 && s[2] == sep && s[5] == sep && d && m && y;
    if (!dateFits || (s.size() != 10 && !readClock(s, 10, ' ', f))) return std::unexpected(cannotParse(s, form));
    f.year = *y;
    f.month = *m;
    f.day = *d;
    if (auto err = checkRanges(s, f)) return std::unexpected(std::move(*err));
    return withoutZone(*localSeconds(f));
}

// yyyy-mm-dd or yyyy-mm-dd hh:mm:ss.
std::expected<DateTime, std::string> readYearFirst(std::string_view s) {
    Fields f;
    const auto y = readYear(s);
    const std::string_view r = y ? y->rest : std::string_view();
    const auto m = number(r, 1, 2), d = number(r, 4, 2);
    const bool dateFits = y && r.size() >= 6 && r[0] == '-' && r[3] == '-' && m && d;
    if (!dateFits || (r.size() != 6 && !readClock(r, 6, ' ', f))) {
        return std::unexpected(cannotParse(s, "yyyy-mm-dd hh:mm:ss"));
    }
    f.year = y->year;
    f.month = *m;
    f.day = *d;
    if (auto err = checkRanges(s, f)) return std::unexpected(std::move(*err));
    const auto local = localSeconds(f);
    if (!local) return std::unexpected(readError(s, "year out of range"));
    return withoutZone(*local);
}

// RFC 3339: yyyy-mm-ddThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm), with zone.
std::expected<DateTime, std::string> readRFC3339(std::string_view s, bool allowFraction) {
    const std::string_view form = "yyyy-mm-ddThh:mm:ssZ07:00";
    Fields f;
    const auto y = readYear(s);
    const std::string_view full = s;
    s = y ? y->rest : std::string_view();
    const auto mo = number(s, 1, 2), d = number(s, 4, 2);
    const auto h = number(s, 7, 2), mi = number(s, 10, 2), sec = number(s, 13, 2);
    if (s.size() < 16 || !y || !mo || !d || !h || !mi || !sec || s[0] != '-' || s[3] != '-' || s[6] != 'T' ||
        s[9] != ':' || s[12] != ':') {
        return std::unexpected(cannotParse(full, form));
    }
    f = {y->year, *mo, *d, *h, *mi, *sec};
    std::size_t pos = 15;
    int nanos = 0;
    if (allowFraction && s[pos] == '.') {
        std::size_t digits = 0;
        for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
            if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
        }
        if (digits == 0) return std::unexpected(cannotParse(full, form));
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    std::int32_t offset = 0;
    if (pos + 1 == s.size() && s[pos] == 'Z') {
        offset = 0;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        const auto oh = number(s, pos + 1, 2), om = number(s, pos + 4, 2);
        if (!oh || !om) return std::unexpected(cannotParse(full, form));
        if (*oh > 23 || *om > 59) return std::unexpected(readError(full, "time zone offset out of range"));
        offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    } else {
        return std::unexpected(cannotParse(full, form));
    }
    if (auto err = checkRanges(full, f)) return std::unexpected(std::move(*err));
    const auto local = localSeconds(f);
    if (!local) return std::unexpected(readError(full, "year out of range"));
    const Location loc = Location::Fixed(offset);
    return DateTime(Time::FromUnix(*local - offset, nanos, loc), true);
}

// Parse with the reader's message on failure.
std::expected<DateTime, std::string> parseText(std::string_view s) {
    std::size_t dots = 0, slashes = 0;
    for (const char c : s) {
        dots += c == '.';
        slashes += c == '/';
    }
    if (dots == 2) return readDayFirst(s, '.');
    if (slashes == 2) return readDayFirst(s, '/');
    const std::size_t after = s.size() - std::min(s.size(), yearLength(s));
    if (after == 6 || after == 15) return readYearFirst(s);
    if (after > 15 && s[s.size() - after + 6] == 'T') return readRFC3339(s, true);
    return std::unexpected(cannotParse(s, "a date-time"));
}

// The database form: yyyy-mm-dd, then optionally " " or "T", hh:mm, :ss, a fraction and an offset or Z.
std::optional<Time> readDatabaseText(std::string_view s) {
    if (s.ends_with('Z')) s.remove_suffix(1);
    Fields f;
    const auto y = readYear(s);
    if (!y) return std::nullopt;
    s = y->rest;
    const auto mo = number(s, 1, 2), d = number(s, 4, 2);
    if (s.size() < 6 || !mo || !d || s[0] != '-' || s[3] != '-') return std::nullopt;
    f.year = y->year;
    f.month = *mo;
    f.day = *d;
    std::size_t pos = 6;
    int nanos = 0;
    std::int32_t offset = 0;
    if (pos < s.size()) {
        if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
        const auto h = number(s, pos + 1, 2), mi = number(s, pos + 4, 2);
        if (!h || !mi || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
        f.hour = *h;
        f.minute = *mi;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            const auto sec = number(s, pos + 1, 2);
            if (!sec) return std::nullopt;
            f.second = *sec;
            pos += 3;
            if (pos < s.size() && s[pos] == '.') {
                std::size_t digits = 0;
                for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
                    if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
                }
                if (digits == 0) return std::nullopt;
                for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
            }
        }
        if (pos < s.size()) {
            if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':') return std::nullopt;
            const auto oh = number(s, pos + 1, 2), om = number(s, pos + 4, 2);
            if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
            offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
        }
    }
    if (checkRanges(s, f)) return std::nullopt;
    const auto local = localSeconds(f);
    if (!local) return std::nullopt;
    return Time::FromUnix(*local - offset, nanos);
}

}  // namespace

// ---- making values ----------------------------------------------------------------------------------

DateTime New(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
             std::int64_t second) {
    auto wrap = [](std::int64_t a, std::int64_t factor) {
        return static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(factor);
    };
    const std::uint64_t local = wrap(zone::DaysFromCivilRolled(year, month, day), kSecondsPerDay) + wrap(hour, 3600) +
                                wrap(minute, 60) + static_cast<std::uint64_t>(second);
    return withoutZone(static_cast<std::int64_t>(local));
}

DateTime ZeroDate() { return withoutZone(kZeroDateUnix); }

DateTime WallClock(const Time& t) { return withoutZone(t.LocalSeconds(), t.Nanosecond()); }

DateTime Now(bool withZone) {
    const Time now = Time::Now();
    return withZone ? DateTime(now, true) : WallClock(now);
}

std::optional<DateTime> Parse(std::string_view text) {
    auto r = parseText(text);
    if (!r) return std::nullopt;
    return *r;
}

// ---- operations -------------------------------------------------------------------------------------

bool DateTime::IsZero() const { return Nanosecond() == 0 && (Unix() == zone::kZeroUnix || Unix() == kZeroDateUnix); }

Time DateTime::ToTime() const { return IsZero() ? Time() : static_cast<const Time&>(*this); }

DateTime DateTime::WithTimezone(Location loc) const {
    if (IsZero()) return *this;
    if (hasZone_) return DateTime(In(loc), true);
    return DateTime(Time::FromUnix(loc.UnixFromLocal(LocalSeconds()), Nanosecond(), loc), true);
}

namespace {

// Both operands as instants after the zone rule.
std::pair<Time, Time> aligned(const DateTime& a, const DateTime& b) {
    if (a.HasZone() && b.HasZone()) return {a, b};
    if (a.HasZone()) return {a, b.WithTimezone(a.Loc())};
    if (b.HasZone()) return {a.WithTimezone(b.Loc()), b};
    // Both without zone: WithTimezone(UTC) reads the wall clocks as UTC, which values stored in UTC
    // already are.
    const bool inUTC = a.Loc() == Location::UTC() && b.Loc() == Location::UTC();
    if (inUTC) return {a, b};
    return {a.WithTimezone(Location::UTC()), b.WithTimezone(Location::UTC())};
}

}  // namespace

bool DateTime::Before(const DateTime& o) const {
    const auto [a, b] = aligned(*this, o);
    return a.Before(b);
}

bool DateTime::After(const DateTime& o) const {
    const auto [a, b] = aligned(*this, o);
    return a.After(b);
}

Duration DateTime::Sub(const DateTime& o) const {
    const auto [a, b] = aligned(*this, o);
    return a.Sub(b);
}

// ---- text forms -------------------------------------------------------------------------------------

void DateTime::AppendString(std::string& out) const {
    if (IsZero()) return;
    const zone::CivilTime c = Civil();
    Buf b;
    putDate(b, c);
    if (hasZone_) {
        b.put('T');
        putClock(b, c);
        putOffset(b, Offset(), true);
    } else if (!isMidnight(c)) {
        b.put(' ');
        putClock(b, c);
    }
    b.appendTo(out);
}

std::string DateTime::ToString() const {
    std::string out;
    out.reserve(25);
    AppendString(out);
    return out;
}

std::string DateTime::ToStringWithDateFormat(std::string_view layout) const {
    if (IsZero()) return std::string();
    if (layout.empty()) return ToString();
    const zone::CivilTime c = Civil();
    std::string out;
    out.reserve(layout.size() + 16);
    datelayout::AppendDate(out, layout, c.year, c.month, c.day);
    if (!isMidnight(c)) {
        out.push_back(' ');
        appendClock(out, c);
    }
    return out;
}

void DateTime::AppendJSON(std::string& out) const {
    out += '"';
    AppendString(out);
    out += '"';
}

std::string DateTime::MarshalJSON() const {
    std::string out;
    out.reserve(27);
    AppendJSON(out);
    return out;
}

Status DateTime::UnmarshalJSON(std::string_view raw) {
    const std::size_t n = raw.size();
    if (n == 0 || raw == "\"\"") {
        *this = ZeroDate();
        return {};
    }
    if (n < 2 || raw.front() != '"' || raw.back() != '"') return std::unexpected(std::string(kFormatNotSupported));
    const std::string_view body = raw.substr(1, n - 2);
    // The lengths a four-digit year gives; a longer or signed year moves them by its extra characters.
    std::expected<DateTime, std::string> r;
    switch (n - yearLength(body) + 4) {
        case 12:
        case 21:
            r = readYearFirst(body);
            break;
        case 22:
        case 27:
            r = readRFC3339(body, false);
            break;
        default:
            return std::unexpected(std::string(kFormatNotSupported));
    }
    if (!r) return std::unexpected(std::move(r.error()));
    *this = *r;
    return {};
}

std::expected<std::string, std::string> DateTime::MarshalText() const {
    const zone::CivilTime c = Civil();
    if (c.year < 0 || c.year > 9999) {
        return std::unexpected(std::string("DateTime.MarshalText: year outside of range [0,9999]"));
    }
    Buf b;
    putDate(b, c);
    b.put('T');
    putClock(b, c);
    putFraction(b, c.nanosecond);
    putOffset(b, Offset(), true);
    return std::string(b.data, b.n);
}

Status DateTime::UnmarshalText(std::string_view text) {
    std::expected<DateTime, std::string> r = std::unexpected(cannotParse(text, "RFC 3339"));
    if (text.size() > 19) r = readRFC3339(text, true);
    // An unreadable text leaves the value as it was (as the JSON and XML readers do) rather than zeroing it.
    if (!r) return std::unexpected(std::move(r.error()));
    static_cast<Time&>(*this) = *r;
    return {};
}

void DateTime::UnmarshalXML(std::string_view charData) {
    if (auto r = parseText(charData)) *this = *r;
}

// ---- database ---------------------------------------------------------------------------------------

sqlvalue::Value DateTime::Value() const {
    const Time t = ToTime();
    const zone::CivilTime c = t.Civil();
    Buf b;
    putDate(b, c);
    b.put(' ');
    putClock(b, c);
    putFraction(b, c.nanosecond);
    putOffset(b, t.Offset(), false);
    return std::string(b.data, b.n);
}

Status DateTime::Scan(const sqlvalue::Value& v) {
    auto fromText = [this](std::string_view s) -> Status {
        const auto t = readDatabaseText(s);
        if (!t) return std::unexpected(lib::gofmt::Sprintf("cannot read %q as a date-time", s));
        *this = DateTime(*t, false);
        return {};
    };
    if (std::holds_alternative<sqlvalue::Null>(v)) return {};
    if (const auto* tp = std::get_if<sqlvalue::TimePoint>(&v)) {
        *this = DateTime(Time::FromUnix(0, tp->instant.time_since_epoch().count()), false);
        return {};
    }
    if (const auto* s = std::get_if<std::string>(&v)) return fromText(*s);
    if (const auto* b = std::get_if<sqlvalue::Blob>(&v)) {
        return fromText(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::unexpected(lib::gofmt::Sprintf("int64 %v is not a meaningful date-time", *i));
    }
    if (const auto* f = std::get_if<double>(&v)) {
        return std::unexpected(lib::gofmt::Sprintf("float64 %v is not a meaningful date-time", *f));
    }
    return std::unexpected(lib::gofmt::Sprintf("bool %v is not a meaningful date-time", std::get<bool>(v)));
}

}  // namespace eventmodel::datetime
