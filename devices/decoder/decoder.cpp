#include "devices/decoder/decoder.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "devices/fields.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"

namespace devices::decoder {

namespace errors = lib::log::errors;
namespace zone = eventmodel::zone;

namespace {

template <class I>
void AppendInt(std::string& out, I v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

std::string NetworkInterface::ToString() const { return Name + (Active ? ",1," : ",0,") + std::to_string(Status); }

// ---- the passing line ----

void Passing::AppendBytes(std::string& out, float protocol) const {
    const auto field = [&out](const auto& v) {
        if constexpr (std::is_convertible_v<decltype(v), std::string_view>) {
            out.append(v);
        } else {
            AppendInt(out, v);
        }
        out.push_back(';');
    };
    field(PassingNo);
    field(TranspCode);
    field(TimeUnparsed);
    field(OrderID);
    field(Hits);
    field(MaxRSSI);
    field(InternalData);
    field(IsActive ? "1" : "0");
    field(Channel);
    field(LoopID);
    field(LoopOnly ? "1" : "0");
    field(WakeupCounter);
    char buf[32];
    out.append(
        buf, std::to_chars(buf, buf + sizeof buf, static_cast<double>(Battery) / 10, std::chars_format::fixed, 1).ptr);
    out.push_back(';');
    field(Temperature);
    field(InternalActiveData);
    out.append(DeviceName);
    if (protocol >= 2.5f) {
        out.push_back(';');
        AppendInt(out, FileNumber);
    }
    if (protocol >= 2.6f) {
        out.push_back(';');
        AppendInt(out, MaxRSSIAntenna);
        out.push_back(';');
        out.append(DeviceID);
    }
    out.append("\r\n");
}

std::string Passing::ToBytes(float protocol) const {
    std::string out;
    AppendBytes(out, protocol);
    return out;
}

std::vector<std::string> StatusData::ErrorMsgs() const {
    static constexpr struct {
        int bit;
        std::string_view text;
    } kFlags[] = {
        {0, "UHF module reports an error"}, {4, "Active loop error"},   {5, "Active loop limit"},
        {6, "Active connection lost"},      {8, "GPS time sync error"}, {9, "GPS communication error warning"},
        {10, "Active time sync error"},
    };
    std::vector<std::string> msgs;
    for (const auto& f : kFlags) {
        if ((ErrorFlags >> f.bit) & 1U) msgs.emplace_back(f.text);
    }
    return msgs;
}

// ---- ParseTime ----

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// A decimal whole number with an optional sign, as the decoder's texts hold them.
errors::Result<std::int64_t> Atoi(std::string_view s) {
    // from_chars takes a '-' but not a '+'.
    const std::string_view t = s.starts_with('+') ? s.substr(1) : s;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size() && !(s.starts_with('+') && t.starts_with('-'))) return v;
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return std::unexpected(errors::New(fmt::format("strconv.Atoi: parsing {}: {}", lib::gofmt::Quote(s), why)));
}

// Returns the nanoseconds of a time of day "[-]h:m:s[.fraction]".
errors::Result<std::int64_t> ParseTimeOfDay(std::string_view s) {
    if (s.empty()) return std::unexpected(errors::New("invalid time: (empty)"));
    const bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    const auto parts = Split(s, ':');
    if (parts.size() < 3) return std::unexpected(errors::Errorf("invalid time: %s", s));
    auto hours = Atoi(parts[0]);
    if (!hours) return std::unexpected(hours.error());
    auto minutes = Atoi(parts[1]);
    if (!minutes) return std::unexpected(minutes.error());
    std::string sec(parts[2]);
    std::replace(sec.begin(), sec.end(), ',', '.');
    const auto secParts = Split(sec, '.');
    auto seconds = Atoi(secParts[0]);
    if (!seconds) return std::unexpected(seconds.error());
    std::int64_t fraction = 0;
    if (secParts.size() > 1) {
        const std::string_view digits = secParts[1];
        std::int64_t worth = kSecond / 10;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::unexpected(errors::New("invalid fraction of seconds: " + std::string(digits)));
            fraction += (c - '0') * worth;  // digits after the ninth are worth nothing
            worth /= 10;
        }
    }
    std::int64_t total = fraction;
    std::int64_t part = 0;
    const bool overflow =
        __builtin_mul_overflow(*hours, 3600 * kSecond, &part) || __builtin_add_overflow(total, part, &total) ||
        __builtin_mul_overflow(*minutes, 60 * kSecond, &part) || __builtin_add_overflow(total, part, &total) ||
        __builtin_mul_overflow(*seconds, kSecond, &part) || __builtin_add_overflow(total, part, &total);
    if (overflow || (negative && total == std::numeric_limits<std::int64_t>::min())) {
        return std::unexpected(errors::Errorf("invalid time: %s", s));
    }
    return negative ? -total : total;
}

// Returns the day number (days since 1970-01-01) of a date "year-month-day" (month and day roll over; year 0 is year 1,
// with month and day raised by 1).
errors::Result<std::int64_t> ParseDate(std::string_view s) {
    const auto parts = Split(s, '-');
    if (parts.size() < 3) return std::unexpected(errors::Errorf("invalid date: %s", s));
    auto year = Atoi(parts[0]);
    if (!year) return std::unexpected(year.error());
    auto month = Atoi(parts[1]);
    if (!month) return std::unexpected(month.error());
    auto day = Atoi(parts[2]);
    if (!day) return std::unexpected(day.error());
    if (*year == 0) {
        *year = 1;
        ++*month;
        ++*day;
    }
    // Far beyond any calendar a decoder keeps; the day count would leave 64 bits.
    constexpr std::int64_t kLimit = 1'000'000'000;
    if (*year > kLimit || *month > kLimit || *month < -kLimit || *day > kLimit || *day < -kLimit) {
        return std::unexpected(errors::Errorf("invalid date: %s", s));
    }
    return zone::DaysFromCivilRolled(*year, *month, *day);
}

}  // namespace

errors::Result<zone::Time> ParseTime(std::string_view text, zone::Location loc) {
    const auto pieces = Split(text, ';');
    if (pieces.size() != 2) {
        return std::unexpected(errors::Errorf("invalid time format %s: should contain exactly one semicolon", text));
    }
    auto timeOfDay = ParseTimeOfDay(pieces[1]);
    if (!timeOfDay)
        return std::unexpected(errors::WithMsg(timeOfDay.error(), "error parsing time: " + std::string(pieces[1])));
    auto date = ParseDate(pieces[0]);
    if (!date) {
        lib::log::Error()
            .Category("timing.ParseTime.Error")
            .String("timestr", pieces[0])
            .String("location", loc.Name())
            .Err(date.error(), "error parsing decoder date");
        return zone::Time().Add(zone::Duration(*timeOfDay));
    }
    // The time of day is read on the location's wall clock of that date, so that a passing keeps its
    // clock time on the days the zone changes its offset.
    const std::int64_t todSeconds = zone::FloorDiv(*timeOfDay, kSecond);
    const std::int64_t local = *date * 86400 + todSeconds;
    return zone::Time::FromUnix(loc.UnixFromLocal(local), zone::FloorMod(*timeOfDay, kSecond), loc);
}

// ---- tables ----

const record::Table& JSONTable(const NetworkInterface*) {
    using T = NetworkInterface;
    static constexpr record::Field kFields[] = {
        record::F<&T::Name>("Name"),
        record::F<&T::Active>("Active"),
        record::F<&T::Status>("Status"),
    };
    static constexpr record::Table kTable{"NetworkInterface", kFields};
    return kTable;
}

const record::Table& JSONTable(const Passing*) {
    using T = Passing;
    static constexpr record::Field kFields[] = {
        record::F<&T::PassingNo>("PassingNo"),
        record::F<&T::TranspCode>("Code"),
        record::F<&T::TimeUnparsed>("TimeUnparsed"),
        record::F<&T::Time>("Time"),
        record::F<&T::Received>("Received"),
        record::F<&T::IsActive>("IsActive"),
        record::F<&T::LoopOnly>("LoopOnly"),
        record::F<&T::Position>("Position"),
        record::F<&T::Hits>("Hits"),
        record::F<&T::MaxRSSI>("RSSI"),
        record::F<&T::Battery>("Battery"),
        record::F<&T::Temperature>("Temp"),
        record::F<&T::WakeupCounter>("WUC"),
        record::F<&T::LoopID>("LoopID"),
        record::F<&T::Channel>("Channel"),
        record::F<&T::InternalData>("InternalData"),
        record::F<&T::InternalActiveData>("InternalActiveData"),
        record::F<&T::DeviceID>("DeviceID"),
        record::F<&T::DeviceName>("DeviceName"),
        record::F<&T::OrderID>("OrderID"),
        record::F<&T::Customer>("Customer"),
        record::F<&T::FileNumber>("FileNo"),
        record::F<&T::MaxRSSIAntenna>("MaxRSSIAntenna"),
    };
    static constexpr record::Table kTable{"Passing", kFields};
    return kTable;
}

const record::Table& JSONTable(const StatusData*) {
    using T = StatusData;
    static constexpr record::Field kFields[] = {
        record::F<&T::Customer>("Customer"),
        record::F<&T::DecoderID>("ID"),
        record::F<&T::DecoderName>("DeviceName"),
        record::F<&T::Firmware>("Firmware"),
        record::F<&T::RecordsCount>("RecordsCount"),
        record::F<&T::Time>("Time"),
        record::F<&T::UtcOffset>("TimeZoneOffset"),
        record::F<&T::TimeZone>("TimeZone"),
        record::F<&T::Antennas>("Antennas"),
        record::F<&T::DeadTime>("DeadTime"),
        record::F<&T::ReactionTime>("ReactionTime"),
        record::F<&T::Notification>("Notification"),
        record::F<&T::FileNumber>("FileNumber"),
        record::F<&T::Position>("Position"),
        record::F<&T::BatteryCharge>("BatteryCharge"),
        record::F<&T::BoardTemperature>("BoardTemperature"),
        record::F<&T::ReaderTemperature>("ReaderTemperature"),
        record::F<&T::UHFFrequency>("UHFFrequency"),
        record::F<&T::UHFFrequencyRegion>("UHFFrequencyRegion"),
        record::F<&T::UHFFrequencyOptions>("UHFFrequencyOptions"),
        record::F<&T::NetworkInterfaces>("NetworkInterfaces"),
        record::F<&T::ActiveExtChannel>("ActiveExtChannel"),
        record::F<&T::ActiveExtLoopID>("ActiveExtLoopID"),
        record::F<&T::ActiveExtLoopPower>("ActiveExtLoopPower"),
        record::F<&T::TimeSource>("TimeSource"),
        record::F<&T::ActiveExtension>("ActiveExtension"),
        record::F<&T::Boxes>("Boxes"),
        record::F<&T::Protocol>("Protocol"),
        record::F<&T::External12Volt>("External12Volt"),
        record::F<&T::ErrorFlags>("ErrorFlags"),
        record::F<&T::HasPower>("HasPower"),
        record::F<&T::IsInTimingMode>("IsInTimingMode"),
        record::F<&T::ReaderIsHealthy>("ReaderIsHealthy"),
        record::F<&T::ActiveExtConnected>("ActiveExtConnected"),
        record::F<&T::ActiveExtLoopConnected>("ActiveExtLoopConnected"),
        record::F<&T::ActiveExtLoopUnderPower>("ActiveExtLoopUnderPower"),
        record::F<&T::TimeIsRunning>("TimeIsRunning"),
        record::F<&T::AutomaticStandbyEnabled>("AutomaticStandbyEnabled"),
        record::F<&T::IsInStandby>("IsInStandby"),
        record::F<&T::BatteryVolt>("BatteryVolt"),
        record::F<&T::BatteryHours>("BatteryHours"),
    };
    static constexpr record::Table kTable{"StatusData", kFields};
    return kTable;
}

const record::Table& JSONTable(const Status*) {
    using T = Status;
    static constexpr record::Field kFields[] = {
        record::Embed<Status, StatusData>(),
        record::F<&T::DeviceTimeAtRequest>("DeviceTimeAtRequest"),
        record::F<&T::Received>("Received"),
        record::F<&T::ConnStatus>("ConnStatus"),
    };
    static constexpr record::Table kTable{"Status", kFields};
    return kTable;
}

}  // namespace devices::decoder
