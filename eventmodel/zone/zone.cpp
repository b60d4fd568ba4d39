#include "eventmodel/zone/zone.h"

#include <date/tz.h>

#include "eventmodel/zone/internal/posix_rule.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace eventmodel::zone {

// ---- calendar ---------------------------------------------------------------------------------------

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    const std::int64_t y = year - (month <= 2);
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t DaysFromCivilRolled(std::int64_t year, std::int64_t month, std::int64_t day) {
    constexpr std::int64_t kSafe = std::int64_t{1} << 40;  // no intermediate of the 64-bit path can overflow
    if (year > -kSafe && year < kSafe && month > -kSafe && month < kSafe && day > -kSafe && day < kSafe) {
        year += FloorDiv(month - 1, 12);
        return DaysFromCivil(year, static_cast<int>(FloorMod(month - 1, 12)) + 1, 1) + day - 1;
    }
    // 128 bits so that no input overflows; a result outside 64 bits wraps.
    __extension__ typedef __int128 Wide;
    __extension__ typedef unsigned __int128 UWide;
    const Wide m0 = static_cast<Wide>(month) - 1;
    Wide q = m0 / 12;
    Wide r = m0 % 12;
    if (r < 0) {
        r += 12;
        q -= 1;
    }
    const int m = static_cast<int>(r) + 1;
    const Wide y = static_cast<Wide>(year) + q - (m <= 2);
    Wide era = y / 400;
    if (y % 400 < 0) era -= 1;
    const Wide yoe = y - era * 400;
    const Wide doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const Wide days = era * 146097 + doe - 719468 + static_cast<Wide>(day) - 1;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<UWide>(days)));
}

CivilDate CivilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

int DaysIn(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

int WeekdayOfDays(std::int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

ISOWeekResult ISOWeekOfDays(std::int64_t days) {
    const std::int64_t fromMonday = FloorMod(days + 3, 7);  // Monday 0
    const std::int64_t thursday = days - fromMonday + 3;
    const std::int64_t year = CivilFromDays(thursday).year;
    return {year, static_cast<int>((thursday - DaysFromCivil(year, 1, 1)) / 7 + 1)};
}

// ---- zones ------------------------------------------------------------------------------------------

namespace internal {

// One stretch of time with a constant offset.
struct Period {
    std::int64_t begin;
    std::int32_t offset;
    std::string abbrev;
};

// An interned zone. Named zones copy their offsets up to kTableEnd into `periods` when they are loaded,
// so that lookups are a binary search over a table that never changes.
struct ZoneData {
    std::string name;
    const ::date::time_zone* tz = nullptr;  // nullptr: fixed offset
    std::int32_t fixedOffset = 0;
    std::vector<Period> periods;    // sorted by begin; periods[0].begin is the lowest value
    std::int64_t tableEnd = 0;      // instants from here on ask the rule, else tz
    std::optional<PosixRule> rule;  // how the zone goes on after the file's last listed change
};

}  // namespace internal

namespace {

using internal::Period;
using internal::PosixRule;
using internal::ZoneData;

constexpr std::int64_t kTableEnd = 7258118400;              // 2200-01-01 00:00 UTC
constexpr std::int64_t kTableStart = -62135596800 - 86400;  // just before the zero instant

struct Registry {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<ZoneData>, std::less<>> named;
    std::map<std::int32_t, std::unique_ptr<ZoneData>> fixed;
    std::map<std::int32_t, std::unique_ptr<ZoneData>> fixedSec;  // the "UTC %+dsec" zones
};

// Never destroyed: Locations may be used by static objects until the very end of the process.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::unique_ptr<ZoneData> buildNamed(std::string name, const ::date::time_zone* tz) {
    auto z = std::make_unique<ZoneData>();
    z->name = std::move(name);
    z->tz = tz;
    ::date::sys_seconds t{std::chrono::seconds{kTableStart}};
    std::int64_t lastBegin = kTableStart;
    for (;;) {
        const ::date::sys_info info = tz->get_info(t);
        lastBegin = info.begin.time_since_epoch().count();
        const std::int64_t begin = z->periods.empty() ? std::numeric_limits<std::int64_t>::min() : lastBegin;
        z->periods.push_back({begin, static_cast<std::int32_t>(info.offset.count()), info.abbrev});
        const std::int64_t end = info.end.time_since_epoch().count();
        if (end >= kTableEnd || end <= t.time_since_epoch().count()) {
            z->tableEnd = std::max(end, t.time_since_epoch().count() + 1);
            break;
        }
        t = info.end;
    }
    // The library treats the file's last listed change as the last one for ever; the file's footer rule
    // says how the offsets go on (summer time after 2037 for most zones).
    z->rule = internal::ReadFooterRule(tz->name());
    if (z->rule && z->rule->hasDst && lastBegin < kTableEnd) {
        const std::int64_t firstYear = CivilFromDays(FloorDiv(lastBegin, 86400)).year;
        const std::int64_t lastYear = CivilFromDays(FloorDiv(kTableEnd, 86400)).year;
        for (std::int64_t y = firstYear; y <= lastYear; ++y) {
            for (const auto& c : z->rule->ChangesIn(y)) {
                if (c.at <= lastBegin || c.at >= kTableEnd) continue;
                const std::int32_t offset = c.toDst ? z->rule->dstOffset : z->rule->stdOffset;
                const std::string& abbrev = c.toDst ? z->rule->dstAbbrev : z->rule->stdAbbrev;
                if (z->periods.back().offset == offset && z->periods.back().abbrev == abbrev) continue;
                z->periods.push_back({c.at, offset, abbrev});
            }
        }
        z->tableEnd = kTableEnd;
    } else if (z->rule && !z->rule->hasDst) {
        z->rule.reset();  // a constant offset: the library's last period is right
    }
    return z;
}

struct PeriodView {
    std::int32_t offset;
    std::int64_t start;
    std::int64_t end;
};

PeriodView lookupNamed(const ZoneData* z, std::int64_t unix);

// The stretch last looked up on this thread: readings come in order, so most fall in the stretch of
// the one before and need no search.
struct StretchCache {
    const ZoneData* zone = nullptr;
    PeriodView stretch{};
};

PeriodView lookup(const ZoneData* z, std::int64_t unix) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (z == nullptr) return {0, kMin, kMax};
    if (z->tz == nullptr) return {z->fixedOffset, kMin, kMax};
    thread_local StretchCache last;
    if (last.zone == z && unix >= last.stretch.start && unix < last.stretch.end) return last.stretch;
    last.stretch = lookupNamed(z, unix);
    last.zone = z;
    return last.stretch;
}

PeriodView lookupNamed(const ZoneData* z, std::int64_t unix) {
    if (unix < z->tableEnd) {
        auto it = std::upper_bound(z->periods.begin(), z->periods.end(), unix,
                                   [](std::int64_t u, const Period& p) { return u < p.begin; });
        --it;  // periods[0].begin is the lowest value, so there is always one
        const std::int64_t end = (it + 1 == z->periods.end()) ? z->tableEnd : (it + 1)->begin;
        return {it->offset, it->begin, end};
    }
    if (z->rule) {
        const PosixRule::Info info = z->rule->At(unix);
        return {info.offset, info.start, info.end};
    }
    const ::date::sys_info info = z->tz->get_info(::date::sys_seconds{std::chrono::seconds{unix}});
    return {static_cast<std::int32_t>(info.offset.count()), info.begin.time_since_epoch().count(),
            info.end.time_since_epoch().count()};
}

// The zone-database name of the local zone, set once with it.
std::string& localName() {
    static std::string name;
    return name;
}

const ZoneData* localZone() {
    static const ZoneData* local = [] {
        const ::date::time_zone* tz = nullptr;
        bool utc = false;
        if (const char* env = std::getenv("TZ")) {
            std::string_view name(env);
            if (!name.empty() && name.front() == ':') name.remove_prefix(1);
            constexpr std::string_view kPrefix = "/usr/share/zoneinfo/";
            if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
            if (name.empty() || name == "UTC") {
                utc = true;
            } else {
                try {
                    tz = ::date::locate_zone(name);
                } catch (const std::exception&) {
                    utc = true;
                }
            }
        }
        if (!utc && tz == nullptr) {
            try {
                tz = ::date::current_zone();
            } catch (const std::exception&) {
                tz = nullptr;
            }
        }
        if (tz == nullptr) {
            if (utc) localName() = "UTC";
            auto* z = new ZoneData;  // never freed, like every zone
            z->name = "Local";
            return static_cast<const ZoneData*>(z);
        }
        localName() = std::string(tz->name());
        return static_cast<const ZoneData*>(buildNamed("Local", tz).release());
    }();
    return local;
}

}  // namespace

Location Location::Fixed(std::int32_t offsetSeconds) {
    if (offsetSeconds == 0) return UTC();
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto& slot = r.fixed[offsetSeconds];
    if (!slot) {
        slot = std::make_unique<ZoneData>();
        slot->fixedOffset = offsetSeconds;
    }
    return Location(slot.get());
}

Location Location::FixedSec(std::int32_t offsetSeconds) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto& slot = r.fixedSec[offsetSeconds];
    if (!slot) {
        slot = std::make_unique<ZoneData>();
        slot->fixedOffset = offsetSeconds;
        slot->name = (offsetSeconds < 0 ? "UTC -" : "UTC +") +
                     std::to_string(offsetSeconds < 0 ? -static_cast<std::int64_t>(offsetSeconds) : offsetSeconds) +
                     "sec";
    }
    return Location(slot.get());
}

Location Location::Local() { return Location(localZone()); }

std::string_view Location::LocalName() {
    (void)localZone();
    return localName();
}

std::expected<Location, std::string> Location::Load(std::string_view name) {
    if (name.empty() || name == "UTC") return UTC();
    if (name == "Local") return Local();
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.named.find(name); it != r.named.end()) return Location(it->second.get());
    try {
        const ::date::time_zone* tz = ::date::locate_zone(name);
        auto z = buildNamed(std::string(name), tz);
        const ZoneData* p = z.get();
        r.named.emplace(std::string(name), std::move(z));
        return Location(p);
    } catch (const std::exception&) {
        return std::unexpected("unknown time zone " + std::string(name));
    }
}

std::string_view Location::Name() const { return zone_ == nullptr ? std::string_view("UTC") : zone_->name; }

bool Location::IsFixed() const { return zone_ == nullptr || zone_->tz == nullptr; }

std::int32_t Location::OffsetAt(std::int64_t unixSeconds) const { return lookup(zone_, unixSeconds).offset; }

Location::Span Location::SpanAt(std::int64_t unixSeconds) const {
    const PeriodView p = lookup(zone_, unixSeconds);
    return Span{p.offset, p.start, p.end};
}

std::string_view Location::AbbreviationAt(std::int64_t unixSeconds) const {
    if (zone_ == nullptr) return "UTC";
    if (zone_->tz == nullptr) return zone_->name;
    if (unixSeconds < zone_->tableEnd) {
        auto it = std::upper_bound(zone_->periods.begin(), zone_->periods.end(), unixSeconds,
                                   [](std::int64_t u, const Period& p) { return u < p.begin; });
        return (it - 1)->abbrev;
    }
    if (zone_->rule) return zone_->rule->At(unixSeconds).dst ? zone_->rule->dstAbbrev : zone_->rule->stdAbbrev;
    return zone_->periods.back().abbrev;
}

std::int64_t Location::UnixFromLocal(std::int64_t localSeconds) const {
    // Guess with the offset at the wall clock read as UTC; when the guess leaves that period, the offset
    // of the period it lands in decides.
    const PeriodView p = lookup(zone_, localSeconds);
    std::int32_t offset = p.offset;
    if (offset != 0) {
        const std::int64_t utc = localSeconds - offset;
        if (utc < p.start || utc >= p.end) offset = lookup(zone_, utc).offset;
    }
    return localSeconds - offset;
}

std::int64_t DayZeroUnix(std::int64_t days, Location loc) {
    constexpr std::int64_t kFarDays = std::int64_t{1} << 40;  // beyond, the sums below could overflow
    if (days >= kFarDays || days <= -kFarDays) return days * 86400;
    const std::int64_t midnight = days * 86400;
    return midnight - loc.OffsetAt(loc.UnixFromLocal(midnight + 43200));
}

// ---- points in time ---------------------------------------------------------------------------------

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
__extension__ typedef __int128 Int128;

std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Wall-clock seconds of rolled-over calendar fields.
std::int64_t localFromFields(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second) {
    // Wraps instead of overflowing for absurd inputs.
    return wrapAdd(wrapAdd(wrapMul(DaysFromCivilRolled(year, month, day), 86400), wrapMul(hour, 3600)),
                   wrapAdd(wrapMul(minute, 60), second));
}

}  // namespace

Time Time::fromUnixCarry(std::int64_t unixSeconds, std::int64_t nanos, Location loc) {
    const std::int64_t carry = FloorDiv(nanos, kNanosPerSecond);
    return Time(wrapAdd(unixSeconds, carry), static_cast<std::int32_t>(FloorMod(nanos, kNanosPerSecond)), loc);
}

Time Time::FromCivil(const CivilTime& c, Location loc) {
    const std::int64_t local = localFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    const std::int64_t carry = FloorDiv(c.nanosecond, kNanosPerSecond);
    const std::int64_t unix = loc.UnixFromLocal(local + carry);
    return Time(unix, static_cast<std::int32_t>(FloorMod(c.nanosecond, kNanosPerSecond)), loc);
}

Time Time::Now() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return FromUnix(0, ns, Location::Local());
}

Reading Reading::Now() {
    const auto steady = std::chrono::steady_clock::now();
    return Reading{Time::Now(), steady};
}

std::int64_t Time::UnixMilli() const { return wrapAdd(wrapMul(sec_, 1000), nsec_ / 1'000'000); }
std::int64_t Time::UnixMicro() const { return wrapAdd(wrapMul(sec_, 1'000'000), nsec_ / 1000); }
std::int64_t Time::UnixNano() const { return wrapAdd(wrapMul(sec_, kNanosPerSecond), nsec_); }

CivilTime Time::Civil() const {
    const std::int64_t local = LocalSeconds();
    const std::int64_t days = FloorDiv(local, 86400);
    const std::int64_t rem = local - days * 86400;
    const CivilDate d = CivilFromDays(days);
    return {d.year,
            d.month,
            d.day,
            static_cast<int>(rem / 3600),
            static_cast<int>(rem % 3600 / 60),
            static_cast<int>(rem % 60),
            nsec_};
}

int Time::YearDay() const {
    const std::int64_t days = FloorDiv(LocalSeconds(), 86400);
    return static_cast<int>(days - DaysFromCivil(CivilFromDays(days).year, 1, 1) + 1);
}

Time Time::Add(Duration d) const {
    const std::int64_t n = d.count();
    std::int64_t s = wrapAdd(sec_, n / kNanosPerSecond);
    std::int64_t ns = nsec_ + n % kNanosPerSecond;
    if (ns >= kNanosPerSecond) {
        s = wrapAdd(s, 1);
        ns -= kNanosPerSecond;
    } else if (ns < 0) {
        s = wrapAdd(s, -1);
        ns += kNanosPerSecond;
    }
    return Time(s, static_cast<std::int32_t>(ns), loc_);
}

Duration Time::Sub(const Time& u) const {
    const Int128 d = (static_cast<Int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
    constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
    constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
    return Duration(static_cast<std::int64_t>(std::clamp(d, kMin, kMax)));
}

Time Time::AddDate(std::int64_t years, std::int64_t months, std::int64_t days) const {
    const CivilTime c = Civil();
    const std::int64_t local = localFromFields(wrapAdd(c.year, years), wrapAdd(c.month, months), wrapAdd(c.day, days),
                                               c.hour, c.minute, c.second);
    return Time(loc_.UnixFromLocal(local), nsec_, loc_);
}

namespace {

// Nanoseconds since the zero instant, and back.
Int128 sinceZero(std::int64_t sec, std::int32_t nsec) {
    return (static_cast<Int128>(sec) - kZeroUnix) * kNanosPerSecond + nsec;
}

Int128 remainderOf(Int128 t, std::int64_t d) {
    const Int128 r = t % d;
    return r < 0 ? r + d : r;
}

Time fromSinceZero(Int128 ns, Location loc) {
    Int128 s = ns / kNanosPerSecond;
    Int128 rest = ns % kNanosPerSecond;
    if (rest < 0) {
        rest += kNanosPerSecond;
        s -= 1;
    }
    return Time::FromUnix(static_cast<std::int64_t>(s + kZeroUnix), static_cast<std::int64_t>(rest), loc);
}

}  // namespace

Time Time::Round(Duration d) const {
    if (d.count() <= 0) return *this;
    if (kNanosPerSecond % d.count() == 0) {
        // A part of a second: the zero instant is a whole second, so only the nanoseconds round.
        const std::int64_t r = nsec_ % d.count();
        if (r + r < d.count()) return Time(sec_, static_cast<std::int32_t>(nsec_ - r), loc_);
        const std::int64_t up = nsec_ - r + d.count();
        if (up < kNanosPerSecond) return Time(sec_, static_cast<std::int32_t>(up), loc_);
        return Time(wrapAdd(sec_, 1), 0, loc_);
    }
    const Int128 t = sinceZero(sec_, nsec_);
    const Int128 r = remainderOf(t, d.count());
    return fromSinceZero((r + r < d.count()) ? t - r : t + (d.count() - r), loc_);
}

Time Time::Truncate(Duration d) const {
    if (d.count() <= 0) return *this;
    if (kNanosPerSecond % d.count() == 0) return Time(sec_, static_cast<std::int32_t>(nsec_ - nsec_ % d.count()), loc_);
    const Int128 t = sinceZero(sec_, nsec_);
    return fromSinceZero(t - remainderOf(t, d.count()), loc_);
}

}  // namespace eventmodel::zone
