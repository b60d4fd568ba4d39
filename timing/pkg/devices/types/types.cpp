#include "timing/pkg/devices/types/types.h"

#include <algorithm>
#include <limits>

#include "devices/fields.h"
#include "eventmodel/record/fields.h"
#include "eventmodel/record/reader.h"
#include "timing/pkg/devices/types/clock.h"

namespace eventmodel::record {

// A status: its record's object, its JSON read back, or null; read as the JSON it is.
template <>
struct ValueCodec<timing::devices::types::StatusRecord> {
    static void Write(std::string& out, const timing::devices::types::StatusRecord& s) { s.AppendJSON(out); }
    static bool IsEmpty(const timing::devices::types::StatusRecord& s) { return !s.HasValue(); }
    static bool Read(Reader& in, timing::devices::types::StatusRecord& s) {
        std::string_view raw;
        if (!in.ReadRaw(raw)) return false;
        s = timing::devices::types::StatusRecord::FromRawJSON(RawJSON{std::string(raw)});
        return true;
    }
};

}  // namespace eventmodel::record

namespace timing::devices::types {

namespace errors = ::lib::log::errors;

// ---- status records ----

StatusRecord StatusRecord::FromRawJSON(record::RawJSON json) {
    StatusRecord s;
    if (json.text != "null") s.raw_ = std::move(json);
    return s;
}

void StatusRecord::AppendJSON(std::string& out) const {
    if (record_ != nullptr) {
        record::AppendObject(out, *table_, record_.get());
    } else {
        record::ValueCodec<record::RawJSON>::Write(out, raw_);
    }
}

// ---- list entries ----

namespace {

// An entry as its JSON object holds it.
struct EntryJSON {
    std::string Name{};
    ::devices::DeviceType Type{};
    std::int64_t Customer = 0;
    record::Timestamp LastSeen{};
    ::devices::Duration SinceLastSeen{};
    StatusRecord Status{};
    bool ManuallyAdded = false;
};

const record::Table& JSONTable(const EntryJSON*) {
    using T = EntryJSON;
    static constexpr record::Field kFields[] = {
        record::F<&T::Name>("Name"),
        record::F<&T::Type>("Type"),
        record::F<&T::Customer>("Customer"),
        record::F<&T::LastSeen>("LastSeen"),
        record::F<&T::SinceLastSeen>("SinceLastSeen"),
        record::F<&T::Status>("Status"),
        record::F<&T::ManuallyAdded>("ManuallyAdded"),
    };
    static constexpr record::Table kTable{"DeviceEntryData", kFields};
    return kTable;
}

DeviceEntryData fromJSON(EntryJSON&& w) {
    const zone::Time lastSeen = TimeOf(w.LastSeen);
    return DeviceEntryData{std::move(w.Name),   std::move(w.Type), w.Customer, zone::Reading::Of(lastSeen),
                           std::move(w.Status), w.ManuallyAdded,   false};
}

// Appends "%.3f" of the span's seconds.
void appendSeconds(std::string& out, ::devices::Duration d) {
    // "%.3f" of the seconds without a float: the whole milliseconds rounded from the nanoseconds give the
    // same digits, except within a few units of the last place of a half millisecond, where the float's
    // own rounding decides and the float form is written.
    const std::int64_t ns = d.Nanoseconds();
    const std::uint64_t mag = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    const std::uint64_t rest = mag % 1'000'000;
    if (rest > 500'000 - 8192 && rest < 500'000 + 8192) {
        record::ValueCodec<::devices::Duration>::Write(out, d);
        return;
    }
    const std::uint64_t ms = mag / 1'000'000 + (rest > 500'000 ? 1 : 0);
    if (ns < 0) out.push_back('-');
    record::internal::AppendInt(out, ms / 1000);
    char frac[4] = {'.', char('0' + ms % 1000 / 100), char('0' + ms % 100 / 10), char('0' + ms % 10)};
    out.append(frac, 4);
}

}  // namespace

// Written field by field in the order of EntryJSON's table, without copying the entry: device lists are
// written for every device on every list request.
void AppendJSON(std::string& out, const DeviceEntryData& e, const zone::Reading& now) {
    const ::devices::Duration since = e.LastSeen.wall.IsZero()
                                          ? ::devices::Duration(std::numeric_limits<std::int64_t>::max())
                                          : ::devices::Duration(e.LastSeen.Until(now));
    out += "{\"Name\":";
    record::AppendJSONString(out, e.Name);
    out += ",\"Type\":";
    record::ValueCodec<::devices::DeviceType>::Write(out, e.Type);
    out += ",\"Customer\":";
    record::ValueCodec<std::int64_t>::Write(out, e.Customer);
    out += ",\"LastSeen\":";
    record::ValueCodec<record::Timestamp>::Write(out, TimestampOf(e.LastSeen.wall));
    out += ",\"SinceLastSeen\":";
    appendSeconds(out, since);
    out += ",\"Status\":";
    e.Status.AppendJSON(out);
    out += e.Manual ? ",\"ManuallyAdded\":true}" : ",\"ManuallyAdded\":false}";
}

void AppendJSON(std::string& out, const DeviceMap& entries, const zone::Reading& now) {
    // An entry without status takes about 170 bytes: grow once rather than by doubling.
    out.reserve(out.size() + 2 + entries.size() * 192);
    out.push_back('{');
    bool first = true;
    for (const auto& [name, entry] : entries) {
        if (!first) out.push_back(',');
        first = false;
        record::AppendJSONString(out, name);
        out.push_back(':');
        AppendJSON(out, entry, now);
    }
    out.push_back('}');
}

std::string ToJSON(const DeviceEntryData& entry, const zone::Reading& now) {
    std::string out;
    AppendJSON(out, entry, now);
    return out;
}

std::string ToJSON(const DeviceMap& entries, const zone::Reading& now) {
    std::string out;
    AppendJSON(out, entries, now);
    return out;
}

Result<DeviceEntryData> EntryFromJSON(std::string_view json) {
    auto w = record::FromJSON<EntryJSON>(json);
    if (!w) return std::unexpected(std::move(w.error()));
    return fromJSON(std::move(*w));
}

Result<DeviceMap> DeviceMapFromJSON(std::string_view json) {
    record::Reader in(json);
    std::map<std::string, EntryJSON> wire;
    bool ok = in.ConsumeNull() || record::ValueCodec<std::map<std::string, EntryJSON>>::Read(in, wire);
    if (ok && !in.AtEnd()) ok = in.SyntaxError("the end of the input after the top-level value");
    if (!ok) return std::unexpected(errors::New(in.Error()));
    DeviceMap out;
    for (auto& [name, w] : wire) out.emplace(name, fromJSON(std::move(w)));
    return out;
}

// ---- commands ----

const record::Table& JSONTable(const CommandResponse*) {
    using T = CommandResponse;
    static constexpr record::Field kFields[] = {
        record::F<&T::Data>("data"),
        record::F<&T::Success>("success"),
        record::F<&T::Error>("error"),
    };
    static constexpr record::Table kTable{"CommandResponse", kFields};
    return kTable;
}

// ---- day zero ----

record::Timestamp TimestampOf(const zone::Time& t) {
    return record::Timestamp{t.Unix(), static_cast<std::int32_t>(t.Nanosecond()), t.Offset()};
}

zone::Time TimeOf(const record::Timestamp& t) {
    return zone::Time::FromUnix(t.seconds, t.nanos, zone::Location::Fixed(t.offsetSeconds));
}

const zone::Time& MillDate() {
    static const zone::Time kMillDate = zone::Time::FromCivil({1000, 1, 1, 0, 0, 0, 0});
    return kMillDate;
}

namespace {

constexpr std::int64_t kDay = 86400;
// Beyond this (tens of billions of years) days are counted in UTC, so the sums below cannot overflow.
constexpr std::int64_t kFar = std::int64_t{1} << 60;

// The midnight last computed on this thread, and the instants whose date in that zone it is: device
// passings come in order, so nearly all of them fall on the day of the one before.
struct MidnightCache {
    zone::Location zone;
    std::int64_t from = 0;
    std::int64_t to = 0;  // from == to: empty
    std::int64_t midnight = 0;
};

// Returns the Unix seconds of day zero of the date the instant shows in z (its midnight at the offset
// of its noon).
std::int64_t midnightOf(std::int64_t unix, zone::Location z) {
    if (unix >= kFar) return unix - zone::FloorMod(unix, kDay);
    thread_local MidnightCache cache;
    if (cache.zone == z && unix >= cache.from && unix < cache.to) return cache.midnight;
    const zone::Location::Span span = z.SpanAt(unix);
    const std::int64_t day = zone::FloorDiv(unix + span.offset, kDay) * kDay;
    const std::int64_t midnight = zone::DayZeroUnix(day / kDay, z);
    // Within the offset's stretch every instant of these wall-clock seconds shows the same date.
    cache = MidnightCache{z, std::max(span.start, day - span.offset), std::min(span.end, day + kDay - span.offset),
                          midnight};
    return midnight;
}

}  // namespace

zone::Duration DayZeroTime(const std::optional<zone::Time>& startDay, const zone::Time& t,
                           std::optional<zone::Location> loc) {
    const zone::Location z = startDay ? startDay->Loc() : loc ? *loc : t.Loc();
    // A reading without a date: a time of day counted from the first day of year 1.
    if (t.Before(MillDate())) return t.Sub(zone::Time::FromCivil({1, 1, 1, 0, 0, 0, 0}, z));
    if (startDay) return t.Sub(*startDay);
    return t.Sub(zone::Time::FromUnix(midnightOf(t.Unix(), z), 0, z));
}

zone::Duration StatusDayZeroTime(const std::optional<zone::Time>& startDay, const zone::Time& deviceNow) {
    if (!startDay) return DayZeroTime(std::nullopt, deviceNow);
    const zone::CivilTime day = startDay->Civil();
    const zone::Location z = deviceNow.Loc();
    return DayZeroTime(
        zone::Time::FromUnix(zone::DayZeroUnix(zone::DaysFromCivil(day.year, day.month, day.day), z), 0, z), deviceNow);
}

}  // namespace timing::devices::types
